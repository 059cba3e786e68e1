// Replacing files on a real disk: links stay links, mode and owner stay, failures leave the old
// file and no temporary file, and a file another program replaced is not overwritten.
#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/ini_file.h"
#include "temp_dir.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every entry of a folder, hidden ones included, so that a left temporary file shows.
std::vector<std::string> Listing(const fs::path& folder) {
    // Folder iteration gives names in no fixed order and skips "." and "..", so an empty folder
    // yields an empty vector.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted so that tests can compare the result with a literal list, whatever order the file
    // system returns.
    std::sort(names.begin(), names.end());
    return names;
}

// One way to reach the target. The test makes `data/` and, where asked, the old file before it
// calls `make`, so a case has to add just its links.
struct LinkCase {
    const char* what;
    // Makes the path the caller writes to, beside or leading to `file`; returns it.
    std::function<fs::path(const TempDir&, const fs::path& file)> make;
    bool fileExists; // a dangling link's target is created by the write
};

// Each case runs in a fresh temporary folder, so several can use the name `link.txt`. In the end
// they all lead to `data/file.txt`, which lets one set of checks serve the whole table.
const LinkCase kLinkCases[] = {
    {"plain file", [](const TempDir&, const fs::path& file) { return file; }, true},
    {"absolute link",
     [](const TempDir& dir, const fs::path& file) {
         fs::create_symlink(file, dir / "link.txt");
         return dir / "link.txt";
     },
     true},
    {"relative link into another folder",
     [](const TempDir& dir, const fs::path&) {
         fs::create_directory(dir / "links");
         // A relative target counts from the folder that holds the link: `links/` plus
         // `../data/file.txt` gives `data/file.txt`. Resolving it from the working directory would
         // miss the file.
         fs::create_symlink("../data/file.txt", dir / "links/link.txt");
         return dir / "links/link.txt";
     },
     true},
    {"chain of links",
     [](const TempDir& dir, const fs::path& file) {
         // The second hop is absolute and the first relative, so following the chain has to handle
         // both kinds in one walk. Following a single hop would replace `second.txt` instead of
         // the file.
         fs::create_symlink(file, dir / "second.txt");
         fs::create_symlink("second.txt", dir / "first.txt");
         return dir / "first.txt";
     },
     true},
    {"dangling link",
     [](const TempDir& dir, const fs::path&) {
         // The folder `data` exists but the file does not, so the link can be resolved and the
         // write has to create the file at its far end.
         fs::create_symlink("data/file.txt", dir / "link.txt");
         return dir / "link.txt";
     },
     false},
};

// The write may replace the file at the end of the links but not the links. Renaming a new file
// over the path as given would turn the link into a plain file.
TEST(AtomicFile, WritingThroughALinkReplacesItsTargetAndKeepsTheLink) {
    for (const auto& c : kLinkCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directory(dir / "data");
        const fs::path file = dir / "data/file.txt";
        if (c.fileExists)
            WriteFileAtomically(file, "old");
        const fs::path written = c.make(dir, file);
        // Asks about the path itself without following it; the answer is compared again after the
        // write.
        const bool isLink = fs::is_symlink(written);
        // Reading the target of something that is not a link throws, so the plain file gets an
        // empty path here.
        const fs::path linkTarget = isLink ? fs::read_symlink(written) : fs::path();

        WriteFileAtomically(written, "new content");

        EXPECT_EQ(fs::is_symlink(written), isLink);
        if (isLink) {
            EXPECT_EQ(fs::read_symlink(written), linkTarget);
        }
        // `symlink_status` does not follow links, so a link that had taken the file's place would
        // fail here, while `status` would report the file behind it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(ReadWholeFile(file), "new content");
        // The temporary file belongs beside the real target, so this is the folder where a
        // leftover would show.
        EXPECT_EQ(Listing(dir / "data"), std::vector<std::string>{"file.txt"});
    }
}

// The same rule seen through `IniFile::Save`: settings loaded and saved through a link land in the
// file it points to.
TEST(AtomicFile, IniFileSavedThroughALinkKeepsTheLink) {
    TempDir dir;
    WriteFileAtomically(dir / "real.ini", "[Old]\nkey=1\n");
    fs::create_symlink("real.ini", dir / "belvora-loader.ini");
    IniFile ini = IniFile::Load(dir / "belvora-loader.ini");
    ini.WriteString("New", "key", "2");
    ini.Save(dir / "belvora-loader.ini");
    EXPECT_TRUE(fs::is_symlink(dir / "belvora-loader.ini"));
    // Read by the real name, not through the link, to prove that the target got the new key and
    // still has the old one.
    EXPECT_EQ(IniFile::Load(dir / "real.ini").ReadString("New", "key", ""), "2");
    EXPECT_EQ(IniFile::Load(dir / "real.ini").ReadString("Old", "key", ""), "1");
}

