// Process-wide settings of the desktop program's application object.
#include "app/application_setup.h"

#include "app/menu_images.h"
#include "app/texts.h"
#include "support/file_locations.h"
#include "support/gui/qt_ui_host.h"
#include "support/program_folder.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace belvora {

bool LoadQtTranslations() {
    // Qt's own texts (standard buttons, the file dialog, the names of keys in shortcuts) in
    // the language of the program's own texts.
    static QTranslator translator;
    if (!translator.isEmpty())
        return true;
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    if (!translator.load(russian, "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(&translator);
    return true;
}

void ConfigureApplication() {
    LoadQtTranslations();
    QApplication::setApplicationName(kProgramBaseName);
    // The menu entry's id: desktops match the window to the entry (and its icon) by it.
    QGuiApplication::setDesktopFileName(kDesktopEntryId);
    QApplication::setWindowIcon(MakeProgramIcon());
    SetApplicationTitle(texts::kProgramTitle);
}

} // namespace belvora
