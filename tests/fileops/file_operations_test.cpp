// The logged single-item operations on real folders: copy with its skip, overwrite, temporary
// file, locked-target, verification, attribute and time rules; move, delete, create.
#include "fileops/file_operations.h"
#include "fileops_testing.h"
#include "settings_override.h"
#include "support/system_helpers.h"
#include "temp_dir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Runs the operations against real files and checks two things each time: the transaction they
// fill in (kind, text, name) and what is left on disk. Copies go through a small parameter holder
// whose Run passes its fields to CopyFileOp; deletes, folder creation and folder copies are called
// directly with one reused transaction. The progress callback also serves as a clock: tests look
// at, damage or remove files when a certain position is reported, so the order of the reports
// matters to them. The declaration of environ is needed by posix_spawn, since POSIX leaves it to
// the program to declare.
extern char** environ;

namespace belvora {
namespace {

namespace fs = std::filesystem;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Shared by both abort outcomes: a copy stopped before it starts and one stopped halfway differ in
// kind, but carry this same text.
constexpr const char* kAborted = "Операция прервана по команде пользователя или системы!";

// One copy with the handlers the test gives; everything else as the self-update passes it.
struct Copy {
    // Takes just the two paths, so Copy{from, to} leaves the other fields at the defaults below.
    Copy(std::string from, std::string to) : source(std::move(from)), target(std::move(to)) {}

    std::string source, target;
    // Assigning options replaces this default. A test that sets other flags and still wants an
    // existing target overwritten must name foOverwrite again.
    TQfoOptions options = foOverwrite;
    bool move = false;
    // Not owned: a list set here must live as long as Run is called. It is filled when options
    // also hold foRecordCopies.
    CopyList* copyList = nullptr;
    // Counted in units of 1024 bytes; a value of 1 makes a 3000-byte file go through in three
    // pieces.
    std::uint16_t bufferKB = 64;
    // At 100 the operation's name carries no load factor; a lower value, possibly changed by
    // onThrottle, is shown in it.
    std::uint8_t throttle = 100;
    TQPercentQuery onThrottle;
    TQMsgEvent onMessage;
    TQProgressEvent onProgress;
    TQAbortQuery onAbort;
    // Root folder that a source link must stay inside. Left empty, it sets no such limit.
    std::string tree;

    // Changes no field and starts from a fresh transaction, so one Copy can be run several times
    // with options, source or handlers altered in between.
    TQTransaction Run() const {
        TQTransaction transaction;
        CopyFileOp(source, target, move, options, copyList, bufferKB, throttle, onThrottle,
                   onMessage, onProgress, onAbort, transaction, tree);
        return transaction;
    }
};

class FileOperationsTest : public ::testing::Test {
protected:
    // Fixes the decimal comma that the expected sizes such as "2,93 Kb" depend on.
    void SetUp() override { settings_.NumberFormat({"\u00a0", ","}); }

