// The INI facility: reading, rewriting in place, and files.
#include "support/errors.h"
#include "support/ini_file.h"
#include "temp_dir.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace belvora {
namespace {

// Parses INI text held in memory or in a temporary folder, edits it through IniFile and compares
// both the values read and the exact bytes written back. The reading tests share this sample,
// whose odd lines each stand for one parsing rule. The editing cases go through one parameterized
// test that parses, edits and serializes. The file tests repeat the round trip with Load and Save
// and check what a failure reports.
const char* const kSample = "; task list\n"
                            "orphan=1\n"
                            "\n"
                            "[Tasks]\n"
                            "  Name =  first value  \n"
                            "path=/a=b\n"
                            "empty=\n"
                            "# note=1\n"
                            "no equals sign\n"
                            "=nameless\n"
                            "[ Spaced ]\n"
                            "k=spaced\n"
                            "[tasks]\n"
                            "name=second occurrence\n"
                            "extra=only here\n";

TEST(IniRead, FindsSectionsAndKeysIgnoringLatinCase) {
    const IniFile ini = IniFile::Parse(kSample);
    // A null value stands for a key that must not be found. That differs from "empty", which is
    // found and reads as an empty string, so HasKey is true there although the text is blank.
    const struct {
        const char* section;
        const char* key;
        const char* value; // nullptr: the default comes back
    } cases[] = {
        {"Tasks", "Name", "first value"},
        {"TASKS", "name", "first value"}, // the first occurrence of a section is the one read
        {"tasks", "PATH", "/a=b"},
        {"Tasks", "empty", ""},
        {"Tasks", "# note", nullptr}, // a comment
        {"Tasks", "no equals sign", nullptr},
        {"Tasks", "", nullptr},
        {"Tasks", "extra", nullptr}, // only in the second occurrence
        {"Spaced", "k", "spaced"},
        {"", "orphan", nullptr}, // keys before the first section belong to none
        {"Missing", "Name", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.value ? c.value : "<default>");
        EXPECT_EQ(ini.HasKey(c.section, c.key), c.value != nullptr);
    }
    // The repeated [tasks] header adds no second entry, and "[ Spaced ]" is listed without its
    // inner blanks.
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Tasks", "Spaced"}));
    // Names come back in file order and in the spelling of the file, whatever case the section was
    // asked for in. The comment, the line without an equals sign and the nameless line give no
    // entry, and "extra" is missing because it stands under the second header.
    EXPECT_EQ(ini.KeyNames("TASKS"), (std::vector<std::string>{"Name", "path", "empty"}));
    EXPECT_TRUE(ini.HasSection("spaced"));
    // A section matches by its whole name, so a mere beginning of "Spaced" is not enough.
    EXPECT_FALSE(ini.HasSection("Space"));
}

TEST(IniRead, IntegersAreDecimalOrHexAndUnreadableOnesGiveTheDefault) {
    const struct {
        const char* text;
        // 77 marks the rows where the default must come back, so no readable row may hold 77.
        // Hexadecimal text fills the 32 bits as a pattern: 0xFFFFFFFF reads as -1, while
        // 0x100000000 needs a 33rd bit and is refused. Decimal text has to fit the signed range,
        // which is why 2147483648 is refused and -2147483648 is not.
        std::int32_t value;
    } cases[] = {
        {"10", 10},
        {"-5", -5},
        {"+7", 7},
        {"0x0A", 10},
        {"0X1f", 31},
        {"0x7FFFFFFF", 2147483647},
        {"0xFFFFFFFF", -1},
        {"0x100000000", 77},
        {"2147483647", 2147483647},
        {"2147483648", 77},
        {"-2147483648", -2147483647 - 1},
        {"  42  ", 42},
        {"", 77},
        {"0x", 77},
        {"-0x10", 77},
        {"$10", 77},
        {"12a", 77},
        {"1 2", 77},
        {"yes", 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const IniFile ini = IniFile::Parse(std::string("[s]\nv=") + c.text + "\n");
        EXPECT_EQ(ini.ReadInteger("s", "v", 77), c.value);
        // The two boolean reads differ just in their default. For "10" both give true, while for
        // "yes" the integer is unreadable and the answers are true and then false, as passed in.
        EXPECT_EQ(ini.ReadBool("s", "v", true), c.value != 0);
        EXPECT_EQ(ini.ReadBool("s", "v", false), c.value != 0 && c.value != 77);
    }
    EXPECT_EQ(IniFile().ReadInteger("s", "v", -3), -3);
}

// Each case edits a document and compares the whole text written out.
struct EditCase {
    const char* name;
    std::string original;
    // Runs between parsing and serializing, on the document that is then compared; a case may also
    // put expectations of its own in here.
    std::function<void(IniFile&)> edit;
    std::string expected;
};

// GoogleTest finds this overload by the type's namespace and uses it to show the parameter.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class IniEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(IniEdit, WritesBackOnlyWhatChanged) {
    IniFile ini = IniFile::Parse(GetParam().original);
    GetParam().edit(ini);
    EXPECT_EQ(ini.Serialize(), GetParam().expected);
    // Parsing the output and writing it again must give the same text, so an edit cannot leave a
    // form that the next load and save would alter.
    EXPECT_EQ(IniFile::Parse(ini.Serialize()).Serialize(), GetParam().expected);
}

const std::string kDocument = "; comment\n"
                              "[First]\n"
                              "a = 1\n"
                              "; inside\n"
                              "B=2\n"
                              "\n"
                              "; about the next one\n"
                              "\n"
                              "[Other]\n"
                              "x=y\n";

// The last argument turns the name field into the test name, so names have to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniEdit,
    ::testing::Values(
        EditCase{"Unchanged", kDocument, [](IniFile&) {}, kDocument},
        EditCase{"ExistingKeyKeepsItsPlaceAndSpelling", kDocument,
                 [](IniFile& ini) { ini.WriteString("first", "b", "20"); },
                 "; comment\n[First]\na = 1\n; inside\nB=20\n\n; about the next one\n\n"
                 "[Other]\nx=y\n"},
        EditCase{"MissingKeyFollowsTheLastKeyLine", kDocument,
                 [](IniFile& ini) {
                     // "c" goes right after "B=2", before the blank line and the comment that
                     // introduce the next section. "d" then follows "c", which has become the last
                     // key line.
                     ini.WriteInteger("FIRST", "c", -3);
                     ini.WriteBool("First", "d", true);
                 },
                 "; comment\n[First]\na = 1\n; inside\nB=2\nc=-3\nd=1\n\n; about the next one\n\n"
                 "[Other]\nx=y\n"},
        EditCase{"NewSectionAtTheEnd", kDocument,
                 [](IniFile& ini) { ini.WriteBool("Third", "k", false); },
                 kDocument + "\n[Third]\nk=0\n"},
        EditCase{"KeyOfASectionWithoutKeysFollowsItsHeader", "[Empty]\n; note\n\n[Next]\n",
                 [](IniFile& ini) { ini.WriteString("empty", "k", "v"); },
                 "[Empty]\nk=v\n; note\n\n[Next]\n"},
        EditCase{"EmptyDocument", "",
                 [](IniFile& ini) {
                     // The first section of an empty document gets no blank line before its
                     // header, unlike a section added after existing text.
                     ini.WriteString("S", "k", "Путь к файлу.xlsx");
                     ini.WriteString("S", "k2", "");
                 },
                 "[S]\nk=Путь к файлу.xlsx\nk2=\n"},
        EditCase{"WindowsLineBreaksAndByteOrderMarkStay", "\xEF\xBB\xBF[S]\r\nk=1\r\n",
                 [](IniFile& ini) {
                     // The section is found although the byte order mark precedes its bracket. The
                     // existing key keeps its small "k", and the added separator, header and key
                     // take the CR LF breaks of the document.
                     ini.WriteString("s", "K", "2");
                     ini.WriteString("T", "n", "3");
                 },
                 "\xEF\xBB\xBF[S]\r\nk=2\r\n\r\n[T]\r\nn=3\r\n"},
        EditCase{"StrayCarriageReturnsOfAnLfFileStay", "[S]\nk=v\r\nx\r\r\n",
                 [](IniFile& ini) {
                     // The stray carriage return is trimmed from the value read but stays in the
                     // text. The added line ends in LF alone, and it follows "k" because the "x"
                     // line has no equals sign and so is no key line.
                     EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
                     ini.WriteString("S", "m", "2");
                 },
                 "[S]\nk=v\r\nm=2\nx\r\r\n"},
        EditCase{"TextWithoutLfEndingInCrIsCrlf", "[S]\r",
                 [](IniFile& ini) { ini.WriteString("S", "k", "v"); }, "[S]\r\nk=v\r\n"},
        EditCase{"LastLineWithoutBreakGetsOne", "[S]\nk=1",
                 [](IniFile& ini) { ini.WriteString("S", "m", "2"); }, "[S]\nk=1\nm=2\n"},
        EditCase{"EraseSectionRemovesEveryOccurrenceAndItsLines",
                 "[A]\na=1\n; of A\n[B]\nb=1\n[a]\na=2\n",
                 [](IniFile& ini) { ini.EraseSection("A"); }, "[B]\nb=1\n"},
        EditCase{"EraseMissingSectionChangesNothing", kDocument,
                 [](IniFile& ini) { ini.EraseSection("Nothing"); }, kDocument},
        EditCase{"DeleteKeyRemovesItsLinesOnly", "[S]\nk=1\nK=2\nm=3\n[T]\nk=4\n",
                 [](IniFile& ini) {
                     // Both "k=1" and "K=2" go, since they are the same key without regard to
                     // case, while "k=4" belongs to [T] and stays. The two calls after it name
                     // things that do not exist and must do nothing.
                     ini.DeleteKey("s", "k");
                     ini.DeleteKey("s", "absent");
                     ini.DeleteKey("absent", "m");
                 },
                 "[S]\nm=3\n[T]\nk=4\n"}),
    [](const ::testing::TestParamInfo<EditCase>& test) { return test.param.name; });

