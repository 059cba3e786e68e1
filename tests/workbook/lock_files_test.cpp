// Lock files of LibreOffice and Office beside a workbook tell that another program has it open.
#include "support/errors.h"
#include "temp_dir.h"
#include "workbook/lock_files.h"

#include <cstdio>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct NameCase {
    const char* workbook;
    std::vector<std::string> locks;
};

const NameCase kNameCases[] = {
    {"draws.xlsx", {".~lock.draws.xlsx#", "~$draws.xlsx"}},
    {"Тираж.xlsx", {".~lock.Тираж.xlsx#", "~$Тираж.xlsx"}},
    {"abcdef.xlsm", {".~lock.abcdef.xlsm#", "~$abcdef.xlsm"}},
    // From a stem of seven characters Office overwrites the name's start.
    {"7x49abc.xlsx", {".~lock.7x49abc.xlsx#", "~$7x49abc.xlsx", "~$x49abc.xlsx"}},
    {"LongFileName.xlsx",
     {".~lock.LongFileName.xlsx#", "~$LongFileName.xlsx", "~$ngFileName.xlsx"}},
    // Characters, not bytes: a Cyrillic letter is two bytes.
    {"Тиражи 7x49.xlsx", {".~lock.Тиражи 7x49.xlsx#", "~$Тиражи 7x49.xlsx", "~$ражи 7x49.xlsx"}},
    {"no_extension_at_all",
     {".~lock.no_extension_at_all#", "~$no_extension_at_all", "~$_extension_at_all"}},
    {"", {}},
};

TEST(LockFiles, NamesOfLibreOfficeAndOfficeLockFiles) {
    for (const auto& c : kNameCases)
        EXPECT_EQ(LockFileNames(c.workbook), c.locks) << c.workbook;
}

TEST(LockFiles, FindsALockFileBesideTheWorkbookOrItsLinkTarget) {
    struct Case {
        const char* what;
        const char* lock;     // made in the workbook's folder; empty for none
        const char* expected; // the lock found; empty for none
        bool throughLink;     // the workbook is opened through a link from another folder
    };
    const Case cases[] = {
        {"nothing beside it", "", "", false},
        {"LibreOffice", ".~lock.Тиражи 7x49.xlsx#", ".~lock.Тиражи 7x49.xlsx#", false},
        {"Office, whole name", "~$Тиражи 7x49.xlsx", "~$Тиражи 7x49.xlsx", false},
        {"Office, shortened name", "~$ражи 7x49.xlsx", "~$ражи 7x49.xlsx", false},
        {"another workbook's lock", ".~lock.Тиражи 5x36.xlsx#", "", false},
        {"our own temporary file", ".Тиражи 7x49.xlsx.a1B2c3", "", false},
        {"lock beside the link's target", ".~lock.Тиражи 7x49.xlsx#", ".~lock.Тиражи 7x49.xlsx#",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directory(dir / "books");
        const fs::path book = dir / "books/Тиражи 7x49.xlsx";
        {
            std::FILE* file = std::fopen(book.c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fclose(file);
        }
        if (*c.lock != '\0') {
            std::FILE* file = std::fopen((dir / "books" / c.lock).c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fclose(file);
        }
        fs::path given = book;
        if (c.throughLink) {
            fs::create_symlink("books/Тиражи 7x49.xlsx", dir / "draws.xlsx");
            given = dir / "draws.xlsx";
        }
        const auto found = FindLockFile(given);
        if (*c.expected == '\0') {
            EXPECT_FALSE(found) << *found;
            EXPECT_NO_THROW(CheckNotOpenElsewhere(given));
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, dir / "books" / c.expected);
            EXPECT_THAT([&] { CheckNotOpenElsewhere(given); },
                        ::testing::ThrowsMessage<Error>(
                            ::testing::AllOf(::testing::HasSubstr("открыта в другой программе"),
                                             ::testing::HasSubstr(given.string()),
                                             ::testing::HasSubstr(c.expected))));
        }
    }
}

TEST(LockFiles, AWorkbookNotYetWrittenHasNoLock) {
    TempDir dir;
    EXPECT_FALSE(FindLockFile(dir / "new.xlsx"));
    EXPECT_FALSE(FindLockFile(dir / "no/such/folder/new.xlsx"));
}

} // namespace
} // namespace belvora
