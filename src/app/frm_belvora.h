// The program's main window: the template with the operator's games and the program's title.
#pragma once

#include "app/main_template.h"

namespace belvora {

class TfrmBelvora : public TMainTemplate {
    Q_OBJECT

public:
    explicit TfrmBelvora(QWidget* parent = nullptr);

    void RegisterLoaders() override;
};

} // namespace belvora