// The link `a` leads to `b` and `b` back to `a`, so the walk has no end and has to stop with an
// error.
TEST(AtomicFile, ALoopOfLinksIsAClearErrorAndWritesNothing) {
    TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    // The message has to hold the path the caller passed in, not just some link met on the way.
    EXPECT_THAT([&] { WriteFileAtomically(dir / "a", "x"); },
                ::testing::ThrowsMessage<Error>(::testing::HasSubstr((dir / "a").string())));
    // Listing does not follow the entries, so the looping links do no harm here.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a", "b"}));
}

// Replacing a file by a new one would give it fresh permissions, so the old mode has to be carried
// over; a file without a predecessor takes the umask's.
TEST(AtomicFile, KeepsTheModeAndANewFileFollowsTheUmask) {
    TempDir dir;
    // The values differ from what a new file gets under a usual umask: 0604 gives others more than
    // the group, and 0755 has execute bits.
    for (const mode_t mode : {0600u, 0640u, 0604u, 0755u}) {
        WriteFileAtomically(dir / "f", "old");
        ::chmod((dir / "f").c_str(), mode);
        WriteFileAtomically(dir / "f", "new");
        struct stat info {};
        ASSERT_EQ(::stat((dir / "f").c_str(), &info), 0);
        // The mask 07777 drops the file type bits that `st_mode` also holds and keeps the
        // permission and special bits.
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    // The umask belongs to the whole process, so it is put back straight after the write, before
    // an assertion can leave the test.
    const mode_t saved = ::umask(027);
    WriteFileAtomically(dir / "new", "x");
    ::umask(saved);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &info), 0);
    // 0666 without the bits of 027 is 0640: the group loses write, others lose everything.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A replacement file belongs to whoever creates it, so root's write has to hand it back to the old
// owner and group.
TEST(AtomicFile, KeepsOwnerAndGroupOfAFileWrittenThroughALink) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    TempDir dir;
    WriteFileAtomically(dir / "file", "old");
    // User and group numbers differ, so mixing up the two would show.
    ASSERT_EQ(::chown((dir / "file").c_str(), 4321, 4322), 0);
    ::chmod((dir / "file").c_str(), 0640);
    fs::create_symlink("file", dir / "link");
    WriteFileAtomically(dir / "link", "new");
    struct stat info {};
    // Taken from the target's own name, as the replaced file is the one whose owner counts.
    ASSERT_EQ(::stat((dir / "file").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadWholeFile(dir / "file"), "new");
}

