// Files the engine must refuse, and saves that must never damage the workbook on disk.
#include "support/errors.h"
#include "temp_dir.h"
#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"
#include "xlsx_test_support.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace belvora::xlsx {
namespace {

using belvora::testing::TempDir;
using namespace belvora::xlsx::testing;

// The damaged-data cases find this cell by its text "<v>1</v>", so they depend on the value.
const std::string kRow = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";

// Opens the workbook and reads every sheet, the way a caller would meet a problem.
void OpenAndReadAll(const std::filesystem::path& path) {
    auto book = Workbook::Open(path);
    for (int i = 1; i <= book->SheetCount(); ++i) {
        // Some problems come out in Open and others only when a sheet is read. Asking for the used
        // range and then for a text in its last row takes the reading through the rows.
        const CellRect used = book->Sheet(i).UsedRange();
        book->Sheet(i).CellText(used.lastRow, used.firstColumn);
    }
}

struct BadInput {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;              // part of the expected message
    // Set where the name belongs to the case, as for the lock file and the .xlsm and .xls files.
    const char* file = "книга.xlsx"; // name of the file given to the engine
};

PartList WithSheet(const std::string& rows) {
    return MinimalPackage(SheetXml(rows));
}

// `levels` nested elements around nothing: "<a><a>...</a></a>".
std::string Nested(const std::string& name, int levels) {
    std::string out;
    // A level takes the name twice and five more characters for the brackets and the slash: 7
    // bytes for "b", so 140,000 levels make 980,000 bytes.
    out.reserve(static_cast<size_t>(levels) * (2 * name.size() + 5));
    for (int i = 0; i < levels; ++i)
        out += "<" + name + ">";
    for (int i = 0; i < levels; ++i)
        out += "</" + name + ">";
    return out;
}

// A package whose sheet shows shared string 0 in A1, with the given string table.
// An OLE compound file (the container of legacy workbooks and of encrypted ones) whose
// directory, in the sector after the header, lists the given streams.
std::string CompoundFile(const std::vector<std::string>& streams) {
    std::string file("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // The header takes 512 bytes. Its field for the first directory sector stays zero, which means
    // the sector right behind the header, where the entries go.
    file.resize(512, '\0');
    file[0x1E] = 9; // 512-byte sectors
    std::vector<std::string> names = {"Root Entry"};
    names.insert(names.end(), streams.begin(), streams.end());
    for (size_t i = 0; i < names.size(); ++i) {
        std::string entry(128, '\0');
        // Names are UTF-16 with the low byte first. The entry is filled with zeros, so an ASCII
        // letter needs its low byte set and nothing more. The name field has 64 bytes, room for 31
        // letters and the terminator.
        for (size_t k = 0; k < names[i].size(); ++k)
            entry[2 * k] = names[i][k];
        // The length is in bytes and counts the terminator: "Workbook" gives 2 * (8 + 1) = 18.
        entry[64] = static_cast<char>(2 * (names[i].size() + 1));
        entry[66] = i == 0 ? 5 : 2; // root storage, then streams
        file += entry;
    }
    // A sector of 512 bytes takes four entries, and the cases have three at the most with the
    // root. The padding fills up that sector and adds empty ones.
    file.resize(4096, '\0');
    return file;
}

void WriteWorkbookWithRows(const std::filesystem::path& path, int rows) {
    auto book = Workbook::CreateNew();
    WriteDrawRows(book->Sheet(1), 1, rows);
    book->SaveAs(path);
}

// Changes the central directory record of the entry `index` of a package written by the
// engine: change(record) edits the 46 fixed bytes and the name.
void EditCentralRecord(const std::filesystem::path& p, size_t index,
                       const std::function<void(std::string&)>& change) {
    std::string bytes = ReadBytes(p);
    // The end record stands behind the parts and the directory, so the last match is taken; the
    // same four bytes inside a part's data would come earlier.
    const size_t end = bytes.rfind("PK\x05\x06");
    auto get = [&](size_t at, int width) {
        uint32_t v = 0;
        // ZIP numbers have their lowest byte first, so the loop starts at the highest byte and
        // shifts it up.
        for (int k = width - 1; k >= 0; --k)
            v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(k)]);
        return v;
    };
    // Offset 16 of the end record says where the directory starts.
    size_t at = get(end + 16, 4);
    // A record is 46 bytes and then the name, the extra field and the comment, whose lengths stand
    // at 28, 30 and 32. For [Content_Types].xml, 19 bytes, with nothing else, the next record
    // starts 65 bytes on.
    for (size_t i = 0; i < index; ++i)
        at += 46 + get(at + 28, 2) + get(at + 30, 2) + get(at + 32, 2);
    // The 46 fixed bytes are handed over, so offsets in change count from the start of the record.
    // The length must stay the same, or the directory would no longer have the size given in the
    // end record.
    std::string record = bytes.substr(at, 46);
    change(record);
    bytes.replace(at, 46, record);
    WriteBytes(p, bytes);
}

