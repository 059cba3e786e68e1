// The window-state file's keys and decision rules on plain data, and its round trip on disk.
#include "settings_override.h"
#include "support/errors.h"
#include "support/form_storage.h"
#include "support/program_folder.h"
#include "temp_dir.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace belvora {
namespace {

// Checks how window positions and list column widths become keys of an ini section and come back
// under rules that guard against other screens and bad numbers. The first tests work on an
// `IniFile` in memory: a placement or layout is written and its text compared, or text is parsed
// and read back with the current window as the default. `ReadFormPlacement` returns nothing when
// the window should stay as it is. The `FormStorageFile` tests then run the Store and Load
// functions on a temporary program folder, where successive stores share one file and have to keep
// each other's keys.
constexpr const char* kSection = "TfrmBelvora";
// Width, height and pixels per inch. Width and height form the suffix of the keys kept per screen,
// here `_1280x1024`; the density tells whether saved positions still fit.
const FormScreen kScreen1280{1280, 1024, 96};
const FormScreen kScreen1920{1920, 1080, 96};

// A 716x461 window at 100,50.
FormPlacement CurrentPlacement() {
    FormPlacement placement;
    // Left, top, right and bottom, not a size: 816 - 100 = 716 wide and 511 - 50 = 461 high. The
    // expected values of the restore cases are built on these numbers.
    placement.normalPosition = {100, 50, 816, 511};
    return placement;
}

// The file's place follows the program folder in force, while the section depends on the class
// name and on whether the form is an MDI child.
TEST(FormStorageNames, FileSitsInTheProgramFolderAndSectionsFollowTheClass) {
    testing::TempDir dir;
    {
        // The inner block limits the override to the one check that needs it; section names do not
        // depend on a folder.
        testing::SettingsOverride settings;
        settings.ProgramFolder(dir.path());
        EXPECT_EQ(FormStorageFileName(), dir / "belvora-loader.frm");
    }

    EXPECT_EQ(FormStorageSection("TfrmBelvora", false), "TfrmBelvora");
    EXPECT_EQ(FormStorageSection("TfrmChild", true), "TfrmChild.MDIChildren");
}

// The whole text is compared, so key names, order and number format are all fixed. The plain key
// serves a screen without an entry of its own, the suffixed one this screen.
TEST(FormStorageWrite, PlacementKeysInTheirOrderWithThePositionsTwice) {
    FormPlacement placement;
    placement.flags = 2;
    placement.showCmd = kShowCmdMaximized;
    placement.minPosition = {-1, -1};
    placement.maxPosition = {-8, -8};
    placement.normalPosition = {10, 20, 726, 481};
    IniFile file;
    // A density other than 96 shows that the number written comes from the screen passed in.
    WriteFormPlacement(file, kSection, placement, FormScreen{1920, 1080, 120});
    EXPECT_EQ(file.Serialize(), "[TfrmBelvora]\n"
                                "Flags=2\n"
                                "ShowCmd=3\n"
                                "PixelsPerInch=120\n"
                                "MinMaxPos=-1,-1,-8,-8\n"
                                "MinMaxPos_1920x1080=-1,-1,-8,-8\n"
                                "NormPos=10,20,726,481\n"
                                "NormPos_1920x1080=10,20,726,481\n");
}

// The state to save is not always the one in the placement: an iconic main form has to be recorded
// as minimised, and a minimised child needs the flag that makes its icon position count.
TEST(FormStorageWrite, IconicMainFormAndMinimisedMdiChildAreRecordedAsSuch) {
    const struct {
        bool mainFormIconic;
        bool mdiChildMinimized;
        std::int32_t showCmd;
        std::int32_t flags;
    } cases[] = {
        {false, false, kShowCmdNormal, kPlacementRestoreToMaximized},
        {true, false, kShowCmdMinimized, kPlacementRestoreToMaximized},
        {false, true, kShowCmdNormal, kPlacementRestoreToMaximized | kPlacementSetMinPosition},
    };
    for (const auto& c : cases) {
        FormPlacement placement = CurrentPlacement();
        // Set beforehand so that the last case shows the new flag being added to the old ones, not
        // put in their place.
        placement.flags = kPlacementRestoreToMaximized;
        const FormPlacement saved =
            PlacementForSaving(placement, c.mainFormIconic, c.mdiChildMinimized);
        EXPECT_EQ(saved.showCmd, c.showCmd);
        EXPECT_EQ(saved.flags, c.flags);
        // However the state is recorded, the normal rectangle goes through unchanged, or the
        // window would come back in the wrong place.
        EXPECT_EQ(saved.normalPosition, placement.normalPosition);
    }
}

// One file text and what should come of it for the window of `CurrentPlacement` on the 1280x1024
// screen.
struct RestoreCase {
    const char* name;
    const char* file;
    // When false, the window keeps its own width and height and takes just the position from the
    // file.
    bool sizeable;
    // No value means that nothing is applied, which differs from a value equal to the current
    // rectangle.
    std::optional<FormRect> expected;
};

class FormStorageRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(FormStorageRestore, NormalRectangle) {
    const RestoreCase& c = GetParam();
    const std::optional<FormPlacement> placement = ReadFormPlacement(
        IniFile::Parse(c.file), kSection, CurrentPlacement(), kScreen1280, c.sizeable);
    // Stops on a mismatch, so `*c.expected` below is not read when it is empty.
    ASSERT_EQ(placement.has_value(), c.expected.has_value());
    if (placement) {
        EXPECT_EQ(placement->normalPosition, *c.expected);
    }
}

// Words missing or unreadable fall back one by one to the current window: `10,x,610,4e2` gives 10,
// 50, 610, 511. A fixed-size window is moved: left 10 + 716 = 726, top 20 + 461 = 481. Sums and
// differences have to fit 32 bits: -2147483648 to 2147483647 would be 4294967295 wide, and
// 2147483000 + 716 passes 2147483647, so both are dropped.
const RestoreCase kRestoreCases[] = {
    {"EmptyFile", "", true, std::nullopt},
    {"OtherFormsSectionOnly", "[TfrmOther]\nNormPos=1,2,300,400\n", true, std::nullopt},
    {"PlainKey", "[TfrmBelvora]\nPixelsPerInch=96\nNormPos=10,20,610,420\n", true,
     FormRect{10, 20, 610, 420}},
    {"SectionNameIgnoresCase", "[TFRMBELVORA]\nnormpos=10,20,610,420\n", true,
     FormRect{10, 20, 610, 420}},
    {"ThisScreensKeyWins", "[TfrmBelvora]\nNormPos=1,2,300,400\nNormPos_1280x1024=30,40,530,440\n",
     true, FormRect{30, 40, 530, 440}},
    {"OtherScreensKeyIsIgnored",
     "[TfrmBelvora]\nNormPos=1,2,300,400\nNormPos_1920x1080=30,40,530,440\n", true,
     FormRect{1, 2, 300, 400}},
    {"EmptyScreenKeyFallsBack", "[TfrmBelvora]\nNormPos=1,2,300,400\nNormPos_1280x1024=\n", true,
     FormRect{1, 2, 300, 400}},
    {"OtherDensityLeavesTheWindow", "[TfrmBelvora]\nPixelsPerInch=120\nNormPos=10,20,610,420\n",
     true, std::nullopt},
    {"UnreadableDensityCountsAsCurrent",
     "[TfrmBelvora]\nPixelsPerInch=many\nNormPos=10,20,610,420\n", true,
     FormRect{10, 20, 610, 420}},
    {"TwoWordsKeepCurrentRightAndBottom", "[TfrmBelvora]\nNormPos=10,20\n", true,
     FormRect{10, 20, 816, 511}},
    {"BlanksAndCommasSeparate", "[TfrmBelvora]\nNormPos=10 , 20  610,,420\n", true,
     FormRect{10, 20, 610, 420}},
    {"BadWordTakesItsDefault", "[TfrmBelvora]\nNormPos=10,x,610,4e2\n", true,
     FormRect{10, 50, 610, 511}},
    {"SignsAccepted", "[TfrmBelvora]\nNormPos=-5,+6,610,420\n", true, FormRect{-5, 6, 610, 420}},
    {"LeftEqualsRightNotApplied", "[TfrmBelvora]\nNormPos=500,20,500,420\n", true, std::nullopt},
    {"LeftBeyondRightNotApplied", "[TfrmBelvora]\nNormPos=600,20,500,420\n", true, std::nullopt},
    {"FixedSizeTakesOnlyLeftAndTop", "[TfrmBelvora]\nNormPos=10,20,999,999\n", false,
     FormRect{10, 20, 726, 481}},
    {"OnlyMinMaxKeepsTheCurrentRectangle", "[TfrmBelvora]\nMinMaxPos=1,2,3,4\n", true,
     FormRect{100, 50, 816, 511}},
    {"WidthBeyondAnIntegerNotApplied", "[TfrmBelvora]\nNormPos=-2147483648,0,2147483647,100\n",
     true, std::nullopt},
    {"HeightBeyondAnIntegerNotApplied", "[TfrmBelvora]\nNormPos=0,-2147483648,100,2147483647\n",
     true, std::nullopt},
    {"NumberBeyondAnIntegerTakesItsDefault", "[TfrmBelvora]\nNormPos=10,20,99999999999,420\n", true,
     FormRect{10, 20, 816, 420}},
    {"FixedSizeNearTheLimitNotApplied", "[TfrmBelvora]\nNormPos=2147483000,0\n", false,
     std::nullopt},
};

// Case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rules, FormStorageRestore, ::testing::ValuesIn(kRestoreCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The fields beside the normal rectangle follow the same pattern: defaults for missing words, and
// this screen's key before the plain one.
TEST(FormStorageRestoreExtras, FlagsAndMinMaxPositionsAreRead) {
    const struct {
        const char* file;
        std::int32_t flags;
        FormPoint minPosition;
        FormPoint maxPosition;
    } cases[] = {
        {"[TfrmBelvora]\nFlags=2\nMinMaxPos=1,2,3,4\n", 2, {1, 2}, {3, 4}},
        {"[TfrmBelvora]\nMinMaxPos=7\nNormPos=1,2,300,400\n", 0, {7, 0}, {0, 0}},
        {"[TfrmBelvora]\nMinMaxPos=1,2,3,4\nMinMaxPos_1280x1024=-1,-1,-8,-8\n",
         0,
         {-1, -1},
         {-8, -8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto placement = ReadFormPlacement(IniFile::Parse(c.file), kSection,
                                                 CurrentPlacement(), kScreen1280, true);
        ASSERT_TRUE(placement.has_value());
        EXPECT_EQ(placement->flags, c.flags);
        EXPECT_EQ(placement->minPosition, c.minPosition);
        EXPECT_EQ(placement->maxPosition, c.maxPosition);
    }
}

// Columns are numbered from 0 and the control's name comes first in each key, so several lists can
// share a form's section.
TEST(FormStorageListView, KeysPerColumnAndFlagsOnlyWhenAsked) {
    // Grid lines on and multiple selection off, so that the two flags are written as different
    // digits and a swap would show.
    const ListViewLayout layout{true, false, {150, 200, 50, 80, 80, 120}};
    const struct {
        bool withFlags;
        const char* text;
    } cases[] = {
        {true, "[TfrmBelvora]\nlvLoaders.GridLines=1\nlvLoaders.MultiSelect=0\n"
               "lvLoaders.Column0=150\nlvLoaders.Column1=200\nlvLoaders.Column2=50\n"
               "lvLoaders.Column3=80\nlvLoaders.Column4=80\nlvLoaders.Column5=120\n"},
        {false, "[TfrmBelvora]\nlvLoaders.Column0=150\nlvLoaders.Column1=200\n"
                "lvLoaders.Column2=50\nlvLoaders.Column3=80\nlvLoaders.Column4=80\n"
                "lvLoaders.Column5=120\n"},
    };
    for (const auto& c : cases) {
        IniFile file;
        WriteListViewLayout(file, kSection, "lvLoaders", layout, c.withFlags);
        EXPECT_EQ(file.Serialize(), c.text);
    }
}

// The current layout decides how many columns there are; the file can change their widths but not
// their number.
TEST(FormStorageListView, StoredWidthsApplyToExistingColumnsOnly) {
    // Against four columns: 0 becomes 111, 1 is unreadable and keeps 20, 2 is stored for another
    // list and keeps 30, 3 becomes 333, and 9 does not exist and is ignored.
    const IniFile file = IniFile::Parse("[TfrmBelvora]\nlvLoaders.GridLines=0\n"
                                        "lvLoaders.MultiSelect=1\nlvLoaders.Column0=111\n"
                                        "lvLoaders.Column1=bad\nlvLoaders.Column3=333\n"
                                        "lvLoaders.Column9=999\nlvOther.Column2=777\n");
    const ListViewLayout current{true, false, {10, 20, 30, 40}};
    const struct {
        bool withFlags;
        ListViewLayout expected;
    } cases[] = {
        {true, {false, true, {111, 20, 30, 333}}},
        {false, {true, false, {111, 20, 30, 333}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadListViewLayout(file, kSection, "lvLoaders", current, c.withFlags),
                  c.expected);
    // Without a section there is nothing to apply, even when flags are asked for.
    EXPECT_EQ(ReadListViewLayout(IniFile{}, kSection, "lvLoaders", current, true), current);
}

// The file itself, in a temporary program folder.
class FormStorageFile : public ::testing::Test {
protected:
    // Runs before each test, so the Load and Store functions, which take no path, find the
    // temporary folder.
    void SetUp() override { settings.ProgramFolder(dir.path()); }

    // The names are not sorted, which is enough while tests expect no entry or a single one.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Declared before `settings`, so it is destroyed after it: the override ends while the folder
    // it names still exists.
    testing::TempDir dir;
    testing::SettingsOverride settings;
};

// A first start has no file yet. Loading has to treat that as nothing saved, not as an error.
TEST_F(FormStorageFile, MissingFileGivesTheDefaultsAndCreatesNothing) {
    EXPECT_EQ(LoadFormPlacement(kSection, CurrentPlacement(), kScreen1280, true), std::nullopt);
    const ListViewLayout current{true, false, {150, 200}};
    EXPECT_EQ(LoadListViewLayout(kSection, "lvLoaders", current, true), current);
    // Loading is reading alone; an empty file made on the way would show here.
    EXPECT_TRUE(FolderEntries().empty());
}

// Each store updates its own screen's key and overwrites the plain one. Two screens therefore keep
// separate places, while a third gets whatever was saved last.
TEST_F(FormStorageFile, PositionsAccumulatePerScreenAndThePlainKeyHoldsTheLast) {
    // Other content of the file stays as it was.
    {
        // A comment and another form's section stand in for content that the stores below have to
        // carry over when they rewrite the file.
        IniFile other = IniFile::Parse("; kept\n[TfrmAbout]\nNormPos=5,5,50,50\n");
        other.Save(FormStorageFileName());
    }
    FormPlacement at1920 = CurrentPlacement();
    at1920.normalPosition = {300, 200, 1300, 900};
    StoreFormPlacement(kSection, at1920, kScreen1920);

    // Read at 1280x1024 before anything was saved there: the plain key, the last saved place.
    auto placement = LoadFormPlacement(kSection, CurrentPlacement(), kScreen1280, true);
    ASSERT_TRUE(placement.has_value());
    EXPECT_EQ(placement->normalPosition, at1920.normalPosition);

    FormPlacement at1280 = CurrentPlacement();
    at1280.normalPosition = {10, 10, 610, 410};
    // From here the plain key holds this rectangle, while the 1920x1080 key keeps the earlier one.
    StoreFormPlacement(kSection, at1280, kScreen1280);

    // At 800x600 nothing was saved, so the plain key answers with 10,10,610,410, the later of the
    // two stores.
    const struct {
        FormScreen screen;
        FormRect expected;
    } cases[] = {
        {kScreen1920, at1920.normalPosition},
        {kScreen1280, at1280.normalPosition},
        {FormScreen{800, 600, 96}, at1280.normalPosition},
    };
    for (const auto& c : cases) {
        placement = LoadFormPlacement(kSection, CurrentPlacement(), c.screen, true);
        ASSERT_TRUE(placement.has_value());
        EXPECT_EQ(placement->normalPosition, c.expected);
    }

    const IniFile file = IniFile::Load(FormStorageFileName());
    EXPECT_EQ(file.ReadString("TfrmAbout", "NormPos", ""), "5,5,50,50");
    // `rfind` from position 0 can match only at the start, so this asks whether the text still
    // begins with the comment.
    EXPECT_EQ(file.Serialize().rfind("; kept\n", 0), 0u);
    // Saved by renaming a finished file over the old one: nothing else is left behind.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"belvora-loader.frm"});
}

// Both stores write to the same section. The second has to read the file first and add its keys,
// or the placement would be lost.
TEST_F(FormStorageFile, ListLayoutRoundTripsNextToThePlacement) {
    StoreFormPlacement(kSection, CurrentPlacement(), kScreen1280);
    const ListViewLayout saved{true, true, {151, 202, 53}};
    StoreListViewLayout(kSection, "lvLoaders", saved, true);
    // The defaults passed in differ from the saved layout in each value, so equality can come only
    // from the file.
    EXPECT_EQ(LoadListViewLayout(kSection, "lvLoaders", {false, false, {1, 2, 3}}, true), saved);
    EXPECT_TRUE(LoadFormPlacement(kSection, CurrentPlacement(), kScreen1280, true).has_value());
}

// Both kinds of store have to raise an error that names the window-state file instead of losing
// the data silently.
TEST_F(FormStorageFile, UnwritableFolderRaisesNamingTheFile) {
    // A folder path through a plain file cannot be written to, whoever runs the test.
    const std::filesystem::path notAFolder = dir / "not-a-folder";
    // Saving an empty `IniFile` is a short way to create a plain file under this name; the storage
    // file's path then runs through it.
    IniFile{}.Save(notAFolder);
    settings.ProgramFolder(notAFolder);
    // Wraps the two stores so that one check covers both; the values stored do not matter, as
    // neither gets to disk.
    const auto store = [](bool placement) {
        if (placement)
            StoreFormPlacement(kSection, CurrentPlacement(), kScreen1280);
        else
            StoreListViewLayout(kSection, "lvLoaders", {false, false, {200}}, false);
    };
    for (const bool placement : {true, false}) {
        EXPECT_THAT([&] { store(placement); },
                    ::testing::ThrowsMessage<Error>(::testing::HasSubstr("belvora-loader.frm")));
    }
}

} // namespace
} // namespace belvora