    // A trailing slash in the name survives the join. Path("dst/") therefore still reads as a
    // folder, and the copy takes its file name from the source.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // GoogleTest builds a new fixture for each test, so files left by one test are not seen by the
    // next.
    TempDir dir_;
    testing::SettingsOverride settings_;
};

TEST_F(FileOperationsTest, CopyWritesTheFileAndReportsItsProgressAndSize) {
    WriteFile(dir_ / "src/a.txt", std::string(3000, 'x'));
    std::vector<std::pair<int, int>> progress;
    testing::MessageRecorder messages;
    Copy copy{Path("src/a.txt"), Path("dst/")};
    copy.options = foForceDirs;
    // Small enough to split the 3000 bytes into several progress reports.
    copy.bufferKB = 1;
    copy.onProgress = [&](int position, int maximum) {
        progress.emplace_back(position, maximum);
    };
    copy.onMessage = messages.Handler();
    const TQTransaction t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::OK) << t.Text;
    // 3000 / 1024 = 2.9297, rounded to two places.
    EXPECT_EQ(t.Text, "Успешно скопировано 2,93 Kb.");
    EXPECT_EQ(t.Bytes, 3000);
    std::string shownSource, shownTarget;
    // The length of the temporary path varies between runs, so the expected target folder is
    // worked out with the same shortening function. The source folder appears in the name in full.
    AbbreviatePaths(Path("src/"), Path("dst/"), shownSource, shownTarget);
    EXPECT_EQ(t.Name,
              "Копирование \"a.txt\" из \"" + Path("src/") + "\" в \"" + shownTarget + "\"");
    EXPECT_GT(t.Finished, 0);
    EXPECT_EQ(ReadFile(dir_ / "dst/a.txt"), std::string(3000, 'x'));
    // After 1024 bytes the position is 1024 * 100 / 3000 = 34, after 2048 it is 68, and after the
    // last 952 bytes it is 100. A second 100 follows the data, then 101 to 103 for the closing
    // steps, which is why the maximum is 103. The pair 0, -1 ends the run.
    const std::vector<std::pair<int, int>> expected = {{0, 103},   {34, 103},  {68, 103},
                                                       {100, 103}, {100, 103}, {101, 103},
                                                       {102, 103}, {103, 103}, {0, -1}};
    EXPECT_EQ(progress, expected);
    // The handler receives a single header line; the result itself comes back in the transaction.
    EXPECT_EQ(messages.lines, std::vector<std::string>{"3 HEADER " + t.Name});
}

TEST_F(FileOperationsTest, NamesShowTheTargetNameAndTheLoadFactor) {
    WriteFile(dir_ / "work/src/a.txt", "x");
    Copy copy{Path("work/src/a.txt"), Path("work/dst/b.txt")};
    copy.options = foForceDirs;
    copy.throttle = 80;
    // The handler may change the load: 80 goes in, 50 comes out, and the name must show the 50.
    copy.onThrottle = [](std::uint8_t& load) {
        load = 50;
    };
    copy.move = true;
    const TQTransaction t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::OK) << t.Text;
    std::string shownSource, shownTarget;
    AbbreviatePaths(Path("work/src/"), Path("work/dst/"), shownSource, shownTarget);
    // With a new file name in the target, the text shows the full source path and the target with
    // its name, instead of the short "name from folder to folder" form used when the name stays
    // the same.
    EXPECT_EQ(t.Name, "Перемещение \"" + Path("work/src/a.txt") + "\" в \"" + shownTarget +
                          "b.txt\" [к.н. 50 %]");
    EXPECT_EQ(t.Text, "Успешно перемещено 0,00 Kb.");
    EXPECT_FALSE(fs::exists(dir_ / "work/src/a.txt"));
}

TEST_F(FileOperationsTest, ZeroLengthSourceGivesAnEmptyTarget) {
    WriteFile(dir_ / "empty", "");
    std::vector<int> positions;
    Copy copy{Path("empty"), Path("copy.bin")};
    copy.onProgress = [&](int position, int) {
        positions.push_back(position);
    };
    const TQTransaction t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::OK) << t.Text;
    EXPECT_TRUE(fs::exists(dir_ / "copy.bin"));
    EXPECT_EQ(fs::file_size(dir_ / "copy.bin"), 0u);
    // With no data there is no report for a buffer, so 100 appears once here and not twice as it
    // does after a copy with content. The closing steps still run.
    EXPECT_EQ(positions, (std::vector<int>{0, 100, 101, 102, 103, 0}));
}

TEST_F(FileOperationsTest, CopyOntoTheSameFileIsRefused) {
    WriteFile(dir_ / "a.txt", "keep");
    fs::create_hard_link(dir_ / "a.txt", dir_ / "link.txt");
    // Three ways to reach the same file: a dot in the path, a second hard link with another name,
    // and a detour through a folder x that does not exist. The system could not resolve the last
    // one, so comparing file identities alone would miss it.
    for (const std::string& target : {Path("./a.txt"), Path("link.txt"), Path("x/../a.txt")}) {
        const TQTransaction t = Copy{Path("a.txt"), target}.Run();
        EXPECT_EQ(t.Kind, TQMsgType::ERROR) << target;
        EXPECT_EQ(t.Text, "Нельзя копировать файл сам в себя!");
        EXPECT_EQ(ReadFile(dir_ / "a.txt"), "keep");
    }
    // Names that differ only in case are two files here.
    WriteFile(dir_ / "A.txt", "other");
    EXPECT_EQ(Copy(Path("a.txt"), Path("A.txt")).Run().Kind, TQMsgType::OK);
    EXPECT_EQ(ReadFile(dir_ / "A.txt"), "keep");
}