// The lowest byte goes first, as ZIP stores it: 0x12345678 becomes 78 56 34 12. The four bytes
// must exist already, as the string is not made longer.
void Put32At(std::string& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes[at + static_cast<size_t>(k)] = static_cast<char>(value >> (8 * k) & 0xFF);
}

// The reverse of Put32At. The cast matters: a negative char would fill the higher bits with ones.
uint32_t Get32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(k)]);
    return v;
}

// Several cases share a reason, so the title in what is the part that tells them apart in a failed
// run.
const BadInput kBadInputs[] = {
    {"text file",
     [](const std::filesystem::path& p) { WriteBytes(p, "№ тиража;Дата\n1;01.01.2020\n"); },
     "не является ZIP-архивом"},
    {"empty file", [](const std::filesystem::path& p) { WriteBytes(p, ""); }, "файл пуст"},
    {"owner lock file of another program",
     [](const std::filesystem::path& p) {
         WriteBytes(p, std::string("\x05user ", 6) + std::string(159, ' '));
     },
     "это файл блокировки, который создаёт другая программа, а не книга", "~$книга.xlsx"},
    {"random bytes named .xlsm",
     [](const std::filesystem::path& p) {
         // A fixed formula gives the same bytes in each run. The first is 13, so the file cannot
         // start with the PK of an archive.
         std::string bytes;
         for (int i = 0; i < 3000; ++i)
             bytes += static_cast<char>((i * 7919 + 13) % 251);
         WriteBytes(p, bytes);
     },
     "файл не является ZIP-архивом", "книга.xlsm"},
    {"encrypted workbook",
     [](const std::filesystem::path& p) {
         // Office stores a password-protected workbook in such a container as these two streams.
         // The signature is the same as that of a legacy workbook, so the stream names have to
         // tell them apart.
         WriteBytes(p, CompoundFile({"EncryptionInfo", "EncryptedPackage"}));
     },
     "книга зашифрована паролем"},
    {"legacy xls with its directory",
     [](const std::filesystem::path& p) { WriteBytes(p, CompoundFile({"Workbook"})); },
     "Excel 97-2003 (.xls)", "книга.xls"},
    {"no content types",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         std::erase_if(parts, [](const auto& part) { return part.first == "[Content_Types].xml"; });
         WriteZip(p, parts);
     },
     "в пакете нет части [Content_Types].xml"},
    {"sheet that is not well-formed",
     [](const std::filesystem::path& p) {
         // The cell is not closed, so </row> is the error. It stands behind the two line breaks
         // put in here, and the count in the message runs from the start of the part, not from the
         // first row.
         std::string sheet = SheetXml("\n<row r=\"1\">\n<c r=\"A1\"><v>1</v></row>");
         WriteZip(p, MinimalPackage(sheet));
     },
     "часть \"xl/worksheets/sheet1.xml\" не является правильным XML (строка 4)"},
    {"workbook part that is not well-formed",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         SetPart(parts, "xl/workbook.xml", "<workbook>\n<sheets>\n</workbook>");
         WriteZip(p, parts);
     },
     "часть \"xl/workbook.xml\" не является правильным XML (строка 3)"},
    {"styles nested 140,000 levels deep",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         // Adds the relationship that leads from the workbook to the styles part, so that the part
         // is read as styles and not just carried along.
         for (auto& [name, content] : parts)
             if (name == "xl/_rels/workbook.xml.rels")
                 content.insert(content.find("</Relationships>"),
                                "<Relationship Id=\"rId8\" Type=\"http://schemas.openxmlformats."
                                "org/officeDocument/2006/relationships/styles\" "
                                "Target=\"styles.xml\"/>");
         SetPart(parts, "xl/styles.xml",
                 "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                 "main\"><cellXfs count=\"1\"><xf>" +
                     Nested("b", 140000) + "</xf></cellXfs></styleSheet>");
         WriteZip(p, parts);
         // Repeated tags deflate to almost nothing: close to a megabyte of XML fits into a file
         // under 8,000 bytes, so the size on disk gives no hint of the depth.
         ASSERT_LT(std::filesystem::file_size(p), 8000u);
     },
     "в части \"xl/styles.xml\" элементы вложены слишком глубоко"},
    {"sheet nested too deep",
     [](const std::filesystem::path& p) {
         // The depth is inside a cell here, so the limit has to hold while rows are being read.
         WriteZip(p, WithSheet("<row r=\"1\"><c r=\"A1\"><is>" + Nested("r", 100000) +
                               "</is></c></row>"));
     },
     "в части \"xl/worksheets/sheet1.xml\" элементы вложены слишком глубоко"},
    {"workbook part nested too deep",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         // The nested elements go in just before the closing tag, so the sheet list in front of
         // them is in order and the depth is the one fault.
         for (auto& [name, content] : parts)
             if (name == "xl/workbook.xml")
                 content.insert(content.find("</workbook>"), Nested("a", 100000));
         WriteZip(p, parts);
     },
     "в части \"xl/workbook.xml\" элементы вложены слишком глубоко"},
    {"shared strings nested too deep",
     [](const std::filesystem::path& p) {
         WriteZip(p, WithSharedStrings("<si><t>a</t>" + Nested("r", 100000) + "</si>"));
     },
     "в части \"xl/sharedStrings.xml\" элементы вложены слишком глубоко"},
    {"legacy xls",
     [](const std::filesystem::path& p) {
         // There is a signature and then zeros, with no directory to read. Without stream names
         // the file is reported as a legacy workbook.
         WriteBytes(p,
                    std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, '\0'));
     },
     "Excel 97-2003 (.xls)"},
    {"truncated zip",
     [](const std::filesystem::path& p) {
         WriteWorkbookWithRows(p, 200);
         std::string bytes = ReadBytes(p);
         // A ZIP archive has its directory at the end, so the first half still begins like an
         // archive but has lost the list of its parts.
         WriteBytes(p, bytes.substr(0, bytes.size() / 2));
     },
     "повреждён"},
    // Other readers take the directory's word for sizes and places; entries that share bytes
    // or a directory that points at another part's header stay refused.
    {"entries that overlap",
     [](const std::filesystem::path& p) {
         WriteZip(p, WithSheet(kRow));
         // Offset 20 of the record is the compressed size. With 40 bytes more the first entry
         // reaches into the one stored behind it.
         EditCentralRecord(p, 0, [](std::string& record) {
             Put32At(record, 20, Get32At(record, 20) + 40); // compressed size
         });
     },
     "занимают одни и те же байты"},
    {"directory pointing at another part's header",
     [](const std::filesystem::path& p) {
         WriteZip(p, WithSheet(kRow));
         uint32_t second = 0;
         // Offset 42 of the record is the place of the part's own header. This call just reads it
         // for entry 1 and puts the record back unchanged; the next one gives that place to entry
         // 0, whose name then differs from the one found there.
         EditCentralRecord(p, 1, [&](std::string& record) { second = Get32At(record, 42); });
         EditCentralRecord(p, 0, [&](std::string& record) { Put32At(record, 42, second); });
     },
     "не совпадает с оглавлением архива"},
    {"damaged sheet data",
     [](const std::filesystem::path& p) {
         // The last argument stores the parts without compression, so the cell's text can be found
         // in the file itself. Three bytes further on, behind "<v>", is the digit.
         WriteZip(p, WithSheet(kRow), true);
         std::string bytes = ReadBytes(p);
         const size_t at = bytes.find("<v>1</v>");
         bytes[at + 3] = '7'; // stored data no longer matches its CRC
         WriteBytes(p, bytes);
     },
     "повреждены"},
    // Deflated sheets are inflated by the engine's own loop, which checks the CRC and the size.
    {"deflated sheet data that does not match its CRC",
     [](const std::filesystem::path& p) {
         // The digit changes before the deflating, so the stream is whole and its length is right;
         // the CRC is the one thing left to tell. Parts without this cell pass through unchanged.
         WriteZipWith(p, WithSheet(kRow), [](const std::string& content) {
             std::string changed = content;
             if (const size_t at = changed.find("<v>1</v>"); at != std::string::npos)
                 changed[at + 3] = '7';
             return DeflateSegment(changed, true);
         });
     },
     "повреждены"},
    {"deflated sheet data cut short",
     [](const std::filesystem::path& p) {
         // Only the part with <sheetData> loses half of its stream; the others stay whole, so the
         // damage is in the sheet alone.
         WriteZipWith(p, WithSheet(kRow), [](const std::string& content) {
             const std::string data = DeflateSegment(content, true);
             return content.find("<sheetData>") != std::string::npos
                        ? data.substr(0, data.size() / 2)
                        : data;
         });
     },
     "повреждены"},
    {"bomb by declared size",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         // This call also creates the file: the open that follows truncates but has no O_CREAT.
         WriteZip(p, parts);
         // Same archive plus an entry that claims 3 GB inflated from a few bytes.
         const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC);
         ZipWriter writer(fd);
         for (const auto& [name, content] : parts) {
             const std::string data = DeflateSegment(content, true);
             writer.Begin({name, 8, Crc32(content), data.size(), content.size(), 0, 33, {}});
             writer.Write(data);
             writer.End();
         }
         const std::string data = DeflateSegment(std::string(1000, ' '), true);
         // The entry holds 1,000 spaces and claims 3,000,000,000 bytes, which still fits the
         // 32-bit size field. Its CRC is left at 0, so the refusal has to rest on the claim and
         // not on a checksum found wrong after inflating.
         writer.Begin({"xl/media/big.bin", 8, 0, data.size(), 3000000000ull, 0, 33, {}});
         writer.Write(data);
         writer.End();
         writer.Finish();
         ::close(fd);
     },
     "ZIP-бомба"},
    {"bomb by content",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         // 64 << 20 is 67,108,864 spaces. The declared size is true here; what stands out is how
         // far the content shrinks.
         SetPart(parts, "xl/drawings/huge.xml", std::string(64u << 20, ' '));
         WriteZip(p, parts);
     },
     "ZIP-бомба"},
    {"DTD in the workbook part",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         // The DTD goes before the root element, where XML allows it. b stands for three times a,
         // a pattern that multiplies with each further level, so the refusal should come before
         // entities are expanded.
         for (auto& [name, content] : parts)
             if (name == "xl/workbook.xml")
                 content.insert(
                     content.find("<workbook"),
                     "<!DOCTYPE workbook [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>");
         WriteZip(p, parts);
     },
     "DTD"},
    {"DTD in a part never parsed",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         // A declaration, a line break and a comment stand before the DOCTYPE, so a look at the
         // first bytes alone would miss it.
         SetPart(
             parts, "xl/drawings/drawing1.xml",
             "<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE x SYSTEM \"file:///etc/passwd\"><x/>");
         WriteZip(p, parts);
     },
     "DTD"},
    {"DTD in the sheet",
     [](const std::filesystem::path& p) {
         std::string sheet = SheetXml(kRow);
         sheet.insert(sheet.find("<worksheet"), "<!DOCTYPE worksheet [<!ENTITY e \"1\">]>");
         WriteZip(p, MinimalPackage(sheet));
     },
     "DTD"},
    {"part name leaving the package",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         // A part name has to be a plain path below the package root. This one climbs out of it;
         // the next three start at the root, use a backslash and leave a segment empty.
         SetPart(parts, "../evil.xml", "<x/>");
         WriteZip(p, parts);
     },
     "недопустимое имя части"},
    {"absolute part name",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         SetPart(parts, "/etc/evil.xml", "<x/>");
         WriteZip(p, parts);
     },
     "недопустимое имя части"},
    {"backslash in part name",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         SetPart(parts, "xl\\evil.xml", "<x/>");
         WriteZip(p, parts);
     },
     "недопустимое имя части"},
    {"empty segment in part name",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         SetPart(parts, "xl//evil.xml", "<x/>");
         WriteZip(p, parts);
     },
     "недопустимое имя части"},
    {"row beyond the sheet",
     [](const std::filesystem::path& p) {
         // A sheet ends at row 1,048,576, which is 2 to the power of 20, so this is the first row
         // too many.
         WriteZip(p, WithSheet("<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>"));
     },
     "выходит за пределы листа"},
    {"column beyond the sheet",
     [](const std::filesystem::path& p) {
         // The last column is XFD, number 16,384. XFE is 24 * 676 + 6 * 26 + 5 = 16,385.
         WriteZip(p, WithSheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"));
     },
     "выходит за пределы листа"},
    {"rows out of order",
     [](const std::filesystem::path& p) { WriteZip(p, WithSheet("<row r=\"5\"/><row r=\"3\"/>")); },
     "не по порядку"},
    {"cells out of order",
     [](const std::filesystem::path& p) {
         WriteZip(p, WithSheet("<row r=\"1\"><c r=\"B1\"/><c r=\"A1\"/></row>"));
     },
     "не по порядку"},
    {"row without a number after the last row of the sheet",
     [](const std::filesystem::path& p) { WriteZip(p, WithSheet("<row r=\"1048576\"/><row/>")); },
     "выходит за пределы листа"},
    {"not a sheet",
     [](const std::filesystem::path& p) {
         // The XML is well-formed and the relationship calls the part a worksheet, so the root
         // element has to be checked.
         WriteZip(p, MinimalPackage("<chartsheet xmlns=\"http://schemas.openxmlformats.org/"
                                    "spreadsheetml/2006/main\"/>"));
     },
     "не является листом"},
    {"no workbook part",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         std::erase_if(parts, [](const auto& part) { return part.first == "xl/workbook.xml"; });
         WriteZip(p, parts);
     },
     "xl/workbook.xml"},
    {"UTF-16 part",
     [](const std::filesystem::path& p) {
         auto parts = WithSheet(kRow);
         // The declaration says UTF-16, but the bytes are single-byte text without a byte-order
         // mark.
         SetPart(parts, "xl/workbook.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-16\"?><workbook/>");
         WriteZip(p, parts);
     },
     "UTF-8"},
};