TEST(IniWrite, RefusesWhatWouldNotReadBackAndChangesNothing) {
    // Each row would come back changed or not at all. The key "a=b" would read as key "a" with a
    // value starting at "b", ";k" would be a comment, and the blank in " s" would be trimmed away.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"", "k", "v"},
        {"a]b", "k", "v"},
        {"a\nb", "k", "v"},
        {" s", "k", "v"},
        {"s", "", "v"},
        {"s", "a=b", "v"},
        {"s", ";k", "v"},
        {"s", "#k", "v"},
        {"s", "[k", "v"},
        {"s", "k\r", "v"},
        {"s", " k", "v"},
        {"s", "k", "line\nbreak"},
        {"s", "k", "carriage\rreturn"},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the line breaks and carriage returns of the rows, so the trace
        // stays readable.
        SCOPED_TRACE(
            ::testing::PrintToString(std::string(c.section) + "|" + c.key + "|" + c.value));
        IniFile ini = IniFile::Parse(kDocument);
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), Error);
        // The refusal has to come before any change: not even a new section header may be left
        // behind.
        EXPECT_EQ(ini.Serialize(), kDocument);
    }
}

class IniFiles : public ::testing::Test {
protected:
    // Inside this namespace "testing" means belvora::testing; GoogleTest's own names need the
    // leading "::".
    testing::TempDir dir;
};

