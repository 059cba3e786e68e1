// File primitives on real folders: result conventions, attributes as Linux has them, times,
// sizes, contents, the naming rules, the searches and the lists.
#include "fileops/file_list.h"
#include "fileops/file_primitives.h"
#include "fileops/search_rec.h"
#include "fileops_testing.h"
#include "support/system_helpers.h"
#include "temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using testing::ModeOf;
using testing::TempDir;
using testing::WriteFile;

TEST(PathNamesTest, TakeFoldersNamesAndExtensionsApart) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* extension;
    };
    // The extension runs from the last dot of the name, dot included, so "c.tar.gz" gives ".gz"
    // and ".hidden" is all extension. A dot in a folder does not count: "/a/b.d/c" has none.
    // Folder and name put together give the path back.
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/", "c.txt", ".txt"},
        {"/a/b/", "/a/b/", "", ""},
        {"/a/b.d/c", "/a/b.d/", "c", ""},
        {"c.tar.gz", "", "c.tar.gz", ".gz"},
        {"/", "/", "", ""},
        {"/a/.hidden", "/a/", ".hidden", ".hidden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFileExt(c.path), c.extension) << c.path;
    }
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    // Each trailing delimiter goes, not just one, but the root keeps its own, since an empty
    // string would no longer mean the root.
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a//"), "/a");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

// The work is done on the text alone: "/a/b" need not exist, ".." removes the word before it and
// "." is dropped. Only a relative name gets the current folder in front. A trailing delimiter
// survives, and an empty name stays empty instead of becoming the current folder.
TEST(FilePrimitivesTest, ExpandFileNameResolvesDotsByName) {
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(ExpandFileNameLong("/a/b/../c/./d"), "/a/c/d");
    EXPECT_EQ(ExpandFileNameLong("x/y"), cwd + "/x/y");
    EXPECT_EQ(ExpandFileNameLong("/a/b/"), "/a/b/");
    EXPECT_EQ(ExpandFileNameLong(""), "");
}

// Three result conventions meet here: the create, remove, move and delete wrappers return true or
// false, GetFileAttrLong returns flags or kNotFound, and SetFileAttrLong returns 0 or an errno
// value. Mixing them up would turn a success of 0 into a failure.
TEST(FilePrimitivesTest, WrappersReportSuccessFailureAndAttributes) {
    TempDir dir;
    const std::string folder = (dir / "f").string();
    EXPECT_TRUE(CreateDirLong(folder));
    EXPECT_FALSE(CreateDirLong(folder));
    EXPECT_FALSE(CreateDirLong((dir / "missing/f").string())); // parents are not created
    WriteFile(dir / "f/file.txt", "x");
    EXPECT_FALSE(RemoveDirLong(folder)); // not empty
    EXPECT_EQ(GetFileAttrLong(folder), file_attr::kDirectory);
    // An ordinary file has no flags at all, so 0 is a valid answer and a missing file needs its
    // own value, kNotFound.
    EXPECT_EQ(GetFileAttrLong((dir / "f/file.txt").string()), 0);
    EXPECT_EQ(GetFileAttrLong((dir / "nothing").string()), file_attr::kNotFound);
    // Hidden comes from the leading dot of the name; nothing is stored for it.
    WriteFile(dir / ".dot", "x");
    EXPECT_EQ(GetFileAttrLong((dir / ".dot").string()), file_attr::kHidden);

    const std::string file = (dir / "f/file.txt").string();
    // Sets the mode outright so that the checks below do not depend on the umask of the test run.
    fs::permissions(file, fs::perms(0664));
    EXPECT_EQ(SetFileAttrLong(file, file_attr::kReadOnly), 0);
    EXPECT_EQ(ModeOf(file), 0464u); // only the owner's write bit is the read-only flag
    EXPECT_EQ(GetFileAttrLong(file), file_attr::kReadOnly);
    // Flags without kReadOnly give the owner's write bit back: 0464 becomes 0664. The call
    // succeeds although kHidden has no mode bit to change.
    EXPECT_EQ(SetFileAttrLong(file, file_attr::kHidden), 0);
    EXPECT_EQ(ModeOf(file), 0664u);
    EXPECT_EQ(SetFileAttrLong((dir / "nothing").string(), 0), ENOENT);
    // Folders keep their permissions: read-only would bar new entries here.
    EXPECT_EQ(SetFileAttrLong(folder, file_attr::kReadOnly | file_attr::kDirectory), 0);
    // Only the owner's write bit is compared, as the folder's other bits depend on the umask.
    EXPECT_EQ(ModeOf(folder) & 0200u, 0200u);

    EXPECT_TRUE(MoveFileLong(file, (dir / "moved").string()));
    // The source went away with the move above, so a second move has nothing to rename.
    EXPECT_FALSE(MoveFileLong(file, (dir / "again").string()));
    EXPECT_TRUE(DeleteFileLong((dir / "moved").string()));
    EXPECT_FALSE(DeleteFileLong((dir / "moved").string()));
    // This succeeds where the earlier attempt failed, because the only file in the folder has been
    // moved out.
    EXPECT_TRUE(RemoveDirLong(folder));
}