TEST(PackageSafety, RefusesBadFilesClearlyAndNeverTouchesThem) {
    for (const auto& input : kBadInputs) {
        // A fresh folder for each case gives the count at the end its meaning: one file was put in
        // and one must be left.
        TempDir dir;
        const auto path = dir / input.file;
        input.make(path);
        const std::string before = ReadBytes(path);
        // Both pieces must be in the same message: the path, so the user knows which file is
        // meant, and the reason. An exception of another type fails the expectation too.
        EXPECT_THAT([&] { OpenAndReadAll(path); },
                    ::testing::ThrowsMessage<Error>(::testing::AllOf(
                        ::testing::HasSubstr(path.string()), ::testing::HasSubstr(input.reason))))
            << input.what;
        EXPECT_EQ(ReadBytes(path), before) << input.what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << input.what;
    }
}

TEST(PackageSafety, MissingFileNamesItself) {
    TempDir dir;
    EXPECT_THAT([&] { Workbook::Open(dir / "нет.xlsx"); },
                ::testing::ThrowsMessage<Error>(::testing::HasSubstr("нет.xlsx")));
}

// Runs `body` in a child process (optionally as an unprivileged user); returns its exit code.
int InChild(const std::function<int()>& body, bool dropPrivileges = false) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither goes on with the test run nor runs the exit
    // handlers copied from the parent.
    if (pid == 0) {
        int code = 99;
        try {
            if (dropPrivileges) {
                const passwd* nobody = ::getpwnam("nobody");
                // The group changes first: once the user is dropped, the right to change the group
                // is gone.
                if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 ||
                    ::setuid(nobody->pw_uid) != 0)
                    ::_exit(98);
            }
            code = body();
        } catch (...) {
            code = 97;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PackageSafety, AFileItMayNotReadNamesTheReason) {
    TempDir dir;
    // Lets another user pass through the folder, so that the failure is about the file and not
    // about the way to it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto path = dir / "чужая.xlsx";
    WriteWorkbookWithRows(path, 3);
    const std::string before = ReadBytes(path);
    std::filesystem::permissions(path, std::filesystem::perms::none);
    // The body returns 0 for the right message, 1 for another one and 2 when the file opened. Root
    // can read a file whatever its mode, so under root the child becomes an ordinary user first.
    const int result = InChild(
        [&] {
            try {
                Workbook::Open(path);
                return 2;
            } catch (const Error& e) {
                const std::string message = e.what();
                return message.find(path.string()) != std::string::npos &&
                               message.find("нет прав на чтение файла") != std::string::npos
                           ? 0
                           : 1;
            }
        },
        ::geteuid() == 0);
    EXPECT_EQ(result, 0);
    // The owner needs the right to read again for the comparison.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_EQ(ReadBytes(path), before);
}

