// Process-wide settings of the desktop program's application object.
#include "app/application_setup.h"

#include "app/menu_images.h"
#include "app/texts.h"
#include "support/gui/qt_ui_host.h"
#include "support/program_folder.h"

#include <QApplication>

namespace belvora {

void ConfigureApplication() {
    QApplication::setApplicationName(kProgramBaseName);
    QApplication::setWindowIcon(MakeProgramIcon());
    SetApplicationTitle(texts::kProgramTitle);
}

} // namespace belvora