// A refused mode must give -1 with EINVAL even though the file exists and could be opened, so the
// errno value is what tells a bad mode from a failed open.
TEST(FilePrimitivesTest, OpenModesAreCheckedBeforeAnySystemCall) {
    TempDir dir;
    WriteFile(dir / "a", "abc");
    const std::string path = (dir / "a").string();
    for (std::uint8_t bad : {std::uint8_t{3}, std::uint8_t{0x50}, std::uint8_t{0xF2}}) {
        // Cleared on each round, or the EINVAL of the round before would satisfy the check.
        errno = 0;
        EXPECT_EQ(FileOpenLong(path, bad), -1) << int(bad);
        EXPECT_EQ(errno, EINVAL);
    }
    for (std::uint8_t good :
         {std::uint8_t{0}, std::uint8_t{0x20}, std::uint8_t{1}, std::uint8_t{0x42}}) {
        const int fd = FileOpenLong(path, good);
        EXPECT_GE(fd, 0) << int(good);
        ::close(fd);
    }
    EXPECT_EQ(FileOpenLong((dir / "none").string(), 0), -1);
    // The file already holds "abc", so a size of 0 afterwards proves that creating over an
    // existing file empties it.
    const int created = FileCreateLong(path);
    ASSERT_GE(created, 0);
    EXPECT_EQ(GetFileSize64(created, false), 0); // truncated
    ::close(created);
}

// FileExistsLong and DirectoryExistsLong exclude each other: each says no to the other's kind.
// FileExistsLong also takes a mask in the last part of the path.
TEST(FilePrimitivesTest, ExistenceOfFilesFoldersAndMasks) {
    TempDir dir;
    WriteFile(dir / "data/only.txt", "x");
    fs::create_directories(dir / "data/sub/empty");
    const std::string data = (dir / "data").string();
    EXPECT_TRUE(FileExistsLong(data + "/only.txt"));
    EXPECT_FALSE(FileExistsLong(data));           // a folder is no file
    EXPECT_TRUE(FileExistsLong(data + "/*.txt")); // the first entry found is a file
    EXPECT_FALSE(FileExistsLong(data + "/*.log"));
    EXPECT_TRUE(DirectoryExistsLong(data));
    EXPECT_FALSE(DirectoryExistsLong(data + "/only.txt"));
    EXPECT_TRUE(IsDirectoryPath(data));
    // A trailing delimiter is enough to count as a folder, even when nothing of that name exists
    // yet.
    EXPECT_TRUE(IsDirectoryPath(data + "/not-yet/"));
    EXPECT_FALSE(IsDirectoryPath(data + "/only.txt"));
    EXPECT_FALSE(IsDirectoryEmpty(data + "/sub")); // holds an empty folder
    EXPECT_TRUE(IsDirectoryEmpty(data + "/sub/empty"));
    // A missing folder counts as empty, so a true result does not prove that the folder is there.
    EXPECT_TRUE(IsDirectoryEmpty(data + "/missing"));
    EXPECT_NE(FileAgeLong(data + "/only.txt"), -1);
    EXPECT_EQ(FileAgeLong(data), -1);
    // Dated 1970: no DOS time, but a file.
    WriteFile(dir / "old.txt", "x");
    // DOS times begin in 1980, so this date has no DOS form and FileAgeLong gives -1, the same
    // value as for a folder. Existence must therefore be asked of FileExistsLong.
    SetFileTimesByName((dir / "old.txt").string(), 0, FileTimeFromUnix(0, 0));
    EXPECT_EQ(FileAgeLong((dir / "old.txt").string()), -1);
    EXPECT_TRUE(FileExistsLong((dir / "old.txt").string()));
}