// Appends rows and saves; 0 when the save failed with a belvora::Error, 1 when it worked.
int AppendAndSave(const std::filesystem::path& path) {
    auto book = Workbook::Open(path);
    WriteDrawRows(book->Sheet(1), 201, 250);
    try {
        book->Save();
    } catch (const Error&) {
        return 0;
    }
    return 1;
}

class SaveSafety : public ::testing::Test {
protected:
    void SetUp() override {
        WriteWorkbookWithRows(path_, 200);
        before_ = ReadBytes(path_);
    }
    // Checks one promise in three ways: the same bytes, no second entry in the folder, and a
    // workbook that still opens with its 200 rows. The folder and the file must be readable again
    // when this is called.
    void ExpectIntact() {
        EXPECT_EQ(ReadBytes(path_), before_);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << "a temporary file was left behind";
        EXPECT_EQ(Workbook::Open(path_)->Sheet(1).UsedRange().lastRow, 200);
    }
    // Declared before path_, which is built from it.
    TempDir dir_;
    std::filesystem::path path_ = dir_ / "draws.xlsx";
    std::string before_;
};

TEST_F(SaveSafety, ReadOnlyFileIsNotReplaced) {
    // Replacing a file by renaming another over it needs rights on the folder alone, and those are
    // in place here. The file's own mode therefore has to be looked at before it is replaced.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::group_read);
    auto book = Workbook::Open(path_);
    WriteDrawRows(book->Sheet(1), 201, 250);
    EXPECT_THAT([&] { book->Save(); },
                ::testing::ThrowsMessage<Error>(::testing::HasSubstr("только для чтения")));
    ExpectIntact();
}