TEST_F(FileOperationsTest, IdenticalTargetsAreSkippedByTimeSizeAndCrc) {
    struct Case {
        const char* what;
        TQfoOptions options;
        const char* target; // content of the existing target
        bool sameTime;
        bool skipped;
    };
    // Each requested test must hold for a skip, and tests not requested are ignored: "size alone"
    // skips although content and time differ, since both texts are 10 bytes long. "same bytez" has
    // equal time and size, so the checksum alone tells it apart. Without foOverwrite, the mere
    // existence of the target is enough to skip.
    const Case cases[] = {
        {"no overwrite", 0, "different", false, true},
        {"overwrite without tests", foOverwrite, "same bytes", true, false},
        {"all three hold", foOverwrite | foSameTime | foSameSize | foSameCrc, "same bytes", true,
         true},
        {"one byte changed", foOverwrite | foSameTime | foSameSize | foSameCrc, "same bytez", true,
         false},
        {"time differs", foOverwrite | foSameTime | foSameSize, "same bytes", false, false},
        {"size alone", foOverwrite | foSameSize, "other byte", false, true},
        {"size differs", foOverwrite | foSameSize, "longer bytes", true, false},
    };
    for (const auto& c : cases) {
        // A new folder per case keeps the target of one case from deciding the next.
        TempDir each;
        WriteFile(each / "src", "same bytes");
        WriteFile(each / "dst", c.target);
        const FileTime time = FileTimeFromUnix(1700000000, 500);
        // Set after the writes, because writing a file changes its modification time.
        SetFileTimesByName((each / "src").string(), 0, time);
        // A difference of one FileTime unit must already count as another time.
        SetFileTimesByName((each / "dst").string(), 0, c.sameTime ? time : time + 1);
        Copy copy{(each / "src").string(), (each / "dst").string()};
        copy.options = c.options;
        const TQTransaction t = copy.Run();
        if (c.skipped) {
            EXPECT_EQ(t.Kind, TQMsgType::SKIP) << c.what;
            EXPECT_EQ(t.Text, "Файл с заданными свойствами уже существует.") << c.what;
            EXPECT_EQ(ReadFile(each / "dst"), c.target) << c.what;
        } else {
            EXPECT_EQ(t.Kind, TQMsgType::OK) << c.what << ": " << t.Text;
            EXPECT_EQ(ReadFile(each / "dst"), "same bytes") << c.what;
        }
    }
}

TEST_F(FileOperationsTest, SkipOptionsLookAtSourceAndTarget) {
    struct Case {
        const char* source;
        const char* target;
        unsigned targetMode;
        TQfoOptions options;
        const char* text; // nullptr: copied
    };
    // Hidden means a name that starts with a dot, and read-only means a missing write permission.
    // Either file can cause the skip. The last case shows that a flag reacts to its own attribute
    // alone: a read-only target does not stop a copy that skips hidden files.
    const Case cases[] = {
        {".src", "dst", 0644, foSkipHidden, "Файл имеет атрибут Hidden (Скрытый)."},
        {"src", ".dst", 0644, foSkipHidden, "Файл имеет атрибут Hidden (Скрытый)."},
        {"src", "dst", 0444, foSkipReadOnly, "Файл имеет атрибут ReadOnly (Только чтение)."},
        {"src", "dst", 0444, foSkipHidden, nullptr},
    };
    for (const auto& c : cases) {
        TempDir each;
        WriteFile(each / c.source, "new");
        WriteFile(each / c.target, "old");
        // Done after the write, since a mode of 0444 would get in the way of filling the file.
        fs::permissions(each / c.target, fs::perms(c.targetMode));
        Copy copy{(each / c.source).string(), (each / c.target).string()};
        copy.options = foOverwrite | c.options;
        const TQTransaction t = copy.Run();
        if (c.text != nullptr) {
            EXPECT_EQ(t.Kind, TQMsgType::SKIP) << c.source << " " << c.target;
            EXPECT_EQ(t.Text, c.text);
            EXPECT_EQ(ReadFile(each / c.target), "old");
        } else {
            EXPECT_EQ(t.Kind, TQMsgType::OK) << t.Text;
        }
    }
    WriteFile(dir_ / "ro", "x");
    fs::permissions(dir_ / "ro", fs::perms(0444));
    // Here the source is read-only and no target exists, so the skip must come from the source.
    Copy copy{Path("ro"), Path("out")};
    copy.options = foSkipReadOnly;
    EXPECT_EQ(copy.Run().Text, "Файл имеет атрибут ReadOnly (Только чтение).");
}