// One call makes A, then B, then C, with or without a trailing delimiter. Folders that are already
// there count as success, which lets the call be repeated.
TEST(FilePrimitivesTest, ForceDirectoriesCreatesParentsFirst) {
    TempDir dir;
    const std::string deep = (dir / "A/B/C/").string();
    EXPECT_TRUE(ForceDirectoriesLong(deep));
    EXPECT_TRUE(fs::is_directory(dir / "A/B/C"));
    EXPECT_TRUE(ForceDirectoriesLong(deep)); // exists
    EXPECT_TRUE(ForceDirectoriesLong("/"));
    WriteFile(dir / "file", "x");
    // The parent is an ordinary file, so no folder can be made below it and the result is false.
    // An empty name is treated differently and throws.
    EXPECT_FALSE(ForceDirectoriesLong((dir / "file/sub").string()));
    EXPECT_THROW(ForceDirectoriesLong(""), EQfoError);
}

TEST(FilePrimitivesTest, OverlongPathsFailAndAreNeverShortened) {
    TempDir dir;
    // Linux allows 255 bytes in one name. The name of 300 must be refused, and the same name cut
    // to 255 is what a silent shortening would have left on the disk.
    const std::string tooLong = (dir / std::string(300, 'n')).string();
    const std::string cut = (dir / std::string(255, 'n')).string();
    // Cleared first so that ENAMETOOLONG can only come from the call below.
    errno = 0;
    EXPECT_FALSE(CreateDirLong(tooLong));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(FileCreateLong(tooLong), -1);
    EXPECT_FALSE(FileExistsLong(tooLong));
    EXPECT_FALSE(fs::exists(cut));
    // A long path made of allowed names works as any other.
    std::string deep = dir.path().string();
    // Twenty levels of a delimiter and 40 letters add 820 characters to the temporary folder's
    // path, while each single name stays far below the limit.
    for (int i = 0; i < 20; ++i)
        deep += "/" + std::string(40, static_cast<char>('a' + i));
    EXPECT_GT(deep.size(), 800u);
    EXPECT_TRUE(ForceDirectoriesLong(deep));
    EXPECT_TRUE(DirectoryExistsLong(deep));
}

TEST(FilePrimitivesTest, TimesAndSizes) {
    TempDir dir;
    const std::string a = (dir / "a").string();
    WriteFile(a, std::string(5000, 'x'));
    FileTime created = 0, written = 0;
    GetFileTimes(a, created, written);
    EXPECT_GT(written, FileTimeFromUnix(1600000000, 0));
    EXPECT_GT(created, 0);

    // A FileTime counts steps of 100 nanoseconds, so 123456700 ns are exactly 1234567 steps. A
    // fraction that is no multiple of 100 could not come back equal.
    const FileTime set = FileTimeFromUnix(1700000000, 123456700);
    // The zero stands for the creation time and the last argument for the write time. The result
    // is 0 or an errno value, as the missing file below shows.
    EXPECT_EQ(SetFileTimesByName(a, 0, set), 0);
    FileTime back = 0;
    GetFileWriteTime(a, back);
    EXPECT_EQ(back, set);
    EXPECT_EQ(SetFileTimesByName((dir / "none").string(), 0, set), ENOENT);

    try {
        GetFileWriteTime((dir / "none").string(), back);
        // Without this line the test would pass if nothing were thrown at all.
        ADD_FAILURE() << "no exception";
    } catch (const ESystemError& error) {
        EXPECT_EQ(error.Code(), ENOENT);
        EXPECT_EQ(std::string(error.what()), SysErrorText(ENOENT, true));
    }

    struct Case {
        FileTime a, b;
        int result;
    };
    const FileTime second = 10000000;
    // The first pair differs by one step less than half a second: .1234567 against .6234566 of the
    // same second, so they are equal. A full second apart gives -1 or 1, depending on which side
    // is older.
    for (const Case c : {Case{set, set + second / 2 - 1, 0}, Case{set, set + second, -1},
                         Case{set + second, set, 1}}) {
        EXPECT_EQ(CompareFileTimesToSecond(c.a, c.b), c.result);
    }

    // The flag chooses how failure is told: false returns -1, true throws ESystemError. The
    // descriptor form keeps the same rule for an invalid descriptor.
    EXPECT_EQ(GetFileSizeByName(a, false), 5000);
    EXPECT_EQ(GetFileSizeByName((dir / "none").string(), false), -1);
    EXPECT_THROW(GetFileSizeByName((dir / "none").string(), true), ESystemError);
    EXPECT_EQ(GetFileSize64(-1, false), -1);
    EXPECT_THROW(GetFileSize64(-1, true), ESystemError);
}