// Mode 0555 lets the folder be entered and read but takes no new files, so a temporary file cannot
// be made in it. The rights are given back before the checks, and the folder can then be removed
// as well.
TEST_F(SaveSafety, ReadOnlyFolderFailsAndKeepsTheOldFile) {
    ::chmod(dir_.path().c_str(), 0555);
    ::chmod(path_.c_str(), 0644);
    // Root writes into any folder; run the save as an ordinary user then.
    const int code = InChild([&] { return AppendAndSave(path_); }, ::geteuid() == 0);
    ::chmod(dir_.path().c_str(), 0755);
    // In this case the child ended before the save was tried, so there is no result to judge.
    if (code == 98)
        GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(code, 0);
    ExpectIntact();
}

TEST_F(SaveSafety, FullDiskFailsAndKeepsTheOldFile) {
    // A file size limit makes the temporary file's writes fail as a full disk would.
    const int code = InChild([&] {
        // Going over the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored, the write fails with an error that the engine can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Half the size of the present file, so the longer new one has to run into it. The limit
        // is set in the child and does not touch the test process.
        const rlimit limit{static_cast<rlim_t>(before_.size() / 2),
                           static_cast<rlim_t>(before_.size() / 2)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return AppendAndSave(path_);
    });
    EXPECT_EQ(code, 0);
    ExpectIntact();
}

TEST_F(SaveSafety, KillingTheProcessDuringASaveLeavesAWorkbookThatOpens) {
    // Forty times the rows of the fixture, so that a save lasts long enough to be hit. before_
    // does not describe this file, so the checks below go by row numbers.
    WriteWorkbookWithRows(path_, 8000);
    for (int attempt = 0; attempt < 4; ++attempt) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            try {
                auto book = Workbook::Open(path_);
                Worksheet& sheet = book->Sheet(1);
                // Runs until the parent kills the process. A round adds 50 rows and saves once,
                // which is the step the check after the kill relies on.
                for (int round = 0;; ++round) {
                    const int last = sheet.UsedRange().lastRow;
                    WriteDrawRows(sheet, last + 1, last + 50);
                    // Formatting whole columns makes every save rewrite the whole sheet.
                    sheet.SetFontSize(CellRect::Columns(1, 1), 9 + round % 2);
                    // Sent right before the save, so the parent's pause starts at about the same
                    // time as the writing.
                    if (::write(pipeFds[1], "s", 1) != 1)
                        ::_exit(3);
                    book->Save();
                }
            } catch (...) {
            }
            ::_exit(2);
        }
        ::close(pipeFds[1]);
        char ready = 0;
        // The parent has closed its own writing end, so if the child ends early, read returns 0
        // and the test fails instead of waiting for good.
        ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1);
        // Odd attempts wait for a second byte, which comes after the first save is done, so they
        // hit a file that the child has already replaced once. The pauses that follow are 1, 8, 15
        // and 22 ms, so the kills land at different points.
        if (attempt % 2 == 1) {
            ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1); // a later save
        }
        ::usleep(static_cast<useconds_t>(1000 + attempt * 7000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(pipeFds[0]);

        auto book = Workbook::Open(path_);
        const int last = book->Sheet(1).UsedRange().lastRow;
        // The file must come from one whole save, the old or the new: 8,150 rows are right, 8,120
        // would be a mixture. The count can grow over the attempts, as each child goes on with the
        // file that the one before it left.
        EXPECT_EQ((last - 8000) % 50, 0) << last;
        EXPECT_EQ(book->Sheet(1).CellText(last, 1), std::to_string(last));
        EXPECT_EQ(book->Sheet(1).CellText(8000, 1), "8000");
    }
}

