// The program's main window: the template with the operator's games, the program's title, the
// task commands and the about box.
#pragma once

#include "app/main_template.h"
#include "support/installation.h"

namespace belvora {

class TfrmBelvora : public TMainTemplate {
    Q_OBJECT

public:
    explicit TfrmBelvora(QWidget* parent = nullptr);

    void RegisterLoaders() override;
    // The installation's update server with the manifest's path; empty without a server.
    std::string UpdateSource() const override;

    // The installation's settings; the about box shows its addresses.
    InstallationSettings Installation;

protected:
    void actAddItemExecute() override;
    void actEditItemExecute() override;
    void actDelItemExecute() override;
    void actAboutExecute() override;

private:
    // True when a row's loader is of exactly this game.
    bool HasTaskOf(const GameDefinition& game) const;
};

} // namespace belvora
