// Where a save lands: through symbolic links onto the file they name, with its owner and mode,
// and never over a file that another program saved after the engine opened it.
#include "external_tools.h"
#include "support/errors.h"
#include "temp_dir.h"
#include "workbook/xlsx/texts.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"
#include "xlsx_test_support.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace belvora::xlsx {
namespace {

namespace fs = std::filesystem;
using belvora::testing::HaveOpenpyxl;
using belvora::testing::kPython;
using belvora::testing::RunProgram;
using belvora::testing::TempDir;
using namespace belvora::xlsx::testing;

// Names only, one level deep, with a symbolic link listed under its own name. Sorting is needed
// because directory iteration has no defined order, and the tests compare two listings for
// equality. A temporary file left behind by a save shows up as an extra name.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fills rows 1 to `rows` of a new workbook's first sheet. The workbook object is gone on return,
// so a test that then opens the path works with a separate object, and a call made while a test
// holds its own book plays the part of another program.
void WriteWorkbookWithRows(const fs::path& path, int rows) {
    auto book = Workbook::CreateNew();
    WriteDrawRows(book->Sheet(1), 1, rows);
    book->SaveAs(path);
}

// The values openpyxl reads from the first sheet's last row.
std::string LastRowByOpenpyxl(const fs::path& path) {
    std::string out;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. If the script fails, the caller still compares whatever output was
    // collected.
    EXPECT_EQ(
        RunProgram({kPython, "-c",
                    "import openpyxl, sys\n"
                    "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                    "print(ws.max_row, ws.cell(ws.max_row, 1).value, ws.cell(ws.max_row, 2).value)",
                    path.string()},
                   &out),
        0);
    return out;
}

// One way of reaching the data file through a link. `make` runs once the data folder exists and,
// for an existing workbook, once the file has been written, so it only has to add links.
struct LinkCase {
    const char* what;
    // Makes the path the engine is given for `file` (which is dir/data/draws.xlsx).
    std::function<fs::path(const TempDir&, const fs::path& file)> make;
    bool existing; // false: a new workbook saved through a dangling link
};

const LinkCase kLinkCases[] = {
    {"absolute link",
     [](const TempDir& dir, const fs::path& file) {
         fs::create_symlink(file, dir / "draws.xlsx");
         return dir / "draws.xlsx";
     },
     true},
    {"relative link from another folder",
     [](const TempDir& dir, const fs::path&) {
         fs::create_directory(dir / "desk");
         // A relative target is resolved from the folder that holds the link, not from the working
         // directory: desk/../data/draws.xlsx. The link's own name differs from the file's and
         // isn't ASCII, so a save that mixed up the two names would show in the listing of data.
         fs::create_symlink("../data/draws.xlsx", dir / "desk/Тиражи.xlsx");
         return dir / "desk/Тиражи.xlsx";
     },
     true},
    {"chain of links",
     [](const TempDir& dir, const fs::path& file) {
         fs::create_symlink(file, dir / "second.xlsx");
         // Two hops: first.xlsx names second.xlsx, which names the file. Resolving one hop only
         // would replace second.xlsx and leave the data file with its old rows.
         fs::create_symlink("second.xlsx", dir / "first.xlsx");
         return dir / "first.xlsx";
     },
     true},
    {"dangling link, new workbook",
     [](const TempDir& dir, const fs::path&) {
         // The data folder exists but the file in it doesn't, so the first save has to create it
         // at the far end of the link.
         fs::create_symlink("data/draws.xlsx", dir / "draws.xlsx");
         return dir / "draws.xlsx";
     },
     false},
};

TEST(SaveTarget, SavingThroughALinkReplacesTheFileItNamesAndKeepsTheLink) {
    // Only root may give a file to another user, so ownership is set and checked only then.
    const bool asRoot = ::geteuid() == 0;
    for (const auto& c : kLinkCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directory(dir / "data");
        const fs::path file = dir / "data/draws.xlsx";
        if (c.existing) {
            WriteWorkbookWithRows(file, 200);
            ::chmod(file.c_str(), 0640);
            // Root saving a user's workbook (sudo, a system cron job) must leave it the user's.
            if (asRoot) {
                // User and group differ from each other, so swapping them, or restoring just one,
                // fails the checks below.
                ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
            }
        }
        const fs::path link = c.make(dir, file);
        // Reads the text stored in the link, one hop and unresolved. Taken before saving, so that
        // the link can later be shown to hold exactly the same target.
        const fs::path linkTarget = fs::read_symlink(link);

        if (c.existing) {
            auto book = Workbook::Open(link);
            WriteDrawRows(book->Sheet(1), 201, 250);
            book->Save();
            WriteDrawRows(book->Sheet(1), 251, 260);
            book->Save(); // the second save checks against what the first one wrote
        } else {
            auto book = Workbook::CreateNew();
            WriteDrawRows(book->Sheet(1), 1, 250);
            // After this save the link no longer dangles, and the Save below goes to a file that
            // this same book created.
            book->SaveAs(link);
            WriteDrawRows(book->Sheet(1), 251, 260);
            book->Save();
        }

        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), linkTarget);
        // symlink_status doesn't follow links, so this fails if the save put a link where the data
        // file belongs.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        // Both branches end at row 260: 200 + 50 + 10 for the existing file, 250 + 10 for the new
        // one. A lost second save would give 250.
        EXPECT_EQ(Workbook::Open(file)->Sheet(1).UsedRange().lastRow, 260);
        EXPECT_EQ(Listing(dir / "data"), std::vector<std::string>{"draws.xlsx"});
        if (c.existing) {
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0);
            // The mask drops the file type bits and keeps the permissions with the setuid, setgid
            // and sticky bits.
            EXPECT_EQ(info.st_mode & 07777, 0640u);
            if (asRoot) {
                EXPECT_EQ(info.st_uid, 4321u);
                EXPECT_EQ(info.st_gid, 4322u);
            }
        }
        if (HaveOpenpyxl()) {
            // Python's print puts spaces between the last row number, column 1 (which holds the
            // row number again) and column 2. Columns count from 1 in the sheet but from 0 in
            // DrawRow, hence index 1.
            EXPECT_EQ(LastRowByOpenpyxl(file),
                      "260 260 " + std::get<std::string>(DrawRow(260)[1]) + "\n");
        }
    }
}