TEST_F(SaveSafety, SavingKeepsPermissionsAndLeavesNoTemporaryFiles) {
    ::chmod(path_.c_str(), 0640);
    // The result 1 means that the save worked. The mode was set to 0640 above, so a new file put
    // in place with default rights would show below.
    EXPECT_EQ(AppendAndSave(path_), 1);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(Workbook::Open(path_)->Sheet(1).CellText(250, 1), "250");
}

// A part read as the inflating reaches it, over several steps of reading and with what was used
// given back, holds exactly the stored bytes.
TEST(PackageSafety, StoredBytesReadOnDemandAreTheStoredBytes) {
    TempDir dir;
    const auto path = dir.path() / "noise.xlsx";
    std::string noise(3u << 20, '\0');
    // A fixed seed makes the noise the same in each run, and unsigned arithmetic may wrap freely.
    std::uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // cycle. Noise hardly shrinks, so the stored part stays near 3 MB.
        c = static_cast<char>(state >> 24);
    }
    PartList parts = MinimalPackage(kRow);
    parts.emplace_back("xl/media/noise.bin", noise);
    WriteZip(path, parts);

    const PackageReader reader(path);
    const ZipEntry* entry = reader.Find("xl/media/noise.bin");
    ASSERT_NE(entry, nullptr);
    const std::string raw = reader.ReadRaw(*entry);
    ASSERT_GT(raw.size(), 2u << 20) << "the stored bytes should span several steps";
    const auto stored = reader.StoredOnDemand(*entry);
    // The view has its full length from the start, but its bytes may be looked at only as far as
    // Load has gone.
    ASSERT_EQ(stored->Bytes().size(), raw.size());
    // The second mark is 2,097,155, three bytes past 2 MiB, so the loads do not end on a round
    // boundary.
    const std::size_t first = 100000, second = (2u << 20) + 3;
    stored->Load(first);
    EXPECT_EQ(stored->Bytes().substr(0, first), std::string_view(raw).substr(0, first));
    // The first 100,000 bytes are given back here, so the comparisons that follow start behind
    // them.
    stored->Release(first);
    stored->Load(second);
    EXPECT_EQ(stored->Bytes().substr(first, second - first),
              std::string_view(raw).substr(first, second - first));
    stored->Release(second);
    // Asking for 1,000 bytes more than there are must load up to the end and not fail.
    stored->Load(raw.size() + 1000);
    EXPECT_EQ(stored->Bytes().substr(second), std::string_view(raw).substr(second));
}