TEST_F(FileOperationsTest, ReadOnlyTargetIsOverwrittenAndKeepsItsPermission) {
    // Both ways of writing are tried, in place and through dst.tmp. The explicit TQfoOptions{0}
    // gives the list one element type, which the loop needs.
    for (TQfoOptions temp : {TQfoOptions{0}, foUseTempFile}) {
        TempDir each;
        WriteFile(each / "src", "new content");
        WriteFile(each / "dst", "old");
        fs::permissions(each / "src", fs::perms(0644));
        fs::permissions(each / "dst", fs::perms(0440));
        Copy copy{(each / "src").string(), (each / "dst").string()};
        copy.options = foOverwrite | temp;
        const TQTransaction t = copy.Run();
        EXPECT_EQ(t.Kind, TQMsgType::OK) << t.Text;
        EXPECT_EQ(ReadFile(each / "dst"), "new content");
        // The source is writable (0644), so a missing write bit can only stem from the old
        // target's 0440.
        EXPECT_EQ(ModeOf(each / "dst") & 0200u, 0u) << "read-only again, temp " << temp;
        EXPECT_FALSE(fs::exists(each / "dst.tmp"));

        // The target is still read-only from the first run. With foCopyAttributes the source's
        // 0644 wins over it, and the owner's write bit 0200 comes back.
        copy.options = foOverwrite | temp | foCopyAttributes;
        WriteFile(each / "src", "newer");
        EXPECT_EQ(copy.Run().Kind, TQMsgType::OK);
        EXPECT_EQ(ModeOf(each / "dst") & 0200u, 0200u) << "the source's attributes";
    }
}

TEST_F(FileOperationsTest, TimesAndAttributesAreCarriedOver) {
    WriteFile(dir_ / "src.sh", "#!/bin/sh\n");
    fs::permissions(dir_ / "src.sh", fs::perms(0555));
    // The fraction of a second is there so that a copy rounding the time to whole seconds would
    // fail the comparison below.
    const FileTime time = FileTimeFromUnix(1600000000, 123456700);
    SetFileTimesByName(Path("src.sh"), 0, time);
    Copy copy{Path("src.sh"), Path("dst.sh")};
    copy.options = foCopyTimes | foCopyAttributes | foVerify;
    const TQTransaction t = copy.Run();
    ASSERT_EQ(t.Kind, TQMsgType::OK) << t.Text;
    FileTime copied = 0;
    GetFileWriteTime(Path("dst.sh"), copied);
    EXPECT_EQ(copied, time);
    EXPECT_EQ(ModeOf(dir_ / "dst.sh"), 0555u); // executable and read-only, as the source
}

TEST_F(FileOperationsTest, VerificationFailureDeletesTheTarget) {
    WriteFile(dir_ / "src", "original");
    Copy copy{Path("src"), Path("dst.bin")};
    copy.options = foVerify;
    // Something changes the target after it was written.
    copy.onProgress = [&](int position, int) {
        if (position == 103)
            WriteFile(dir_ / "dst.bin", "damaged!");
    };
    const TQTransaction t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::ERROR);
    EXPECT_EQ(t.Text, "Исходный и конечный файлы отличаются друг от друга!");
    EXPECT_FALSE(fs::exists(dir_ / "dst.bin"));
}

