// update [--yes]: the self-update of belvora-cli's own folder. Exit 0 when nothing was offered,
// the offer was only shown, or the update was installed, and when the program cannot update
// itself (it says why); 1 on a check or installation error.
#include "cli/cli_app.h"
#include "cli/command.h"
#include "cli/console_ui_host.h"
#include "cli/texts.h"
#include "selfupdate/self_update.h"
#include "selfupdate/texts.h"
#include "selfupdate/update_windows.h"
#include "support/file_locations.h"
#include "support/format_text.h"
#include "support/locale_lang.h"

namespace belvora::cli {

namespace {

// The new-version dialog on the console: the offer is printed, and accepted only with --yes.
class ConsoleUpdateWindows : public UpdateWindowsHost {
public:
    ConsoleUpdateWindows(std::ostream& out, bool install) : out_(out), install_(install) {
        SetUpdateWindowsHost(this);
    }
    ~ConsoleUpdateWindows() override { SetUpdateWindowsHost(nullptr); }

    bool ShowInformer(const std::string& currentVersion, const TqSU_VerData& offered,
                      const std::vector<std::string>& description) override {
        out_ << texts::kInformerVersionCur << ' ' << ColumnText(currentVersion) << '\n'
             << texts::kInformerVersionNew << ' ' << ColumnText(offered.Description) << '\n'
             << texts::kInformerVersionDsc << '\n';
        for (const std::string& line : description)
            out_ << ColumnText(line) << '\n';
        out_.flush();
        return install_;
    }
    void CreateProgress(const std::string&, int, bool) override {}
    void SetProgressPosition(int) override {}
    void DestroyProgress() override {}

private:
    std::ostream& out_;
    bool install_;
};

} // namespace

int RunUpdateCommand(const CommandContext& context) {
    if (!SelfUpdateAvailable()) {
        const FileLocations locations = ProgramFileLocations();
        context.out << (locations.layout == FileLayout::Installed
                            ? std::string(texts::kUpdateByPackageManager)
                            : FormatText(texts::kUpdateFolderReadOnly,
                                         {locations.programFolder.string()}))
                    << '\n';
        return kExitOk;
    }
    // Either missing setting is named, before anything is asked or touched.
    context.settings.Require("UpdateUrl");
    context.settings.Require("UpdatePublicKey");
    const std::string source = UpdateManifestSource(context.settings);
    ConsoleUiHost host(context.out, context.err, 0);
    UiHostScope scope(host);
    ConsoleUpdateWindows windows(context.out, context.line.Has("--yes"));
    const std::uint8_t result = CheckForUpdates(source, false, kLanguageRussian);
    return result == kUpdateFailed ? kExitFailure : kExitOk;
}

} // namespace belvora::cli