// Something done to the file behind the engine's back, after the book has opened it and saved it
// once.
struct Change {
    const char* what;
    std::function<void(const TempDir&, const fs::path& file)> apply;
};

const Change kChanges[] = {
    {"saved by another program (a new file renamed over it)",
     [](const TempDir& dir, const fs::path& file) {
         WriteWorkbookWithRows(dir / "theirs.tmp", 210);
         fs::rename(dir / "theirs.tmp", file);
     }},
    {"rewritten in place",
     [](const TempDir& dir, const fs::path& file) {
         WriteWorkbookWithRows(dir / "theirs.tmp", 205);
         ::usleep(30000); // past the file system clock's tick
         // The bytes are taken and the temporary workbook removed first, so that the folder holds
         // just draws.xlsx again.
         const std::string bytes = ReadBytes(dir / "theirs.tmp");
         fs::remove(dir / "theirs.tmp");
         // "r+" opens the existing file without truncating it, so it stays the same file with new
         // contents, unlike the rename above.
         FILE* out = std::fopen(file.c_str(), "r+");
         std::fwrite(bytes.data(), 1, bytes.size(), out);
         std::fclose(out);
         // Cuts off whatever the older contents had beyond the new length. It has to follow
         // fclose, which flushes the buffered bytes.
         fs::resize_file(file, bytes.size());
     }},
    {"touched",
     [](const TempDir&, const fs::path& file) {
         // The first entry is the access time, left as it is; the second is the modification time.
         // Contents and size stay the same, so the time alone must be enough for a refusal.
         const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
         ::utimensat(AT_FDCWD, file.c_str(), times, 0);
     }},
    {"link pointed at another workbook",
     [](const TempDir& dir, const fs::path& file) {
         WriteWorkbookWithRows(dir / "other.xlsx", 3);
         fs::remove(file);
         // From here on, reading `file` follows the link to the three-row workbook.
         fs::create_symlink("other.xlsx", file);
     }},
};