// SameFiles compares what two files hold, with the write times only when the last argument is
// true. SameFile asks whether two names lead to one file.
TEST(FilePrimitivesTest, SameFilesComparesExistenceSizeContentAndTimes) {
    TempDir dir;
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    WriteFile(a, "content one");
    WriteFile(b, "content one");
    const FileTime t = FileTimeFromUnix(1700000000, 0);
    SetFileTimesByName(a, 0, t);
    SetFileTimesByName(b, 0, t + 5000000); // half a second later: the same second
    EXPECT_TRUE(SameFiles(a, b, true));
    // Two seconds apart now, so only the comparison that includes times sees a difference.
    SetFileTimesByName(b, 0, t + 20000000);
    EXPECT_TRUE(SameFiles(a, b, false));
    EXPECT_FALSE(SameFiles(a, b, true));
    // Both texts are 11 bytes long, so the sizes agree and only reading the bytes can tell the
    // files apart.
    WriteFile(b, "content two"); // same size, other bytes
    EXPECT_FALSE(SameFiles(a, b, false));
    EXPECT_FALSE(SameFiles(a, (dir / "none").string(), false));

    EXPECT_TRUE(SameFile(a, (dir / "./a").string()));
    // A hard link shares no text with the first name, so this can only be true if the files
    // themselves are compared. Files a and b are different files whatever they hold.
    fs::create_hard_link(a, dir / "hard");
    EXPECT_TRUE(SameFile(a, (dir / "hard").string()));
    EXPECT_FALSE(SameFile(a, b));
    // Neither file exists and nor does the folder x, so the answer has to come from the expanded
    // names.
    EXPECT_TRUE(SameFile((dir / "x/../none").string(), (dir / "none").string()));
}