TEST_F(FileOperationsTest, TemporaryFileReplacesTheTargetInOneStep) {
    WriteFile(dir_ / "src", "new");
    WriteFile(dir_ / "dst", "old");
    const auto inode = [&](const char* name) {
        struct stat info {};
        ::stat(Path(name).c_str(), &info);
        return info.st_ino;
    };
    // A file written in place keeps its inode number, while a rename brings in that of the
    // temporary file. Both files exist side by side before the swap, so the two numbers must
    // differ.
    const auto oldInode = inode("dst");
    bool sawTemp = false;
    Copy copy{Path("src"), Path("dst")};
    copy.options = foOverwrite | foUseTempFile;
    copy.onProgress = [&](int position, int) {
        // Position 100 is reported twice and both reports come before the swap, so the old content
        // must still be there each time. The value of sawTemp is that of the second report.
        if (position == 100) {
            sawTemp = fs::exists(dir_ / "dst.tmp");
            EXPECT_EQ(ReadFile(dir_ / "dst"), "old"); // untouched until the swap
        }
    };
    EXPECT_EQ(copy.Run().Kind, TQMsgType::OK);
    EXPECT_TRUE(sawTemp);
    EXPECT_EQ(ReadFile(dir_ / "dst"), "new");
    EXPECT_NE(inode("dst"), oldInode);
    EXPECT_FALSE(fs::exists(dir_ / "dst.tmp"));
}

TEST_F(FileOperationsTest, FailedSwapLeavesTheOldTargetInPlace) {
    // Deleting the target first and then moving the temporary file would lose the target
    // when the move fails; one rename over it cannot.
    WriteFile(dir_ / "src", "new");
    WriteFile(dir_ / "dst", "old");
    Copy copy{Path("src"), Path("dst")};
    copy.options = foOverwrite | foUseTempFile;
    int hundreds = 0; // the first 100 ends the data, the second comes before the swap
    copy.onProgress = [&](int position, int) {
        if (position == 100 && ++hundreds == 2)
            fs::remove(dir_ / "dst.tmp"); // the move will fail
    };
    const TQTransaction t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::ERROR);
    // ENOENT is the error of the rename itself, whose source file was removed just before.
    EXPECT_EQ(t.Text, "Ошибка создания файла: " + SysErrorText(ENOENT, true));
    EXPECT_EQ(ReadFile(dir_ / "dst"), "old");
}

// A copy of /bin/sleep that runs while a test replaces it.
class RunningProgram {
public:
    // Starts the program straight from the given path, so that this very file is in use while the
    // test works on it.
    explicit RunningProgram(const fs::path& program) {
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms(0755));
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("60"), nullptr};
        // posix_spawn returns its error code directly and may leave the process id undefined on
        // failure, hence the reset to -1.
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    // The check matters: kill with -1 would signal every process the user may reach. Waiting after
    // the kill collects the child, so no finished process is left behind.
    ~RunningProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A second owner of the same process id would kill and wait for it twice.
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // Signal 0 delivers nothing and just asks whether the process exists.
    bool Running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

private:
    pid_t pid_ = -1;
};

TEST_F(FileOperationsTest, RunningProgramIsReplacedWithTempFileOrRenamedAside) {
    struct Case {
        const char* what;
        TQfoOptions options;
        TQMsgType kind;
        bool backup;
    };
    // Renaming works on a running program because the process keeps its old file while the name
    // moves on. With a temporary file the new one is renamed over the target and no backup stays,
    // even if foRenameLocked is given too. With foRenameLocked alone, the old file is first moved
    // to prog.~exe. With neither, the program's file would have to be opened for writing.
    const Case cases[] = {
        {"temporary file", foUseTempFile, TQMsgType::OK, false},
        {"temporary file, rename locked", foUseTempFile | foRenameLocked, TQMsgType::OK, false},
        {"rename locked", foRenameLocked, TQMsgType::OK, true},
        {"neither", 0, TQMsgType::ERROR, false},
    };
    for (const auto& c : cases) {
        TempDir each;
        WriteFile(each / "new/prog.exe", "#!/bin/sh\necho new\n");
        fs::permissions(each / "new/prog.exe", fs::perms(0755));
        // Declared after the folder, so the process is stopped before the folder is cleaned up.
        RunningProgram running(each / "prog.exe");
        ASSERT_TRUE(running.Running()) << c.what;
        Copy copy{(each / "new/prog.exe").string(), (each / "prog.exe").string()};
        copy.options = foOverwrite | foVerify | c.options;
        const TQTransaction t = copy.Run();
        EXPECT_EQ(t.Kind, c.kind) << c.what << ": " << t.Text;
        EXPECT_TRUE(running.Running()) << c.what;
        if (c.kind == TQMsgType::OK) {
            EXPECT_EQ(ReadFile(each / "prog.exe"), "#!/bin/sh\necho new\n") << c.what;
            EXPECT_EQ(ModeOf(each / "prog.exe") & 0111u, 0111u) << c.what;
        } else {
            // Linux refuses to open a running program for writing with ETXTBSY. The old file must
            // then be complete and unchanged.
            EXPECT_EQ(t.Text, "Ошибка создания файла: " + SysErrorText(ETXTBSY, true));
            EXPECT_EQ(ReadFile(each / "prog.exe"), ReadFile("/bin/sleep")) << c.what;
        }
        EXPECT_EQ(fs::exists(each / "prog.~exe"), c.backup) << c.what;
        if (c.backup) {
            EXPECT_EQ(ReadFile(each / "prog.~exe"), ReadFile("/bin/sleep"));
        }
        EXPECT_FALSE(fs::exists(each / "prog.exe.tmp")) << c.what;
    }
}

