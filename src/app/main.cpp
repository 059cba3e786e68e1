// Entry point of the desktop program.
#include "app/application_setup.h"
#include "app/frm_belvora.h"
#include "app/menu_images.h"
#include "app/texts.h"
#include "loaders/program_setup.h"
#include "selfupdate/gui/update_forms.h"
#include "selfupdate/self_update.h"
#include "support/gui/qt_ui_host.h"
#include "support/installation.h"
#include "support/program_folder.h"

#include <QApplication>
#include <exception>
#include <utility>

// Sets up the application, registers the two window hosts, loads the installation settings and
// runs the main window's event loop. The hosts come first, so a settings failure can be reported
// before the program ends with code 1. They are also declared before the window and so outlive it,
// as its destructor may still report an error.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    belvora::ConfigureApplication();

    belvora::QtUiHost host;
    belvora::SetUiHost(&host);
    belvora::QtUpdateWindows updateWindows;
    belvora::SetUpdateWindowsHost(&updateWindows);

    belvora::InstallationSettings installation;
    try {
        installation = belvora::LoadInstallationSettings(belvora::InstallationSettingsFiles());
        belvora::ApplyInstallationSettings(installation);
        belvora::SetUpdateSettings(installation);
    } catch (const std::exception& error) {
        // Without its servers the program cannot do its work; the installation needs mending.
        belvora::ShowApplicationException(error);
        return 1;
    }

    belvora::TfrmBelvora window;
    // Must be set before the event loop runs, because the window's start-up timer reads it for the
    // update source.
    window.Installation = std::move(installation);
    window.show();
    return application.exec();
}