TEST(SaveTarget, RefusesToSaveOverAWorkbookChangedOnDiskAndLeavesItAlone) {
    for (const auto& change : kChanges) {
        SCOPED_TRACE(change.what);
        TempDir dir;
        const fs::path file = dir / "draws.xlsx";
        WriteWorkbookWithRows(file, 200);
        auto book = Workbook::Open(file);
        WriteDrawRows(book->Sheet(1), 201, 250);
        book->Save(); // the engine's own save does not count as a change
        // These ten rows stay unsaved through both refusals; the copy at the end shows that they
        // weren't lost.
        WriteDrawRows(book->Sheet(1), 251, 260);
        change.apply(dir, file);
        const std::string theirs = ReadBytes(file);
        const auto listing = Listing(dir.path());

        // Both calls use the same book, so the second also checks that one refusal doesn't make
        // the next save go through.
        for (const bool saveAs : {false, true}) {
            try {
                if (saveAs)
                    book->SaveAs(file); // the name it has: a save like any other
                else
                    book->Save();
                ADD_FAILURE() << "saved over the other program's file";
            } catch (const Error& e) {
                const std::string message = e.what();
                EXPECT_NE(message.find(file.string()), std::string::npos) << message;
                EXPECT_NE(message.find(texts::kChangedOnDiskReason), std::string::npos) << message;
            }
            // Compared inside EXPECT_TRUE so that a failure doesn't print two whole workbooks.
            EXPECT_TRUE(ReadBytes(file) == theirs) << "the other program's file changed";
            EXPECT_EQ(Listing(dir.path()), listing);
        }

        // A new name is the user's choice: no check there.
        book->SaveAs(dir / "copy.xlsx");
        EXPECT_EQ(Workbook::Open(dir / "copy.xlsx")->Sheet(1).UsedRange().lastRow, 260);
        EXPECT_TRUE(ReadBytes(file) == theirs) << "the other program's file changed";
    }
}

TEST(SaveTarget, AFileDeletedSinceOpeningIsNotRecreatedBySave) {
    TempDir dir;
    const fs::path file = dir / "draws.xlsx";
    WriteWorkbookWithRows(file, 10);
    auto book = Workbook::Open(file);
    fs::remove(file);
    EXPECT_THROW(book->Save(), Error);
    // Neither the workbook nor a temporary file may appear after the failed save.
    EXPECT_TRUE(Listing(dir.path()).empty());
}