TEST_F(FileOperationsTest, AbortStopsBeforeOrDuringTheCopy) {
    WriteFile(dir_ / "src", std::string(200000, 'x'));
    Copy copy{Path("src"), Path("dst.bin")};
    copy.bufferKB = 16;
    // A yes to the first question stops the copy before any file is made, which gives STOP; a stop
    // in mid-copy below gives ERROR.
    copy.onAbort = [](bool& abort) {
        abort = true;
    };
    TQTransaction t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::STOP);
    EXPECT_EQ(t.Text, kAborted);
    EXPECT_FALSE(fs::exists(dir_ / "dst.bin"));

    // Asked twice before the copy starts and once more per buffer: the third buffer stops it.
    int asked = 0;
    // 200000 bytes in buffers of 16384 make 13 pieces, so the sixth question falls well inside the
    // data. The comparison is assigned to abort, so the other questions are answered with no.
    copy.onAbort = [&](bool& abort) {
        abort = ++asked == 6;
    };
    t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::ERROR);
    EXPECT_EQ(t.Text, kAborted);
    EXPECT_FALSE(fs::exists(dir_ / "dst.bin")); // the partly written file is removed
}

TEST_F(FileOperationsTest, MissingSourceAndUncreatableTargetAreErrors) {
    TQTransaction t = Copy{Path("none"), Path("dst")}.Run();
    EXPECT_EQ(t.Kind, TQMsgType::ERROR);
    // A missing source gives the bare system text, while a failure on the target side is prefixed
    // with what could not be created.
    EXPECT_EQ(t.Text, SysErrorText(ENOENT, true));

    WriteFile(dir_ / "src", "x");
    t = Copy{Path("src"), Path("missing/dst.txt")}.Run(); // no foForceDirs
    EXPECT_EQ(t.Kind, TQMsgType::ERROR);
    EXPECT_EQ(t.Text, "Ошибка создания файла: " + SysErrorText(ENOENT, true));

    WriteFile(dir_ / "file", "x");
    Copy copy{Path("src"), Path("file/sub/dst.txt")};
    copy.options = foForceDirs;
    t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::ERROR);
    EXPECT_EQ(t.Text, "Ошибка создания каталога \"" + Path("file/sub") +
                          "\": " + SysErrorText(EEXIST, true)); // a file holds the folder's name
}

TEST_F(FileOperationsTest, CopiesAreRecordedWhenAsked) {
    WriteFile(dir_ / "a", "x");
    CopyList list;
    Copy copy{Path("a"), Path("b.txt")};
    copy.copyList = &list;
    copy.Run();
    // Passing a list is not enough; without foRecordCopies it stays empty.
    EXPECT_TRUE(list.Items.empty());
    // The first run has already created b.txt, so foOverwrite is needed here, or the second copy
    // would be skipped and not recorded.
    copy.options = foOverwrite | foRecordCopies;
    copy.Run();
    ASSERT_EQ(list.Items.size(), 1u);
    EXPECT_EQ(list.Items[0].Source, Path("a"));
    EXPECT_EQ(list.Items[0].Target, Path("b.txt"));
}

