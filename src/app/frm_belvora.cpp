// The program's main window.
#include "app/frm_belvora.h"

#include "app/texts.h"
#include "loaders/registry.h"

namespace belvora {

TfrmBelvora::TfrmBelvora(QWidget* parent) : TMainTemplate(parent) {
    setObjectName("frmBelvora");
    setWindowTitle(texts::kProgramTitle);
    setWindowIcon(MakeProgramIcon());
}

void TfrmBelvora::RegisterLoaders() {
    RegisterBelvoraLoaders();
}

} // namespace belvora