TEST(FilePrimitivesTest, BackupNamesAreFreeAndAlwaysFound) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<const char*> existing;
        const char* backup;
    };
    // The tilde goes right after the last dot, or after an added dot when there is no extension.
    // Each name that is taken adds one more tilde: with "prog.~exe" and "prog.~~exe" present the
    // result is "prog.~~~exe".
    const Case cases[] = {
        {"prog.exe", {}, "prog.~exe"},
        {"prog.exe", {"prog.~exe"}, "prog.~~exe"},
        {"prog.exe", {"prog.~exe", "prog.~~exe"}, "prog.~~~exe"},
        {"prog", {}, "prog.~"},
        {"prog", {"prog.~"}, "prog.~~"},
        {"lib.so.1", {}, "lib.so.~1"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, because files left by an earlier case would count as taken
        // names.
        TempDir each;
        WriteFile(each / c.name, "x");
        for (const char* name : c.existing)
            WriteFile(each / name, "x");
        EXPECT_EQ(BackupFileName((each / c.name).string()), (each / c.backup).string()) << c.name;
    }
    // Spaces around the path are trimmed and ".tmp" is added to the whole name; the old extension
    // stays.
    EXPECT_EQ(TempFileName(" /a/b.exe "), "/a/b.exe.tmp");
    // A missing file is no error here, unlike with DeleteFileLong, which returns false.
    DeleteFileIfExists((dir / "none").string());
    WriteFile(dir / "gone", "x");
    DeleteFileIfExists((dir / "gone").string());
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(FilePrimitivesTest, ResolveTargetNameTakesFoldersAndFileNames) {
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "b.dat");
    WriteFile(dir / "prog", "x");
    const std::string base = dir.path().string();
    struct Case {
        std::string target;
        std::string expected;
    };
    // The source's name is added when the target ends in a delimiter, is an existing folder, or
    // has no extension and is not an existing file. Thus "/out/b.dat" is taken as a file name,
    // while "/b.dat" is a folder on disk and gets "a.txt" added. A blank target comes back
    // unchanged.
    const Case cases[] = {
        {base + "/out", base + "/out/a.txt"},
        {base + "/missing", base + "/missing/a.txt"},
        {base + "/out/", base + "/out/a.txt"},
        {base + "/out/b.dat", base + "/out/b.dat"},
        {base + "/b.dat", base + "/b.dat/a.txt"}, // a folder of that name exists
        {base + "/prog", base + "/prog"},         // an existing file without an extension
        {"  ", "  "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveTargetName("/src/a.txt", c.target), c.expected) << c.target;
}

TEST(FilePrimitivesTest, AbbreviatePathsShortensWordsSharedWithTheSource) {
    struct Case {
        const char* source;
        const char* target;
        const char* shown;
    };
    // N counts the words of the target. In the first case N is 4 and three words are shared, but
    // only two may be replaced, so "home" stays readable. "/home/u/" has two words, so none may be
    // replaced.
    const Case cases[] = {
        {"/home/u/work/src/", "/home/u/work/dst/", "/home/.../.../dst/"}, // at most N - 2 words
        {"/home/u/src/", "/home/u/dst/sub/", "/.../.../dst/sub/"},
        {"/srv/a/", "/opt/b/", "/opt/b/"},
        {"/home/u/a/", "/home/u/", "/home/u/"},
        {"/x/U/", "/home/u/d/", "/home/u/d/"}, // names compare exactly
    };
    for (const auto& c : cases) {
        std::string source, target;
        AbbreviatePaths(c.source, c.target, source, target);
        // The source is shown in full; only the target is shortened against it.
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(target, c.shown) << c.target;
    }
}

TEST(SearchRecTest, MasksFollowWindowsWildcardsAndLinuxCase) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    // "*.*" also takes names without a dot, as on Windows, while letters must agree in case, as on
    // Linux. A question mark needs exactly one character, so "a?" refuses "a". The mask must cover
    // the whole name, so "*.txt" refuses "x.txt.bak".
    const Case cases[] = {
        {"a.txt", "*.*", true},
        {"README", "*.*", true},
        {"a.txt", "*.txt", true},
        {"a.TXT", "*.txt", false},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"abc.txt", "a*c.t?t", true},
        {"x.txt.bak", "*.txt", false},
        {"", "*", true},
        {"a*b", "a*b", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " " << c.mask;
}

// Collects the names of a whole search. Any non-zero code ends the loop, so a search that fails at
// once gives an empty list, just like one without matches.
std::vector<std::string> Search(const std::string& path, std::int32_t attr) {
    std::vector<std::string> names;
    TwSearchRec rec;
    SearchCloser closer(rec);
    for (int code = FindFirstLong(path, attr, rec); code == 0; code = FindNextLong(rec))
        names.push_back(rec.Name);
    // Folder entries arrive in no fixed order, so they are sorted to be compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// The attributes do not select, they add: plain files are found with 0, and kHidden or kDirectory
// lets in entries that are otherwise left out.
TEST(SearchRecTest, FindSkipsWhatTheAttributesExclude) {
    TempDir dir;
    WriteFile(dir / "a.txt", "12345");
    WriteFile(dir / ".hidden.txt", "x");
    fs::create_directories(dir / "sub.txt");
    // The link points back to the folder that holds it, so a caller that followed it as a folder
    // would go round without end.
    fs::create_directory_symlink(dir.path(), dir / "loop.txt");
    const std::string mask = (dir / "*.txt").string();
    EXPECT_EQ(Search(mask, 0), (std::vector<std::string>{"a.txt", "loop.txt"}));
    EXPECT_EQ(Search(mask, file_attr::kHidden),
              (std::vector<std::string>{".hidden.txt", "a.txt", "loop.txt"}));
    EXPECT_EQ(Search(mask, file_attr::kDirectory),
              (std::vector<std::string>{"a.txt", "loop.txt", "sub.txt"}));
    // The names "." and ".." are returned as well, so a caller that walks down into folders has to
    // skip them.
    EXPECT_EQ(Search((dir / "*").string(), file_attr::kAnyFile),
              (std::vector<std::string>{".", "..", ".hidden.txt", "a.txt", "loop.txt", "sub.txt"}));

    TwSearchRec rec;
    SearchCloser closer(rec);
    ASSERT_EQ(FindFirstLong((dir / "a.txt").string(), 0, rec), 0);
    EXPECT_EQ(rec.Size, 5);
    EXPECT_NE(rec.Time, 0);
    // A path without wildcards matches just one entry; the next step reports ENOENT, the ordinary
    // end of a search.
    EXPECT_EQ(FindNextLong(rec), ENOENT);
    // A link to a folder is an entry of its own, never a folder to enter.
    ASSERT_EQ(FindFirstLong((dir / "loop.txt").string(), file_attr::kAnyFile, rec), 0);
    EXPECT_EQ(rec.Attr & file_attr::kDirectory, 0);
    EXPECT_TRUE(rec.FindData.IsLink);
    EXPECT_EQ(FindFirstLong((dir / "none/*").string(), 0, rec), ENOENT);
    EXPECT_EQ(rec.FindHandle, nullptr);
    // The failed search left no handle, so both calls close a record that is not open and must do
    // nothing.
    FindCloseLong(rec);
    FindCloseLong(rec);
}

// The list keeps the order of adding and drops a name it already holds. The five calls give
// File.txt 0, file.txt 1, Ж 2 and ж 3.
TEST(FileListTest, NamesAreExactAndUnique) {
    TQFileList list;
    list.Add("/a/File.txt", 1);
    list.Add("/a/file.txt", 1); // Linux names differ by case
    list.Add("/a/File.txt", 1);
    list.Add("/a/Ж", 1);
    list.Add("/a/ж", 1);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.IndexOf("/a/file.txt"), 1);
    EXPECT_EQ(list.IndexOf("/a/FILE.TXT"), -1);

    // Recognisable values, to show that an index out of range leaves the caller's item as it was.
    TQFileItem item{7, "untouched"};
    list.GetItem(9, item);
    list.GetItem(-1, item);
    EXPECT_EQ(item.Name, "untouched");
    list.GetItem(2, item);
    EXPECT_EQ(item.Name, "/a/Ж");
    EXPECT_EQ(item.IsFile, 1);
    // Deleting moves the later items down by one, so file.txt becomes 0 and ж becomes 2. Index 10
    // does not exist and is ignored.
    list.Delete(0);
    list.Delete(10);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(0).Name, "/a/file.txt");
    list.Add("/a/File.txt", 0); // deleted, so it may come again
    EXPECT_EQ(list.IndexOf("/a/File.txt"), 3);
    list.Clear();
    // This name was in the list before Clear. It is accepted only if Clear also forgets the names
    // used to find duplicates.
    list.Add("/a/ж", 1);
    EXPECT_EQ(list.Count(), 1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(FileListTest, CommonRootIsTheDeepestSharedFolder) {
    struct Case {
        std::vector<std::string> names;
        std::string root;
    };
    // The root ends at a delimiter: "/A/B/" and "/A/BC/" share the characters "/A/B", but the
    // shared folder is "/A/". A name that ends in a delimiter is itself a folder and can be the
    // root. An empty list gives an empty root.
    const Case cases[] = {
        {{"/A/B/x.txt", "/A/C/y.txt"}, "/A/"},
        {{"/A/B/x.txt", "/A/B/y.txt"}, "/A/B/"},
        {{"/A/B/x.txt", "/A/BC/y.txt"}, "/A/"},
        {{"/A/B/", "/A/B/y.txt"}, "/A/B/"},
        {{"/A/x", "/Z/y"}, "/"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        TQFileList list;
        for (const auto& name : c.names)
            list.Add(name, 1);
        EXPECT_EQ(list.GetCommonRoot(), c.root);
    }
}

// Only the source decides what is a duplicate, compared with case. The second target for "/s/a" is
// dropped, and "/s/A" is a source of its own.
TEST(FileListTest, AddCopiedKeepsTheFirstPairOfASource) {
    CopyList list;
    AddCopied(list, "/s/a", "/t/a");
    AddCopied(list, "/s/a", "/t/other");
    AddCopied(list, "/s/A", "/t/A");
    ASSERT_EQ(list.Items.size(), 2u);
    EXPECT_EQ(list.Items[0].Target, "/t/a");
    EXPECT_EQ(list.Items[1].Source, "/s/A");
}

} // namespace
} // namespace belvora