TEST_F(IniFiles, MissingFileIsEmptyAndSavingCreatesIt) {
    const auto path = dir / "settings.ini";
    IniFile ini = IniFile::Load(path);
    EXPECT_TRUE(ini.SectionNames().empty());
    // Loading treats a missing parent folder like a missing file. Saving does not, as the next
    // test shows.
    EXPECT_TRUE(IniFile::Load(dir / "no-folder" / "settings.ini").SectionNames().empty());
    ini.WriteString("S", "k", "v");
    ini.Save(path);
    EXPECT_EQ(IniFile::Load(path).Serialize(), "[S]\nk=v\n");
    // Saving again replaces the whole, longer file.
    IniFile::Parse("[S]\n").Save(path);
    EXPECT_EQ(IniFile::Load(path).Serialize(), "[S]\n");
}

TEST_F(IniFiles, FailuresNameTheFile) {
    const auto folder = dir / "a-folder.ini";
    std::filesystem::create_directory(folder);
    const auto missingFolder = dir / "missing" / "settings.ini";
    // The path of a row is the text its error message must contain.
    const struct {
        const char* name;
        std::filesystem::path path;
        std::function<void()> action;
    } cases[] = {
        {"load a folder", folder,
         [&] {
             IniFile::Load(folder);
         }},
        {"save over a folder", folder,
         [&] {
             IniFile::Parse("[S]\n").Save(folder);
         }},
        {"save into a missing folder", missingFolder,
         [&] {
             IniFile::Parse("[S]\n").Save(missingFolder);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(c.action,
                    ::testing::ThrowsMessage<Error>(::testing::HasSubstr(c.path.string())));
    }
    // The failed save must not have created the missing folder on its way.
    EXPECT_FALSE(std::filesystem::exists(missingFolder.parent_path()));
}

} // namespace
} // namespace belvora