TEST_F(FileOperationsTest, LinksAreCopiedOnlyInsideTheTreeAndNeverWrittenThrough) {
    WriteFile(dir_ / "outside/secret", "secret");
    WriteFile(dir_ / "tree/file", "inside");
    fs::create_symlink(dir_ / "tree/file", dir_ / "tree/in-link");
    fs::create_symlink(dir_ / "outside/secret", dir_ / "tree/out-link");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/folder-link");

    Copy copy{Path("tree/in-link"), Path("dst/")};
    copy.options = foForceDirs;
    copy.tree = Path("tree");
    EXPECT_EQ(copy.Run().Kind, TQMsgType::OK);
    EXPECT_EQ(ReadFile(dir_ / "dst/in-link"), "inside");
    // The copy follows the link and writes a regular file with its content, not another link.
    EXPECT_FALSE(fs::is_symlink(dir_ / "dst/in-link"));

    copy.source = Path("tree/out-link");
    TQTransaction t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::SKIP);
    EXPECT_EQ(t.Text, "Символическая ссылка \"" + Path("tree/out-link") +
                          "\" указывает за пределы копируемого каталога и пропущена.");
    EXPECT_FALSE(fs::exists(dir_ / "dst/out-link"));

    copy.source = Path("tree/folder-link");
    // This link leads out of the tree as well. With the tree cleared, the message shows that a
    // link to a folder is refused for that reason alone.
    copy.tree.clear();
    t = copy.Run();
    EXPECT_EQ(t.Kind, TQMsgType::SKIP);
    EXPECT_EQ(t.Text, "Символическая ссылка \"" + Path("tree/folder-link") +
                          "\" указывает на каталог и пропущена.");

    // A target that is a link is replaced by the copy; what it pointed to stays as it was.
    fs::create_symlink(dir_ / "outside/secret", dir_ / "dst/target-link");
    // Assigning a new Copy also puts options back to foOverwrite, which the existing link needs,
    // and leaves the tree empty.
    copy = Copy{Path("tree/file"), Path("dst/target-link")};
    EXPECT_EQ(copy.Run().Kind, TQMsgType::OK);
    EXPECT_EQ(ReadFile(dir_ / "outside/secret"), "secret");
    EXPECT_FALSE(fs::is_symlink(dir_ / "dst/target-link"));
    EXPECT_EQ(ReadFile(dir_ / "dst/target-link"), "inside");
}

TEST_F(FileOperationsTest, DeleteFileRemovesFilesAndLinksButNotTheirTargets) {
    TQTransaction t;
    DeleteFileOp(Path("none"), 0, t, {}, {});
    EXPECT_EQ(t.Kind, TQMsgType::ERROR);
    EXPECT_EQ(t.Text, "Файл \"" + Path("none") + "\" не найден!");
    EXPECT_EQ(t.Name, "Удаление файла \"" + Path("none") + "\"");

    WriteFile(dir_ / "ro", "x");
    fs::permissions(dir_ / "ro", fs::perms(0444));
    // The same transaction is passed to each call, so the checks rely on every operation writing
    // its own kind and text over the previous result.
    DeleteFileOp(Path("ro"), foSkipReadOnly, t, {}, {});
    EXPECT_EQ(t.Kind, TQMsgType::SKIP);
    EXPECT_TRUE(fs::exists(dir_ / "ro"));
    // Without the skip flag a read-only file is deleted; the success text is the system's message
    // for error 0.
    DeleteFileOp(Path("ro"), 0, t, {}, {});
    EXPECT_EQ(t.Kind, TQMsgType::OK);
    EXPECT_EQ(t.Text, SysErrorText(0, true));
    EXPECT_FALSE(fs::exists(dir_ / "ro"));

    WriteFile(dir_ / "outside/target", "kept");
    fs::permissions(dir_ / "outside/target", fs::perms(0444));
    fs::create_symlink(dir_ / "outside/target", dir_ / "link");
    // Points to nothing, so an existence check that follows links would report "not found" instead
    // of deleting the link.
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    for (const char* link : {"link", "dangling"}) {
        DeleteFileOp(Path(link), 0, t, {}, {});
        EXPECT_EQ(t.Kind, TQMsgType::OK) << link << ": " << t.Text;
        // is_symlink looks at the link itself. exists would follow it and return false for the
        // dangling one even if it were still there.
        EXPECT_FALSE(fs::is_symlink(dir_ / link));
    }
    EXPECT_EQ(ReadFile(dir_ / "outside/target"), "kept");
    // The mode shows that clearing the way for a read-only file did not reach through the link to
    // its target.
    EXPECT_EQ(ModeOf(dir_ / "outside/target"), 0444u);
}

