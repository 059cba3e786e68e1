// The window started from a portable program folder: one the user can write keeps the task list
// and the window state beside the program; one the user cannot write says so once and keeps
// them in the per-user folders, with no error on adding a task or on closing.
#include "app/frm_belvora.h"
#include "app/frm_editor.h"
#include "dialog_driver.h"
#include "loaders/catalogue.h"
#include "support/atomic_file.h"
#include "support/file_locations.h"
#include "support/ini_file.h"
#include "window_fixture.h"

#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using testing::Q;

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file())
            names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

class ProgramFolderTest : public testing::GuiTest {
protected:
    void SetUp() override {
        fs::create_directories(program);
        WriteFileAtomically(program / kPortableMarkerName, "");
    }
    void TearDown() override {
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
        GuiTest::TearDown();
    }

    // Decides the folders as the program does at start, from a home in the temporary folder.
    void Start(bool readOnly) {
        if (readOnly)
            fs::permissions(
                program, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        LocationInputs inputs = ProcessLocationInputs();
        inputs.programFolder = program;
        inputs.home = home.string();
        inputs.xdgConfigHome.clear();
        inputs.xdgStateHome.clear();
        // Root writes into a folder whatever its mode says; there the test stands in for the
        // probe, elsewhere the real probe must find the folder read-only by itself.
        if (readOnly && ::geteuid() == 0)
            inputs.canWrite = [](const fs::path&) {
                return false;
            };
        processSettings.Locations(DecideFileLocations(inputs));
    }

    // Opens the window, adds a task through the editor and closes the window.
    void AddTaskAndClose() {
        auto window = std::make_unique<TfrmBelvora>();
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->InitTimer->isActive(); }));
        driver.OnNextDialog([&](QDialog& dialog) {
            auto& editor = dynamic_cast<TfrmEditor&>(dialog);
            editor.edLoto->setCurrentIndex(
                editor.edLoto->findText(Q(TldrBelvora6x45::Class().LotoName())));
            editor.edXlsFile->setText(Q((dir / "draws.xlsx").string()));
            ASSERT_TRUE(editor.OkBtn->isEnabled());
            editor.OkBtn->click();
        });
        window->actAddItem->trigger();
        ASSERT_EQ(driver.dialogsSeen, 1);
        ASSERT_EQ(window->lvLoaders->topLevelItemCount(), 1);
        window->close();
        window.reset();
    }

    void ExpectNoError() {
        for (const MessageBoxRequest& box : host.boxes)
            EXPECT_NE(box.style.icon, BoxIcon::Stop) << box.text;
    }

    testing::SettingsOverride processSettings;
    testing::DialogDriver driver;
    fs::path program = dir / "opt" / "belvora-loader";
    fs::path home = dir / "home";
};

TEST_F(ProgramFolderTest, AWritablePortableFolderKeepsEverythingBesideTheProgram) {
    Start(false);
    AddTaskAndClose();
    ExpectNoError();
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(FilesIn(program), (std::set<std::string>{kPortableMarkerName, "belvora-loader.ini",
                                                       "belvora-loader.frm"}));
    EXPECT_TRUE(IniFile::Load(program / "belvora-loader.ini").HasSection("BELVORA_6x45"));
    EXPECT_FALSE(fs::exists(home));
}

TEST_F(ProgramFolderTest, AReadOnlyPortableFolderFallsBackToThePerUserFoldersWithOneNotice) {
    Start(true);
    AddTaskAndClose();
    ExpectNoError();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find(program.string()), std::string::npos) << host.boxes[0].text;
    EXPECT_EQ(FilesIn(program), (std::set<std::string>{kPortableMarkerName}));
    const fs::path config = home / ".config" / "belvora-loader";
    const fs::path state = home / ".local" / "state" / "belvora-loader";
    EXPECT_TRUE(IniFile::Load(config / "belvora-loader.ini").HasSection("BELVORA_6x45"));
    EXPECT_TRUE(fs::exists(state / "belvora-loader.frm"));

    // The next start finds the task and says nothing more.
    host.boxes.clear();
    auto window = std::make_unique<TfrmBelvora>();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->InitTimer->isActive(); }));
    EXPECT_EQ(window->lvLoaders->topLevelItemCount(), 1);
    window.reset();
    EXPECT_TRUE(host.boxes.empty());
}

} // namespace
} // namespace belvora
