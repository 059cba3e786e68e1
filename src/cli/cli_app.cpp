// belvora-cli: the command-line front end over the core: parse, set up, run the command.
#include "cli/cli_app.h"

#include "cli/command.h"
#include "cli/console_ui_host.h"
#include "loaders/program_setup.h"
#include "loaders/registry.h"
#include "loaders/task_settings.h"
#include "selfupdate/self_update.h"
#include "support/file_locations.h"
#include "support/installation.h"

#include <exception>
#include <filesystem>

namespace belvora::cli {

namespace {

// Points the core at the installation's servers, with the command line's overrides.
InstallationSettings Configure(const CommandLine& line) {
    // A file named with --config replaces the standard list of settings files; it is not added to
    // it.
    InstallationSettings settings =
        line.configFile ? LoadInstallationSettings(std::filesystem::path(*line.configFile))
                        : LoadInstallationSettings(InstallationSettingsFiles());
    // The overrides come after loading, so that they win over the file, and before the settings
    // are applied, so that the core sees the final values.
    if (line.siteUrl)
        settings.SiteUrl = *line.siteUrl;
    if (line.caFile)
        settings.CaFile = *line.caFile;

    ApplyInstallationSettings(settings);
    SetSettingsFileName(line.settingsFile ? std::filesystem::path(*line.settingsFile)
                                          : std::filesystem::path());
    RegisterBelvoraLoaders();
    SetUpdateSettings(settings);
    return settings;
}

} // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const CommandLine line = ParseCommandLine(args);
        const InstallationSettings settings = Configure(line);
        // The notice goes to err, which keeps out free for the command's own lines that a script
        // may read.
        if (const auto notice = TakeReadOnlyFolderNotice())
            err << ConsoleText(*notice) << '\n';
        for (const Command& command : Commands())
            if (command.name == line.command)
                return command.run({line, settings, out, err});
        // ParseCommandLine has already refused names outside this same table, so this is reached
        // only if the two lookups ever disagree.
        throw UsageError("unknown command " + line.command);
    } catch (const UsageError& error) {
        // Commands raise UsageError too, for example for an unknown game. This handler must stand
        // before the std::exception one, which would otherwise catch the derived type and return 1
        // instead of 2.
        err << "belvora-cli: " << error.what() << '\n' << UsageText();
        return kExitUsage;
    } catch (const std::exception& error) {
        err << ConsoleText(error.what()) << '\n';
        return kExitFailure;
    }
}

} // namespace belvora::cli