TEST_F(FileOperationsTest, FolderOperations) {
    TQTransaction t;
    // With true the parent folder must already exist; the same path with false, below, creates A
    // and B together.
    CreateDirectoryOp(Path("A/B"), true, t, {}, {});
    EXPECT_EQ(t.Kind, TQMsgType::ERROR);
    EXPECT_EQ(t.Text, "Каталог \"" + Path("A") + "\" не найден!");
    CreateDirectoryOp(Path("A/B/"), false, t, {}, {});
    EXPECT_EQ(t.Kind, TQMsgType::OK);
    // The trailing slash of the argument is dropped in the name.
    EXPECT_EQ(t.Name, "Создание каталога \"" + Path("A/B") + "\"");
    EXPECT_TRUE(fs::is_directory(dir_ / "A/B"));
    CreateDirectoryOp(Path("A/B"), true, t, {}, {});
    EXPECT_EQ(t.Kind, TQMsgType::SKIP);
    EXPECT_EQ(t.Text, "Каталог уже существует.");

    WriteFile(dir_ / "A/B/file", "x");
    // A folder with content is a skip under foEmptyDirsOnly and an error without it. In neither
    // case is the content deleted.
    DeleteDirectoryOp(Path("A/B"), foEmptyDirsOnly, t, {}, {});
    EXPECT_EQ(t.Kind, TQMsgType::SKIP);
    EXPECT_EQ(t.Text, "Каталог не пустой!");
    DeleteDirectoryOp(Path("A/B"), 0, t, {}, {});
    EXPECT_EQ(t.Kind, TQMsgType::ERROR);
    EXPECT_EQ(t.Text,
              "Ошибка удаления каталога \"" + Path("A/B") + "\": " + SysErrorText(ENOTEMPTY, true));
    DeleteDirectoryOp(Path("none"), 0, t, {}, {});
    EXPECT_EQ(t.Text, "Каталог \"" + Path("none") + "\" не найден!");
    fs::remove(dir_ / "A/B/file");
    DeleteDirectoryOp(Path("A/B/"), foEmptyDirsOnly, t, {}, {});
    EXPECT_EQ(t.Kind, TQMsgType::OK);
    EXPECT_FALSE(fs::exists(dir_ / "A/B"));

    fs::create_directories(dir_ / "src/.hidden");
    CopyDirectoryOp(Path("src/.hidden"), Path("dst/.hidden"), false, 0, {}, {}, t);
    EXPECT_EQ(t.Kind, TQMsgType::ERROR) << "the parent must exist without foForceDirs";
    // The parent folder is still missing here, yet the answer is the hidden attribute, so that
    // check comes before the folder is created.
    CopyDirectoryOp(Path("src/.hidden"), Path("dst/.hidden"), false, foSkipHidden, {}, {}, t);
    EXPECT_EQ(t.Text, "Каталог имеет атрибут Hidden (Скрытый).");
    CopyDirectoryOp(Path("src/.hidden"), Path("dst/.hidden"), false, foForceDirs, {}, {}, t);
    EXPECT_EQ(t.Kind, TQMsgType::OK) << t.Text;
    std::string shownSource, shownTarget;
    AbbreviatePaths(dir_.path().string() + "/src/", dir_.path().string() + "/dst/", shownSource,
                    shownTarget);
    EXPECT_EQ(t.Name,
              "Копирование \".hidden\" из \"" + Path("src/") + "\" в \"" + shownTarget + "\"");
    EXPECT_TRUE(fs::is_directory(dir_ / "dst/.hidden"));
    // Repeating the same call finds the folder in place and reports a skip, not an error.
    CopyDirectoryOp(Path("src/.hidden"), Path("dst/.hidden"), false, foForceDirs, {}, {}, t);
    EXPECT_EQ(t.Kind, TQMsgType::SKIP);
    EXPECT_EQ(t.Text, "Каталог уже существует.");
}

} // namespace
} // namespace belvora
