// Where the program keeps its files: the portable folder, the XDG folders of an installed
// program, a read-only portable folder's fall-back, and the installation settings read in layers.
#include "settings_override.h"
#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/file_locations.h"
#include "support/installation.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<fs::path>;

// Checks how the program folder, a marker file in it, the home and XDG folders and a write probe
// together decide where files go. `DecideFileLocations` turns such inputs into locations, and
// `SettingsOverride` puts these in place for functions that take no argument, such as
// `TaskListFile` and `TakeReadOnlyFolderNotice`. The override therefore has to be set before those
// are called. Most inputs are made up here, with a probe that answers as told, while the real
// probe, folder creation and layered settings work on a temporary folder.
LocationInputs Inputs(const fs::path& program, bool writable) {
    LocationInputs inputs;
    inputs.programFolder = program;
    inputs.home = "/home/ann";
    inputs.systemSettingsFolder = "/etc/belvora-loader";
    // The answer is captured by value, because the function outlives this call's parameter. It
    // ignores the path, so a read-only folder can be played even when root runs the test.
    inputs.canWrite = [writable](const fs::path&) {
        return writable;
    };
    return inputs;
}

// The marker decides between portable and installed, and the probe decides whether a portable
// folder can hold the user's files.
TEST(FileLocations, EachLayoutPutsTheFilesWhereItsUsersLookForThem) {
    testing::TempDir dir;
    const fs::path portable = dir / "portable";
    const fs::path plain = dir / "usr-bin";
    fs::create_directories(portable);
    fs::create_directories(plain);
    // The marker counts by being there; its content is empty. `plain` gets none and so stands for
    // an installed program.
    WriteFileAtomically(portable / kPortableMarkerName, "");
    const struct {
        const char* name;
        fs::path program;
        bool writable;
        // An empty string stands for a variable that is not set. The first case sets both and
        // still expects the program folder, so a writable portable copy ignores them.
        std::string xdgConfig, xdgState;
        FileLayout layout;
        fs::path config, state;
        // In reading order: the shipped file first, the user's after it, so that the user's values
        // win. A writable portable folder has one file for both.
        Files settings;
        bool selfUpdate;
    } cases[] = {
        {"portable, writable",
         portable,
         true,
         "/x/config",
         "/x/state",
         FileLayout::Portable,
         portable,
         portable,
         {portable / "belvora-loader.cfg"},
         true},
        {"portable, read-only",
         portable,
         false,
         "",
         "",
         FileLayout::ReadOnlyPortable,
         "/home/ann/.config/belvora-loader",
         "/home/ann/.local/state/belvora-loader",
         {portable / "belvora-loader.cfg", "/home/ann/.config/belvora-loader/belvora-loader.cfg"},
         false},
        {"installed, XDG defaults",
         plain,
         true,
         "",
         "",
         FileLayout::Installed,
         "/home/ann/.config/belvora-loader",
         "/home/ann/.local/state/belvora-loader",
         {"/etc/belvora-loader/belvora-loader.cfg",
          "/home/ann/.config/belvora-loader/belvora-loader.cfg"},
         false},
        {"installed, XDG set",
         plain,
         true,
         "/x/config",
         "/x/state",
         FileLayout::Installed,
         "/x/config/belvora-loader",
         "/x/state/belvora-loader",
         {"/etc/belvora-loader/belvora-loader.cfg", "/x/config/belvora-loader/belvora-loader.cfg"},
         false},
        // The XDG rules ignore relative paths rather than resolve them against some folder.
        {"installed, XDG relative",
         plain,
         true,
         "config",
         "state",
         FileLayout::Installed,
         "/home/ann/.config/belvora-loader",
         "/home/ann/.local/state/belvora-loader",
         {"/etc/belvora-loader/belvora-loader.cfg",
          "/home/ann/.config/belvora-loader/belvora-loader.cfg"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The home folder stays `/home/ann` from the helper, which is what the defaults in the
        // table are built on.
        LocationInputs inputs = Inputs(c.program, c.writable);
        inputs.xdgConfigHome = c.xdgConfig;
        inputs.xdgStateHome = c.xdgState;
        const FileLocations locations = DecideFileLocations(inputs);
        EXPECT_EQ(locations.layout, c.layout);
        EXPECT_EQ(locations.configFolder, c.config);
        EXPECT_EQ(locations.stateFolder, c.state);
        EXPECT_EQ(locations.installationSettings, c.settings);

        testing::SettingsOverride settings;
        // The functions below take no locations, so the decided ones reach them through this
        // override. They have to agree with the fields checked above.
        settings.Locations(locations);
        EXPECT_EQ(TaskListFile(), c.config / "belvora-loader.ini");
        EXPECT_EQ(WindowStateFile(), c.state / "belvora-loader.frm");
        EXPECT_EQ(InstallationSettingsFiles(), c.settings);
        // True for the writable portable copy alone: the other layouts keep the program where the
        // user may not replace it or where it was installed.
        EXPECT_EQ(SelfUpdateAvailable(), c.selfUpdate);
    }
}

// The real probe creates a file: it must leave nothing behind and say no where creating fails.
TEST(FileLocations, TheProcessProbeCreatesNothingAndFailsOnAMissingFolder) {
    // Unlike the other tests, this one takes the inputs of the running process, with the probe
    // that really touches the disk.
    testing::TempDir dir;
    LocationInputs inputs = ProcessLocationInputs();
    // Calling an empty `std::function` throws, so the test stops here if no probe was set.
    ASSERT_TRUE(inputs.canWrite);
    EXPECT_TRUE(inputs.canWrite(dir.path()));
    // Checked right after the successful probe, when a forgotten trial file would still be there.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_FALSE(inputs.canWrite(dir / "missing"));
    // This folder exists but takes no new files, even from root, so a test of permission bits
    // alone would not be enough.
    EXPECT_FALSE(inputs.canWrite("/proc/self"));
}

// `PrepareFolderFor` acts only for files in the program's own folders; for a path elsewhere it
// does nothing and raises nothing.
TEST(FileLocations, TheProgramsFoldersAreMadePrivateWithTheirParentsAndNoOthers) {
    testing::TempDir dir;
    testing::SettingsOverride settings;
    FileLocations locations;
    locations.layout = FileLayout::Installed;
    locations.configFolder = dir / "a" / "b" / "c";
    // Its parent `plain` does not exist yet; further down it becomes a file, so that this folder
    // cannot be made.
    locations.stateFolder = dir / "plain" / "sub";
    settings.Locations(locations);
    const fs::path file = dir / "a" / "b" / "c" / "tasks.ini";
    PrepareFolderFor(dir / "elsewhere" / "tasks.ini");
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    PrepareFolderFor(file);
    PrepareFolderFor(file); // an existing folder is fine
    // All three levels were missing, and each one made has to be closed to others, not just the
    // last.
    for (const fs::path& folder : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // 0700 lets the owner in and nobody else; the mask drops the file type and special bits.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    // A plain file where a folder is needed stops the creation for any user, root included, while
    // permissions would not stop root.
    WriteFileAtomically(dir / "plain", "");
    try {
        PrepareFolderFor(dir / "plain" / "sub" / "tasks.ini");
        // Ends the test when nothing was thrown.
        FAIL() << "no error";
    } catch (const Error& error) {
        // The message has to lead to the obstacle, and the path of `plain` is also the start of
        // the longer paths below it.
        EXPECT_NE(std::string(error.what()).find((dir / "plain").string()), std::string::npos)
            << error.what();
    }
}

// Taking the notice uses it up: the first call returns the text, the next one nothing, until the
// program runs from another read-only folder.
TEST(FileLocations, TheReadOnlyFolderNoticeIsGivenOncePerFolder) {
    testing::TempDir dir;
    // The marker written below and a probe that says no give the read-only portable layout, the
    // one with something to report.
    LocationInputs inputs = Inputs(dir / "opt", false);
    fs::create_directories(inputs.programFolder);
    WriteFileAtomically(inputs.programFolder / kPortableMarkerName, "");
    // The XDG fields stay empty, so the settings folder named in the notice is
    // `.config/belvora-loader` below this home.
    inputs.home = (dir / "home").string();
    testing::SettingsOverride settings;
    settings.Locations(DecideFileLocations(inputs));

    const auto first = TakeReadOnlyFolderNotice();
    ASSERT_TRUE(first.has_value());
    // The notice has to name both places: the folder that cannot be written and the one used in
    // its stead.
    EXPECT_NE(first->find((dir / "opt").string()), std::string::npos) << *first;
    EXPECT_NE(first->find((dir / "home" / ".config" / "belvora-loader").string()),
              std::string::npos)
        << *first;
    EXPECT_FALSE(TakeReadOnlyFolderNotice().has_value());

    // Another read-only copy of the program is news again.
    inputs.programFolder = dir / "srv";
    fs::create_directories(inputs.programFolder);
    WriteFileAtomically(inputs.programFolder / kPortableMarkerName, "");
    settings.Locations(DecideFileLocations(inputs));
    EXPECT_TRUE(TakeReadOnlyFolderNotice().has_value());
    EXPECT_FALSE(TakeReadOnlyFolderNotice().has_value());

    // Neither a writable portable folder nor an installed program has anything to say.
    for (bool writable : {true, false}) {
        // `srv` has the marker and is writable now, so it is plainly portable. `usr` was never
        // created and has no marker, so it counts as installed, and a probe that says no does not
        // change that.
        LocationInputs other = Inputs(dir / (writable ? "srv" : "usr"), writable);
        other.home = inputs.home;
        settings.Locations(DecideFileLocations(other));
        EXPECT_FALSE(TakeReadOnlyFolderNotice().has_value());
    }
}

// Files are read in the order given and a later one replaces just the keys it holds, so the user's
// file need not repeat the shipped one.
TEST(InstallationSettingsLayers, TheUsersFileOverridesTheShippedOneKeyByKey) {
    testing::TempDir dir;
    const fs::path shipped = dir / "etc.cfg";
    const fs::path user = dir / "user.cfg";
    WriteFileAtomically(shipped, "[Installation]\nSiteUrl=https://shipped.example\n"
                                 "CaFile=/etc/roots.pem\nRequestTimeout=60\n"
                                 "ExcelProgId=Shipped.Application\n");
    WriteFileAtomically(user, "[Installation]\nSiteUrl=https://mine.example\nCaFile=\n"
                              "MaxPageSize=1000\n");
    // The three sources meet here: `SiteUrl` is in both files and the second wins,
    // `RequestTimeout` is in the shipped one alone, `MaxPageSize` in the user's alone, and
    // `SupportMail` in neither, so it keeps its default.
    const InstallationSettings settings = LoadInstallationSettings(Files{shipped, user});
    EXPECT_EQ(settings.SiteUrl, "https://mine.example");
    EXPECT_EQ(settings.CaFile, ""); // an empty value is the user's choice, not a gap
    EXPECT_EQ(settings.RequestTimeout, 60);
    EXPECT_EQ(settings.MaxPageSize, 1000);
    EXPECT_EQ(settings.ExcelProgId, "Shipped.Application");
    EXPECT_EQ(settings.SupportMail, "support@belvora-loto.example");
    // With two files read, the source is the last one.
    EXPECT_EQ(settings.SourceFile, user);

    // Missing files add nothing; a bad limit names the file it is in.
    const InstallationSettings none =
        LoadInstallationSettings(Files{dir / "absent-1.cfg", dir / "absent-2.cfg"});
    // With no file at all the built-in defaults have to stand, and absence is no error.
    EXPECT_EQ(none.SiteUrl, kDefaultSiteUrl);
    EXPECT_EQ(none.RequestTimeout, kDefaultRequestTimeout);
    // The user's file stays as it was and sets no timeout, so the bad text is not hidden by a
    // later value.
    WriteFileAtomically(shipped, "[Installation]\nRequestTimeout=soon\n");
    try {
        LoadInstallationSettings(Files{shipped, user});
        FAIL() << "no error";
    } catch (const Error& error) {
        // The error has to name the shipped file although another was read along with it, or the
        // user would search the wrong one.
        EXPECT_NE(std::string(error.what()).find(shipped.string()), std::string::npos);
    }
}

} // namespace
} // namespace belvora