// Three ways not to finish: the object is dropped, it is cancelled, or writing fails half way.
// Each has to leave the old content, and the listings after the first and last show no other file.
TEST(AtomicFile, AnUncommittedOrFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const fs::path file = dir / "file";
    WriteFileAtomically(file, "old");
    {
        // The inner block makes the destructor run before the checks, so the clean-up they look at
        // has already happened.
        AtomicFile pending(file);
        pending.Write("half");
    } // abandoned, as on an exception
    EXPECT_EQ(ReadWholeFile(file), "old");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"file"});
    {
        AtomicFile cancelled(file);
        cancelled.Write("half");
        cancelled.Cancel();
        // A cancelled file has nothing left to put in place, so a later Commit is a caller's
        // mistake and throws `std::logic_error`.
        EXPECT_THROW(cancelled.Commit(), std::logic_error);
    }
    EXPECT_EQ(ReadWholeFile(file), "old");

    // A file size limit fails the write as a full disk would; a child keeps the limit to itself.
    const pid_t pid = ::fork();
    // The child reports by exit code: 0 for an Error that names the file, 2 for one that does not,
    // 1 when nothing was thrown. `_exit` ends it without running destructors, so its copy of `dir`
    // is not destroyed while the parent still uses the folder.
    if (pid == 0) {
        // By default this signal kills the process at the limit; when ignored, the write call
        // fails instead and the error path can run.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 1000 bytes, so the 5000 bytes written below cannot fit.
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            WriteFileAtomically(file, std::string(5000, 'x'));
        } catch (const Error& e) {
            const std::string message = e.what();
            ::_exit(message.find(file.string()) != std::string::npos ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code of its own, hence the check that it exited
    // before its code is read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadWholeFile(file), "old");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"file"});
}

// The error has to name the file asked for, since the temporary file's name would mean nothing to
// the user, and give a reason as well.
TEST(AtomicFile, MissingFolderNamesTheFile) {
    TempDir dir;
    try {
        WriteFileAtomically(dir / "no/such/file.ini", "x");
        // Reached only if nothing was thrown; it marks the test failed.
        ADD_FAILURE() << "written";
    } catch (const FileWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/file.ini"), std::string::npos);
        EXPECT_FALSE(e.Reason().empty());
    }
}

// A temporary name made by adding to a name of this length would pass the folder's limit, so part
// of the name has to go.
TEST(AtomicFile, ALongNameStillGetsATemporaryFileBesideIt) {
    TempDir dir;
    // The longest names a folder takes (255 bytes), one with a letter where the cut falls.
    const std::string name = std::string(250, 'x') + ".ini";
    // Counted in bytes: 195 + 5 letters of 2 bytes + 50 = 255, while the name above has 250 + 4 =
    // 254.
    const std::string cyrillic = std::string(195, 'a') + "Книга" + std::string(50, 'b');
    for (const auto& n : {name, cyrillic}) {
        // The first write creates the file and the second replaces it, so both paths have to cope
        // with the length.
        WriteFileAtomically(dir / n, "one");
        WriteFileAtomically(dir / n, "two");
        EXPECT_EQ(ReadWholeFile(dir / n), "two");
    }
    // Two targets and nothing else: a temporary file left by one of the four writes would raise
    // the count.
    EXPECT_EQ(Listing(dir.path()).size(), 2u);
}

// The caller notes the file's identity, another program changes the file, and Commit has to refuse
// and leave that program's state as it is.
TEST(AtomicFile, RefusesToReplaceAFileAnotherProgramChanged) {
    struct Change {
        const char* what;
        std::function<void(const fs::path&)> apply;
    };
    // Each change hits a different part of what can identify a file: another file under the name,
    // new content of equal length, a new time alone, or no file at all.
    const Change changes[] = {
        {"replaced by a rename",
         [](const fs::path& f) {
             WriteFileAtomically(f.string() + ".other", "theirs");
             fs::rename(f.string() + ".other", f);
         }},
        {"rewritten in place, same size",
         [](const fs::path& f) {
             ::usleep(30000); // past the file system clock's tick
             // "r+" opens without emptying the file, so three bytes replace three and neither the
             // file nor its size changes.
             FILE* out = std::fopen(f.c_str(), "r+");
             std::fputs("OLD", out);
             std::fclose(out);
         }},
        {"touched",
         [](const fs::path& f) {
             // The first entry is the access time, left alone; the second sets the modification
             // time, so content and size stay equal.
             const timespec times[2] = {{0, UTIME_OMIT}, {1234567, 890}};
             ::utimensat(AT_FDCWD, f.c_str(), times, 0);
         }},
        {"deleted",
         [](const fs::path& f) {
             fs::remove(f);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        TempDir dir;
        const fs::path file = dir / "file";
        WriteFileAtomically(file, "old");
        // Taken before the change, as a caller would when loading the file.
        const auto identity = IdentityOfFile(file);
        ASSERT_TRUE(identity);
        change.apply(file);
        // Recorded after the change and before `mine` exists, so it holds what the other program
        // left and nothing of ours.
        const auto theirs = Listing(dir.path());
        const std::string theirContent = fs::exists(file) ? ReadWholeFile(file) : "";

        AtomicFile mine(file);
        mine.RequireUnchanged(*identity);
        mine.Write("mine");
        // The comparison has to come out at Commit, since the change could happen at any moment
        // before it.
        EXPECT_THROW(mine.Commit(), FileChangedError);
        // `mine` is still alive here, so the refused Commit itself has to have removed the
        // temporary file, not the destructor. In the deleted case this also shows that the file
        // was not created again.
        EXPECT_EQ(Listing(dir.path()), theirs);
        if (fs::exists(file)) {
            EXPECT_EQ(ReadWholeFile(file), theirContent);
        }
    }
}

// After a Commit, `Written` gives the identity of the new file, so a program can save again and
// again without taking its own last save for someone else's change.
TEST(AtomicFile, CommitsOverAnUnchangedFileAndReportsWhatItWrote) {
    TempDir dir;
    const fs::path file = dir / "file";
    WriteFileAtomically(file, "old");
    auto identity = IdentityOfFile(file);
    for (const char* content : {"first", "second, longer"}) {
        AtomicFile next(file);
        next.RequireUnchanged(*identity);
        next.Write(content);
        next.Commit();
        EXPECT_EQ(ReadWholeFile(file), content);
        // Compared with an identity read afresh from disk, so `Written` has to describe the file
        // as it stands after the rename.
        EXPECT_EQ(IdentityOfFile(file), next.Written());
        // The second round rests on this value: with the identity from before the loop, its Commit
        // would see a changed file.
        identity = next.Written();
    }
}

} // namespace
} // namespace belvora
