// Process-wide settings of the desktop program's application object.
#include "app/application_setup.h"

#include "app/menu_images.h"
#include "app/texts.h"
#include "support/file_locations.h"
#include "support/gui/qt_ui_host.h"
#include "support/program_folder.h"

#include <QApplication>

namespace belvora {

void ConfigureApplication() {
    QApplication::setApplicationName(kProgramBaseName);
    // The menu entry's id: desktops match the window to the entry (and its icon) by it.
    QGuiApplication::setDesktopFileName(kDesktopEntryId);
    QApplication::setWindowIcon(MakeProgramIcon());
    SetApplicationTitle(texts::kProgramTitle);
}

} // namespace belvora