// The writer's failures are errors of the system's family, so callers catch one type and show
// the message as it is.
TEST(ZipWriterFailure, WriteErrorsAndBrokenEntriesAreSystemErrorsWithATextToShow) {
    // On Linux this device answers a write with ENOSPC, as a full disk would.
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    {
        ZipWriter writer(full);
        writer.Begin({"a.xml", 0, 0, 3, 3, 0, 33, {}});
        writer.Write("abc");
        writer.End();
        try {
            // The failure is expected here: Write and End stand outside the try block, so three
            // bytes must be able to wait in the writer until Finish sends them out.
            writer.Finish();
            ADD_FAILURE() << "writing to a full device succeeded";
        } catch (const Error& e) {
            // Caught by the common type, as callers do it; the derived one adds the error number.
            const auto* failure = dynamic_cast<const WriteFailure*>(&e);
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->Code(), ENOSPC);
            EXPECT_EQ(std::string(e.what()),
                      std::string("на диске нет свободного места (") + std::strerror(ENOSPC) + ")");
        }
    }
    ::close(full);

    // This device takes whatever is written, so the mistake in the entry is the one thing that can
    // fail.
    const int null = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    ZipWriter writer(null);
    // Ten bytes are announced and five follow; End has to notice the difference.
    writer.Begin({"a.xml", 0, 0, 10, 10, 0, 33, {}});
    writer.Write("short");
    EXPECT_THROW(writer.End(), Error);
    ::close(null);
}

