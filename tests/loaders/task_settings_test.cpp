// Task settings in the settings file, with real files in a temporary folder.
#include "loaders/catalogue.h"
#include "loaders/registry.h"
#include "loaders/task_settings.h"
#include "settings_override.h"
#include "support/errors.h"
#include "support/file_locations.h"
#include "support/ini_file.h"
#include "temp_dir.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace belvora {
namespace {

// Checks how a task's settings travel between a loader object and its section of the settings
// file, using real files in a temporary folder. The fixture redirects the settings path, a test
// writes the file text or saves a task, and the result is compared either as exact file text or as
// a snapshot of the loader's fields. Sections are matched by game id without regard to Latin case.
// Reading the whole task list also needs the games registered, while loading, saving or erasing a
// single task does not.
struct Fields {
    bool active;
    std::string fileName;
    std::string sheet;
    std::int32_t firstColumn;
    // Kept as the raw byte so that values are compared exactly as loaded: type=257 arrives as 1
    // and type=-1 as 255.
    std::uint8_t drawType;
    bool sorted;
    bool summa;

    // Compares every member, so a single EXPECT_EQ on two snapshots covers all seven settings.
    bool operator==(const Fields&) const = default;
};

// Copies the settings out of the loader, so a later change to the loader does not alter the
// snapshot. A new setting has to be added here, in Fields and in PrintTo to be covered.
Fields FieldsOf(const TCustomLoader& loader) {
    return {loader.Active,
            loader.FileName,
            loader.Sheet,
            loader.FirstColumn,
            static_cast<std::uint8_t>(loader.DrawType),
            loader.Sorted,
            loader.Summa};
}

// GoogleTest finds this function by argument-dependent lookup and uses it in failure messages. The
// draw type is converted to int because a std::uint8_t would be streamed as a character.
void PrintTo(const Fields& f, std::ostream* os) {
    *os << "{" << f.active << ", \"" << f.fileName << "\", \"" << f.sheet << "\", " << f.firstColumn
        << ", " << int(f.drawType) << ", " << f.sorted << ", " << f.summa << "}";
}

// Gives each test its own folder and a settings path inside it.
class TaskSettings : public ::testing::Test {
protected:
    // Only redirects the path. The file does not exist until a test writes or saves it, which the
    // first-save test relies on.
    void SetUp() override { settings_.TaskFile(path); }

    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before a loader reads it.
    void WriteSettings(const std::string& text) const { std::ofstream(path) << text; }
    std::string SettingsText() const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Has to stay above path, whose initializer uses it. Members are destroyed in reverse order,
    // so the settings override ends before the folder object does.
    testing::TempDir dir;
    std::filesystem::path path = dir / "belvora-loader.ini";
    testing::SettingsOverride settings_;
};

// Each case starts from a new 5x36 task, so an expected field equal to its default means that the
// file did not change it. A missing key and an unreadable number both leave the field alone, but
// "sheet=" is a readable value and empties the sheet name. Numbers may be hexadecimal: 0x0A gives
// column 10, and any nonzero number such as 0x10 turns a switch on.
TEST_F(TaskSettings, LoadReadsTheSectionAndLeavesMissingOrUnreadableKeysAsTheyWere) {
    const struct {
        const char* name;
        std::string file;
        Fields expected; // starting from a new 5x36 task
    } cases[] = {
        {"only active", "[BELVORA_5x36]\nactive=1\n", {true, "", "5x36", 0, 0, false, false}},
        {"all keys",
         "[BELVORA_5x36]\nactive=1\nfile=/home/user/Тиражи.xlsx\nsheet=Лист 1\ntype=1\n"
         "first_column=3\nsorted=1\nsumma=1\n",
         {true, "/home/user/Тиражи.xlsx", "Лист 1", 3, 1, true, true}},
        {"type 2 passes unvalidated",
         "[BELVORA_5x36]\ntype=2\n",
         {false, "", "5x36", 0, 2, false, false}},
        {"type keeps its low byte",
         "[BELVORA_5x36]\ntype=257\n",
         {false, "", "5x36", 0, 1, false, false}},
        {"negative type", "[BELVORA_5x36]\ntype=-1\n", {false, "", "5x36", 0, 255, false, false}},
        {"hexadecimal",
         "[BELVORA_5x36]\nfirst_column=0x0A\nsorted=0x10\n",
         {false, "", "5x36", 10, 0, true, false}},
        {"section name in another case",
         "[belvora_5X36]\nACTIVE=1\nSheet=Мой лист\n",
         {true, "", "Мой лист", 0, 0, false, false}},
        {"unreadable values",
         "[BELVORA_5x36]\nactive=yes\nfirst_column=ten\ntype=\nsumma=1\n",
         {false, "", "5x36", 0, 0, false, true}},
        {"empty sheet value is a value",
         "[BELVORA_5x36]\nsheet=\n",
         {false, "", "", 0, 0, false, false}},
        {"another game's section",
         "[BELVORA_6x45]\nactive=1\nsheet=x\n",
         {false, "", "5x36", 0, 0, false, false}},
        {"no sections", "; nothing here\n", {false, "", "5x36", 0, 0, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.file);
        const auto loader = TldrBelvora5x36::Class().Create();
        loader->LoadSettings();
        EXPECT_EQ(FieldsOf(*loader), c.expected);
    }
}

// Uses values that differ from the defaults, so a load that first reset the task would be noticed.
// Only active comes from the file; the draw type 1 in the expected fields is the dtMap set
// beforehand.
TEST_F(TaskSettings, LoadKeepsValuesSetBeforeForKeysTheFileLacks) {
    WriteSettings("[BELVORA_20x80]\nactive=1\n");
    const auto loader = TldrBelvora20x80::Class().Create();
    loader->FileName = "/keep.xlsx";
    loader->FirstColumn = 4;
    loader->DrawType = TDrawType::dtMap;
    loader->Summa = true;
    loader->LoadSettings();
    EXPECT_EQ(FieldsOf(*loader), (Fields{true, "/keep.xlsx", "20x80", 4, 1, false, true}));
}

// A sheet named with blanks at its ends (as other programs allow) keeps them through the task
// list: written in quotes, read in either form.
TEST_F(TaskSettings, SheetNamesWithOuterBlanksComeBackAsTheyWere) {
    // Quotes are added when a name has a blank at either end or is itself enclosed in quotes. In
    // the second case reading would otherwise strip the name's own pair, so "в кавычках" is
    // written with two pairs and loses one when read. Quotes at one end only, as in Лист "1", need
    // no protection.
    const struct {
        std::string sheet;
        std::string written;
    } cases[] = {
        {"$E GUIDANCE NOTES ", "sheet=\"$E GUIDANCE NOTES \"\n"},
        {" Лист 1", "sheet=\" Лист 1\"\n"},
        {"\"в кавычках\"", "sheet=\"\"в кавычках\"\"\n"},
        {"Лист \"1\"", "sheet=Лист \"1\"\n"},
        {"Лист1", "sheet=Лист1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        // Starts each case without a file, so the text searched below comes from this save alone.
        std::filesystem::remove(path);
        const auto loader = TldrBelvora20x80::Class().Create();
        loader->Sheet = c.sheet;
        loader->SaveSettings();
        // The line breaks on both sides tie the match to a complete line, so extra quotes or
        // blanks around the value would fail.
        EXPECT_NE(SettingsText().find("\n" + c.written), std::string::npos) << SettingsText();
        const auto reloaded = TldrBelvora20x80::Class().Create();
        reloaded->LoadSettings();
        EXPECT_EQ(reloaded->Sheet, c.sheet);
    }
    // The reading side alone, with text the program would not write itself. Blanks outside the
    // quotes are dropped, then one enclosing pair of double or single quotes is removed and the
    // blanks inside it stay.
    for (const auto& [file, sheet] :
         {std::pair<std::string, std::string>{"sheet=  \"$E GUIDANCE NOTES \"  \n",
                                              "$E GUIDANCE NOTES "},
          {"sheet='$E GUIDANCE NOTES '\n", "$E GUIDANCE NOTES "},
          {"sheet=  Лист 1  \n", "Лист 1"}}) {
        SCOPED_TRACE(file);
        WriteSettings("[BELVORA_20x80]\n" + file);
        const auto loader = TldrBelvora20x80::Class().Create();
        loader->LoadSettings();
        EXPECT_EQ(loader->Sheet, sheet);
    }
}

// Fixes the exact text of a new section, including the order of the keys. Settings still at their
// defaults, such as summa=0, are written as well.
TEST_F(TaskSettings, FirstSaveCreatesTheFileWithTheKeysInOrder) {
    ASSERT_FALSE(std::filesystem::exists(path));
    const auto loader = TldrBelvora20x80::Class().Create();
    loader->Active = true;
    loader->FileName = "/data/КЕНО.xlsx";
    loader->FirstColumn = 2;
    loader->DrawType = static_cast<TDrawType>(2);
    loader->Sorted = true;
    loader->SaveSettings();
    EXPECT_EQ(SettingsText(), "[BELVORA_20x80]\nactive=1\nfile=/data/КЕНО.xlsx\nsheet=20x80\n"
                              "type=2\nfirst_column=2\nsorted=1\nsumma=0\n");

    const auto reloaded = TldrBelvora20x80::Class().Create();
    reloaded->LoadSettings();
    EXPECT_EQ(FieldsOf(*reloaded), FieldsOf(*loader));
}

// Known keys are updated where they stand and keep their spelling, so ACTIVE=0 becomes ACTIVE=1.
// Keys the section lacks are added after its last key and before the blank line that separates it
// from the next section. The comment, the unknown key colour and the other sections are left
// untouched.
TEST_F(TaskSettings, SaveRewritesItsSectionInPlaceAndKeepsEverythingElse) {
    WriteSettings("; written by hand\n"
                  "[BELVORA_OLDGAME]\n"
                  "active=1\n"
                  "\n"
                  "[belvora_6X45]\n"
                  "sheet=Старый\n"
                  "colour=red\n"
                  "ACTIVE=0\n"
                  "\n"
                  "[BELVORA_7x49]\n"
                  "active=1\n");
    const auto loader = TldrBelvora6x45::Class().Create();
    // Needed before saving: it takes over the sheet "Старый" from the file. Without it the save
    // would write the new task's own sheet name, 6x45, over it.
    loader->LoadSettings();
    loader->Active = true;
    loader->FileName = "/x.xlsx";
    loader->SaveSettings();
    EXPECT_EQ(SettingsText(), "; written by hand\n"
                              "[BELVORA_OLDGAME]\n"
                              "active=1\n"
                              "\n"
                              "[belvora_6X45]\n"
                              "sheet=Старый\n"
                              "colour=red\n"
                              "ACTIVE=1\n"
                              "file=/x.xlsx\n"
                              "type=0\n"
                              "first_column=0\n"
                              "sorted=0\n"
                              "summa=0\n"
                              "\n"
                              "[BELVORA_7x49]\n"
                              "active=1\n");
}

// The section is found although its name differs in case, and its header goes together with its
// keys. Erasing again must leave the remaining text byte for byte the same, and a file that does
// not exist is accepted as well.
TEST_F(TaskSettings, EraseRemovesOnlyItsSectionAndAMissingSectionIsNoError) {
    const std::string others = "[BELVORA_OLDGAME]\nactive=1\n[BELVORA_7x49]\nactive=1\n";
    WriteSettings("[Belvora_6x45]\nactive=1\n" + others);
    const auto loader = TldrBelvora6x45::Class().Create();
    loader->EraseSettings();
    EXPECT_EQ(SettingsText(), others);
    EXPECT_NO_THROW(loader->EraseSettings());
    EXPECT_EQ(SettingsText(), others);

    std::filesystem::remove(path);
    EXPECT_NO_THROW(loader->EraseSettings());
}

// Section names that differ only in case count as one task. The later BELVORA_7X49 adds no entry,
// and the task keeps active=1 from the first section rather than 0 from the second.
TEST_F(TaskSettings, TasksAreTheSectionsInFileOrderAndUnknownGamesAreSkipped) {
    EXPECT_TRUE(ReadTaskSections().empty()); // no file yet
    WriteSettings("[BELVORA_7x49]\nactive=1\n"
                  "[BELVORA_REMOVED]\nactive=1\nfile=/old.xlsx\n"
                  "[belvora_20x80]\nsheet=КЕНО\n"
                  "[BELVORA_7X49]\nactive=0\n");
    EXPECT_EQ(ReadTaskSections(),
              (std::vector<std::string>{"BELVORA_7x49", "BELVORA_REMOVED", "belvora_20x80"}));

    // LoadTasks looks the section names up in the registry, so the games must be registered first.
    // The registry is emptied straight afterwards, and the tasks go on working without it.
    RegisterBelvoraLoaders();
    std::vector<std::unique_ptr<TCustomLoader>> tasks = LoadTasks();
    ClearLoaders();
    // Three distinct sections give two tasks, because BELVORA_REMOVED matches no registered game.
    // The check is fatal since the entries are indexed below.
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]->LotoId(), "BELVORA_7x49");
    EXPECT_TRUE(tasks[0]->Active);
    EXPECT_EQ(tasks[1]->LotoId(), "BELVORA_20x80");
    EXPECT_EQ(tasks[1]->Sheet, "КЕНО");

    // Unchecking a task rewrites the file; the unknown section is still there, word for word.
    tasks[0]->Active = false;
    tasks[0]->SaveSettings();
    EXPECT_NE(SettingsText().find("[BELVORA_REMOVED]\nactive=1\nfile=/old.xlsx\n"),
              std::string::npos);
    EXPECT_EQ(ReadTaskSections().size(), 3u);
}

// Each failing operation has to throw Error with the full path in its message. A folder standing
// where the file should be makes all three operations fail; a missing parent folder is tried for
// saving only.
TEST_F(TaskSettings, FileErrorsNameTheFileAndLeaveItAlone) {
    const auto loader = TldrBelvora5x36::Class().Create();
    const auto folder = dir / "folder.ini";
    std::filesystem::create_directory(folder);
    const auto underMissing = dir / "missing" / "belvora-loader.ini";
    const struct {
        const char* name;
        std::filesystem::path settings;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*action)(TCustomLoader&);
    } cases[] = {
        {"load from a folder", folder,
         [](TCustomLoader& l) {
             l.LoadSettings();
         }},
        {"save over a folder", folder,
         [](TCustomLoader& l) {
             l.SaveSettings();
         }},
        {"erase in a folder", folder,
         [](TCustomLoader& l) {
             l.EraseSettings();
         }},
        {"save into a missing folder", underMissing,
         [](TCustomLoader& l) {
             l.SaveSettings();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Redirects the settings again for each case. The same loader can be reused because the
        // path is looked up at the time of the operation.
        settings_.TaskFile(c.settings);
        EXPECT_THAT([&] { c.action(*loader); },
                    ::testing::ThrowsMessage<Error>(::testing::HasSubstr(c.settings.string())));
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The failed save must not have created the missing parent folder.
    EXPECT_FALSE(std::filesystem::exists(underMissing.parent_path()));
}

TEST_F(TaskSettings, AFileNameWithALineBreakIsRefusedRatherThanSplitIntoNewKeys) {
    const std::string before = "[BELVORA_5x36]\nactive=1\n";
    WriteSettings(before);
    const auto loader = TldrBelvora5x36::Class().Create();
    // Written out unchecked, this name would end the file line and start a section for 6x45 with
    // active=1, adding a task that nobody created.
    loader->FileName = "/tmp/a\n[BELVORA_6x45]\nactive=1";
    EXPECT_THROW(loader->SaveSettings(), Error);
    EXPECT_EQ(SettingsText(), before);
}

// A name set explicitly takes precedence, and an empty one returns to the default. With the
// installed layout the default lies in the configuration folder, not in the state folder, which is
// why the two are given different paths.
TEST(TaskSettingsFile, IsTheTaskListWhereTheProgramKeepsItsFilesUnlessSetOtherwise) {
    testing::TempDir dir;
    testing::SettingsOverride settings;
    FileLocations locations;
    locations.layout = FileLayout::Installed;
    locations.configFolder = dir / "config" / "belvora-loader";
    locations.stateFolder = dir / "state" / "belvora-loader";
    settings.Locations(locations);
    SetSettingsFileName("/elsewhere/tasks.ini");
    EXPECT_EQ(SettingsFileName(), "/elsewhere/tasks.ini");
    SetSettingsFileName({});
    EXPECT_EQ(SettingsFileName(), locations.configFolder / "belvora-loader.ini");

    // The first task saved makes the per-user folder it goes into.
    settings.Games();
    const auto loader = TldrBelvora5x36::Class().Create();
    loader->SaveSettings();
    EXPECT_TRUE(IniFile::Load(SettingsFileName()).HasSection(loader->LotoId()));
    const auto tasks = LoadTasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->LotoId(), loader->LotoId());
}

} // namespace
} // namespace belvora