// The file's modification time in nanoseconds.
int64_t ModificationTime(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Widened to 64 bits before multiplying. The aged time of 1000000000 s becomes 10^18 ns, well
    // below the limit of about 9.2 * 10^18.
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Sets a modification time long past, so that any rewrite shows.
void AgeFile(const fs::path& path) {
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The segment index each sheet part carries, as the engine's reader sees it.
std::map<std::string, std::string> SegmentIndexes(const fs::path& path) {
    std::map<std::string, std::string> indexes;
    PackageReader reader(path);
    // The rfind at position 0 is a prefix test, so parts outside the worksheets folder are
    // skipped. The map orders the result by part name.
    for (const auto& entry : reader.Entries())
        if (entry.name.rfind("xl/worksheets/", 0) == 0)
            indexes[entry.name] = entry.segmentIndex;
    return indexes;
}

struct UnchangedCase {
    const char* what;
    // What happens between opening and the save that must not touch the file.
    std::function<void(Workbook&, const fs::path& file)> before;
};

const UnchangedCase kUnchanged[] = {
    {"nothing read",
     [](Workbook&, const fs::path&) {
     }},
    {"the last row read",
     [](Workbook& book, const fs::path&) {
         Worksheet& sheet = book.Sheet(1);
         EXPECT_EQ(sheet.CellText(sheet.UsedRange().lastRow, 1), "300");
     }},
    {"both sheets read",
     [](Workbook& book, const fs::path&) {
         // Sheet 2 is read before sheet 1, each at a row that it has: 100 rows in sheet 2, 300 in
         // sheet 1.
         EXPECT_EQ(book.Sheet(2).CellText(100, 1), "100");
         EXPECT_EQ(book.Sheet(1).CellText(1, 1), "1");
     }},
    // The change went into the file with the first save; the second has nothing to add.
    {"rows appended and saved before",
     [](Workbook& book, const fs::path&) {
         WriteDrawRows(book.Sheet(1), 301, 350);
         book.Save();
     }},
};

TEST(SaveWithoutChanges, LeavesTheFileUntouched) {
    for (const auto& unchanged : kUnchanged) {
        for (const bool saveAs : {false, true}) {
            SCOPED_TRACE(std::string(unchanged.what) + (saveAs ? ", SaveAs its own name" : ""));
            TempDir dir;
            const fs::path file = dir / "draws.xlsx";
            {
                auto book = Workbook::CreateNew();
                WriteDrawRows(book->Sheet(1), 1, 300);
                WriteDrawRows(book->AddSheetAtEnd(), 1, 100);
                book->SaveAs(file);
            }
            // Must come before Open: a modification time that changes after opening counts as
            // another program's change, and the save would be refused.
            AgeFile(file);
            auto book = Workbook::Open(file);
            unchanged.before(*book, file);
            // The baseline is taken after `before` has run, since one case saves real changes
            // there.
            const std::string bytes = ReadBytes(file);
            const int64_t modified = ModificationTime(file);
            const auto listing = Listing(dir.path());
            if (saveAs)
                book->SaveAs(file);
            else
                book->Save();
            EXPECT_TRUE(ReadBytes(file) == bytes) << "the file was rewritten";
            // Equal bytes alone would not reveal a rewrite that produced the same contents; the
            // time does.
            EXPECT_EQ(ModificationTime(file), modified);
            EXPECT_EQ(Listing(dir.path()), listing);

            // A change after that is saved as usual.
            book->Sheet(2).SetValues({101, 1, 101, 1}, {CellValue(7.0)});
            book->Save();
            EXPECT_NE(ModificationTime(file), modified);
            EXPECT_EQ(Workbook::Open(file)->Sheet(2).CellText(101, 1), "7");
        }
    }
}

TEST(SaveWithoutChanges, SheetsNotChangedKeepTheirSegmentIndex) {
    TempDir dir;
    const fs::path file = dir / "draws.xlsx";
    {
        auto book = Workbook::CreateNew();
        WriteDrawRows(book->Sheet(1), 1, 3000);
        WriteDrawRows(book->AddSheetAtEnd(), 1, 3000);
        WriteDrawRows(book->AddSheetAtEnd(), 1, 10);
        book->SaveAs(file);
    }
    const auto before = SegmentIndexes(file);
    ASSERT_EQ(before.size(), 3u);
    for (const auto& [part, index] : before)
        ASSERT_FALSE(index.empty()) << part;

    // Sheet 1 is read, sheet 2 never loaded, sheet 3 changed.
    {
        auto book = Workbook::Open(file);
        EXPECT_EQ(book->Sheet(1).CellText(3000, 1), "3000");
        WriteDrawRows(book->Sheet(3), 11, 20);
        book->Save();
    }
    auto after = SegmentIndexes(file);
    ASSERT_EQ(after.size(), 3u);
    // Walks the parts in name order, which the checks below take as sheet order: two unchanged,
    // then the changed one.
    auto sheet = before.begin();
    // Indexing `after` with a part that is gone yields an empty string, which can't match, as
    // every index in `before` was found non-empty.
    EXPECT_EQ(after[sheet->first], sheet->second) << sheet->first;
    ++sheet;
    EXPECT_EQ(after[sheet->first], sheet->second) << sheet->first;
    ++sheet;
    EXPECT_FALSE(after[sheet->first].empty()) << sheet->first;
    // Together with the check above: the changed sheet must get a new index, neither dropping it
    // nor keeping the one for its old ten rows.
    EXPECT_NE(after[sheet->first], sheet->second) << sheet->first;

    // Every sheet still reads back, by the engine and by openpyxl.
    auto book = Workbook::Open(file);
    EXPECT_EQ(book->Sheet(1).CellText(3000, 2), std::get<std::string>(DrawRow(3000)[1]));
    EXPECT_EQ(book->Sheet(2).UsedRange().lastRow, 3000);
    EXPECT_EQ(book->Sheet(3).CellText(20, 1), "20");
    if (HaveOpenpyxl()) {
        std::string out;
        EXPECT_EQ(RunProgram({kPython, "-c",
                              "import openpyxl, sys\n"
                              "b = openpyxl.load_workbook(sys.argv[1])\n"
                              "print(*[ws.max_row for ws in b.worksheets])",
                              file.string()},
                             &out),
                  0);
        // Sheets 1 and 2 keep their 3000 rows; sheet 3 has grown from 10 to 20.
        EXPECT_EQ(out, "3000 3000 20\n");
    }
}

} // namespace
} // namespace belvora::xlsx