// The inflater that reads a whole part straight through, held against the stream it inflates:
// however its input and output are cut, it yields the bytes and CRC put in; it refuses changed
// data and bytes after the stream's end, also the few that its bit buffer reads ahead; a stream
// cut short, or a segment that is not the last, never ends.
TEST(StreamInflater, YieldsWhatWasDeflatedAndRefusesWhatIsNotOneWholeStream) {
    std::string content;
    for (int row = 1; row <= 6000; ++row)
        content += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) +
                   "\"><v>" + std::to_string(row * 7919 % 1000) + "</v></c></row>";
    // With true the segment closes the deflate stream. With false, used in one case below, it
    // leaves the stream open for a further segment.
    const std::string stream = DeflateSegment(content, true);
    std::string changed = stream;
    // XOR with a value other than zero is sure to change the byte, whatever it was.
    changed[stream.size() / 2] = static_cast<char>(changed[stream.size() / 2] ^ 0x21);

    struct Case {
        const char* what;
        std::string input;
        std::size_t inPiece, outPiece;
        // The two are independent: bytes after the end are refused although the stream has ended,
        // and a stream cut short is not refused but has not ended. A reader therefore has to ask
        // for both.
        bool refused, ended;
    };
    const Case cases[] = {
        {"whole", stream, stream.size(), 1u << 20, false, true},
        {"a byte in at a time", stream, 1, 1000, false, true},
        {"a byte out at a time", stream, 4096, 1, false, true},
        {"one byte after the end", stream + "x", 1u << 20, 1u << 20, true, true},
        {"seven bytes after the end", stream + "1234567", 1u << 20, 1u << 20, true, true},
        {"eight bytes after the end", stream + "12345678", 1u << 20, 1u << 20, true, true},
        {"bytes after the end, in pieces", stream + std::string(20, 'x'), 5, 1000, true, true},
        {"cut short", stream.substr(0, stream.size() - 10), 1u << 20, 1u << 20, false, false},
        {"a segment not the last", DeflateSegment(content, false), 1u << 20, 1u << 20, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamInflater inflater;
        std::string out, buffer(c.outPiece, '\0');
        bool refused = false;
        for (std::string_view rest = c.input; !rest.empty() && !refused;) {
            std::string_view piece = rest.substr(0, c.inPiece);
            // The rest moves on by the whole piece at once, so the loop below has to go on until
            // the piece has given up its output.
            rest.remove_prefix(piece.size());
            // As a reader must: on until the output is not filled.
            for (;;) {
                // No value means refused; a number is the count of bytes put into the buffer, and
                // it may be 0.
                const std::optional<std::size_t> made = inflater.Inflate(piece, buffer);
                refused = !made;
                if (refused)
                    break;
                out.append(buffer, 0, *made);
                // A full buffer may mean that more output is waiting. With a buffer of one byte
                // this takes one call for each byte and a further one that comes back short.
                if (*made < buffer.size())
                    break;
            }
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(inflater.Ended(), c.ended);
        if (!c.refused && c.ended) {
            // Compared as a plain truth value, so a failure does not print hundreds of kilobytes.
            EXPECT_TRUE(out == content);
            EXPECT_EQ(inflater.Produced(), content.size());
            EXPECT_EQ(inflater.Crc(), Crc32(content));
        }
    }
    // A changed byte is refused, or yields other bytes whose CRC the reader compares.
    StreamInflater inflater;
    // One byte more than the content, so that a whole stream would fit in a single call and leave
    // the buffer not quite full.
    std::string out(content.size() + 1, '\0');
    std::string_view input = changed;
    const std::optional<std::size_t> made = inflater.Inflate(input, out);
    EXPECT_TRUE(!made || inflater.Crc() != Crc32(content));
}

} // namespace
} // namespace belvora::xlsx
