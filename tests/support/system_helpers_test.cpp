// Error texts, command-line splitting, starting and waiting for programs, addresses and
// network paths, against real processes and files.
#include "scripted_ui_host.h"
#include "settings_override.h"
#include "support/posix_file.h"
#include "support/system_helpers.h"
#include "support/texts.h"
#include "support/ui_helpers.h"
#include "temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using belvora::testing::ScriptedUiHost;
using belvora::testing::TempDir;

// Runs the helpers on tables of inputs and on real shell processes. The process tests have their
// shells write marker files such as "pid" and "out" into a temporary folder, and the polling
// functions here turn those files into process ids and states. A scripted host counts message
// rounds and records opened addresses, and a settings override can replace the tick counter.
// Failures are checked by both error code and full text, mostly against SysErrorText itself, whose
// wording has its own tests.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls for a file written by a started program; false if it never comes.
bool AwaitFile(const fs::path& path) {
    // A thousand rounds of 10 ms give the program about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        // Existence alone is not enough: a shell redirection creates the file before the command
        // writes to it, and a reader could catch it empty.
        if (fs::exists(path) && fs::file_size(path) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The expectation does not stop the caller, so when the file never comes std::stol throws on the
// empty text and ends the test. The newline after the number is ignored.
pid_t ReadPid(const fs::path& path) {
    EXPECT_TRUE(AwaitFile(path)) << path;
    return static_cast<pid_t>(std::stol(ReadText(path)));
}

// Gone or a zombie waiting for its reaper: either way it no longer runs.
bool ProcessIsGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    // The state letter stands two places after the bracket that closes the program name. The name
    // may itself contain brackets and blanks, so the last one is sought: in "42 (sh) Z" it is at
    // index 6 and the state at index 8.
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// A killed process that is not our child dies a moment after kill() returns.
bool ProcessEnds(pid_t pid) {
    // Waits up to about five seconds; the call after the loop gives the final answer.
    for (int i = 0; i < 500 && !ProcessIsGone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ProcessIsGone(pid);
}

// --- error texts -------------------------------------------------------------------------

TEST(SysErrorTextTest, ThreeFormsOfTheSystemText) {
    struct Case {
        int code;
        // Adds or leaves out the "SysError #13: " part in front of the quoted text; the quotes and
        // the exclamation mark stay either way.
        bool numbered;
        const char* expected;
    };
    const Case cases[] = {
        // the success sentence gets a full stop whatever numbered says
        {0, false, "операция выполнена успешно (Success)."},
        {0, true, "операция выполнена успешно (Success)."},
        {EACCES, true, "SysError #13: \"нет прав доступа (Permission denied)\"!"},
        {EACCES, false, "\"нет прав доступа (Permission denied)\"!"},
        {ENOENT, true, "SysError #2: \"нет такого файла или папки (No such file or directory)\"!"},
        {99999, true, "SysError #99999: \"системная ошибка 99999 (Unknown error 99999)\"!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SysErrorText(c.code, c.numbered), c.expected) << c.code << " " << c.numbered;
}

TEST(SysErrorTextTest, LastErrorIsTheCallingThreadsErrno) {
    // errno is set directly before the call because library calls in between may overwrite it.
    errno = EACCES;
    EXPECT_EQ(LastSysErrorText(false), "\"нет прав доступа (Permission denied)\"!");
    errno = 0;
    EXPECT_EQ(LastSysErrorText(true), "операция выполнена успешно (Success).");
}

TEST(ErrnoTextTest, RussianReasonThenTheCLibrarysTextInBrackets) {
    const struct {
        int code;
        const char* expected;
    } cases[] = {
        {EACCES, "нет прав доступа (Permission denied)"},
        {ENOENT, "нет такого файла или папки (No such file or directory)"},
        {ENOSPC, "на диске нет свободного места (No space left on device)"},
        {EROFS, "файловая система доступна только для чтения (Read-only file system)"},
        {EISDIR, "это папка, а не файл (Is a directory)"},
        {ENAMETOOLONG, "слишком длинное имя файла (File name too long)"},
        // Values without a phrase of their own get the general one with their number.
        {ENOLINK, "системная ошибка 67 (Link has been severed)"},
        {-5, "системная ошибка -5 (Unknown error -5)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrnoText(c.code), c.expected) << c.code;
        // The bracketed half must be exactly what strerror gives, also for codes that have no
        // Russian phrase.
        EXPECT_EQ(CLibraryErrnoText(c.code), std::strerror(c.code)) << c.code;
    }
}

TEST(SysErrorTextTest, TrimmingCapsAtCharactersThenStripsTheEnd) {
    // The letter takes two bytes in UTF-8, so this is 300 characters in 600 bytes, and the 256
    // that are kept fill 512 bytes.
    const std::string cyrillic300 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += "Ж";
        return s;
    }();
    struct Case {
        std::string input;
        std::string expected;
    };
    // In the row with ten blanks the cut at 256 leaves 250 letters and 6 blanks, and the blanks
    // are then stripped. In the last row the text has 257 characters, so the cut removes the full
    // stop and leaves 256 characters in 257 bytes.
    const Case cases[] = {
        {"Access is denied.\r\n", "Access is denied"},
        {"Done. . \t.", "Done"},
        {"v1.2 not found", "v1.2 not found"},
        {"...", ""},
        {"", ""},
        {std::string(300, 'a'), std::string(256, 'a')},
        // 256 characters are kept, counted as characters, not bytes
        {cyrillic300, cyrillic300.substr(0, 512)},
        // the cut comes first, so blanks that end up last are stripped too
        {std::string(250, 'a') + std::string(10, ' ') + "tail", std::string(250, 'a')},
        {std::string(255, 'a') + "Ж.", std::string(255, 'a') + "Ж"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::TrimSystemMessage(c.input), c.expected) << c.input.substr(0, 40);
}

TEST(SysErrorTextTest, CheckRaisesOnlyForNonZeroCodes) {
    EXPECT_NO_THROW(CheckSysError(0));
    // RaiseLastSysError reads errno, which earlier calls may have left set; zero makes the "no
    // error" case certain.
    errno = 0;
    EXPECT_NO_THROW(RaiseLastSysError());

    struct Case {
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*raise)();
        int code;
    };
    const Case cases[] = {
        {[] { CheckSysError(EACCES); }, EACCES},
        {[] {
             errno = ENOENT;
             RaiseLastSysError();
         },
         ENOENT},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // Records the failure and goes on to the next row; it throws nothing, so the handler
            // below does not see it.
            ADD_FAILURE() << "no exception for " << c.code;
        } catch (const ESystemError& e) {
            EXPECT_EQ(e.Code(), c.code);
            EXPECT_EQ(std::string(e.what()), SysErrorText(c.code, true));
        }
    }
}

TEST(FormatTextTest, FillsPlaceholdersInOrder) {
    EXPECT_EQ(FormatText(texts::kSysErrorNumbered, {"5", "x"}), "SysError #5: \"x\"!");
    EXPECT_EQ(FormatText("%s and %s", {"a"}), "a and %s"); // missing values leave the mark
    // "%%" shrinks to one percent sign, and the unknown "%x" is copied without using up a value,
    // which leaves "y" for "%s".
    EXPECT_EQ(FormatText("100%% %x %s", {"y"}), "100% %x y");
}

TEST(FormatTextTest, FillsIndexedAndPaddedPlaceholders) {
    // Indexes count from zero. "%.4d" pads with zeros to four digits: "7" becomes "0007", the sign
    // of "-7" is not counted and gives "-0007", and "123456" is longer and stays whole. Marks
    // without a usable width or type, such as "%.0d" and "%.x", are copied and use up no value.
    const struct {
        const char* pattern;
        std::initializer_list<std::string_view> values;
        const char* filled;
    } cases[] = {
        {"\"%1:s\" - \"%2:s\" in [%0:s]", {"text", "<a>", "</a>"}, "\"<a>\" - \"</a>\" in [text]"},
        {"%1:s then %s", {"a", "b", "c"}, "b then c"}, // the next plain one follows the index
        {"%3:s stays", {"a"}, "%3:s stays"},
        {"%0:s", {"%1:s"}, "%1:s"}, // a value is never filled again
        {"/a?f=%.4d&l=%.5d", {"7", "23011"}, "/a?f=0007&l=23011"},
        {"%.4d %.4d", {"-7", "123456"}, "-0007 123456"},
        {"%.0d %.x %.4d", {"5"}, "%.0d %.x 0005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatText(c.pattern, c.values), c.filled);
    }
}

TEST(CountedNounTest, TakesTheRussianFormTheNumberAsks) {
    // The last two digits decide. 21 ends in 1 and takes the first form, but 11 and 111 are in the
    // teens and take the third; 1004 ends in 4 and takes the second. The sign is ignored, so -1
    // counts like 1.
    const struct {
        std::int64_t count;
        const char* expected;
    } cases[] = {
        {0, "0 тиражей"},     {1, "1 тираж"},       {2, "2 тиража"},       {4, "4 тиража"},
        {5, "5 тиражей"},     {11, "11 тиражей"},   {12, "12 тиражей"},    {14, "14 тиражей"},
        {21, "21 тираж"},     {22, "22 тиража"},    {25, "25 тиражей"},    {101, "101 тираж"},
        {111, "111 тиражей"}, {112, "112 тиражей"}, {1004, "1004 тиража"}, {-1, "-1 тираж"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountedNoun(c.count, "тираж", "тиража", "тиражей"), c.expected) << c.count;
}

// --- command-line splitting --------------------------------------------------------------

TEST(SplitCommandLineTest, WindowsQuotingRules) {
    struct Case {
        const char* line;
        std::vector<std::string> expected;
    };
    // After the program name, backslashes are special just before a quote. Two of them give one
    // backslash and the quote still opens or closes, while an odd one makes the quote literal:
    // three before a quote give a backslash and a quote. In a\\b no quote follows and both stay. A
    // doubled quote inside quotes gives one quote, and a missing closing quote is taken to be at
    // the end of the line.
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"prog", {"prog"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {R"("/opt/my programs/run" x)", {"/opt/my programs/run", "x"}},
        {R"(/opt/my" "programs/run x)", {"/opt/my programs/run", "x"}},
        // backslashes in the program name are path characters, even before a quote
        {R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},
        {R"(p "a b" c)", {"p", "a b", "c"}},
        {R"(p a"b c"d)", {"p", "ab cd"}},
        {R"(p "" x)", {"p", "", "x"}},
        {R"(p \"a\")", {"p", R"("a")"}},
        {R"(p \\"a b")", {"p", R"(\a b)"}},
        {R"(p \\\"a)", {"p", R"(\"a)"}},
        {R"(p a\\b c\d)", {"p", R"(a\\b)", R"(c\d)"}},
        {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
        {R"(p "say ""hi""")", {"p", R"(say "hi")"}},
        {R"(p "unterminated arg)", {"p", "unterminated arg"}},
        {"p кириллица \"два слова\"", {"p", "кириллица", "два слова"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.expected) << c.line;
}

// --- starting programs -------------------------------------------------------------------

class RunProgramTest : public ::testing::Test {
protected:
    testing::SettingsOverride settings;
    ScriptedUiHost host;
    TempDir dir;
};

TEST_F(RunProgramTest, ReturnsTheExitCodeAndPumpsMessagesWhileWaiting) {
    struct Case {
        const char* command;
        int expected;
        // Set for the row that sleeps 0.3 seconds. The others may finish before a second round, so
        // no number of rounds is expected of them.
        bool runsAWhile; // long enough for several rounds of messages
    };
    const Case cases[] = {
        {R"(/bin/sh -c "exit 0")", 0, false},
        {R"(/bin/sh -c "sleep 0.3; exit 3")", 3, true},
        {R"(/bin/sh -c "exit 255")", 255, false},
        {R"(sh -c "exit 5")", 5, false},                         // found through PATH
        {R"(/bin/sh -c "kill -TERM $$")", 128 + SIGTERM, false}, // killed by a signal
    };
    for (const auto& c : cases) {
        // The host is shared by all rows, so its counter starts again for each of them.
        host.processed = 0;
        EXPECT_EQ(RunProgram(dir.path(), c.command, sw::kShowNormal, true), c.expected)
            << c.command;
        if (c.runsAWhile) {
            EXPECT_GE(host.processed, 2) << c.command;
        }
    }
}

TEST_F(RunProgramTest, PassesQuotedArgumentsUnchangedAndStartsInTheFolder) {
    // The word after the script becomes the shell's $0 and the rest become "$@", which printf
    // writes in brackets, one per line. Nothing between the test and the program may expand the
    // last argument, so $HOME, the semicolon and the star must arrive as written.
    const std::string command =
        R"(/bin/sh -c "pwd -P > out.txt; printf '[%s]\n' \"$@\" >> out.txt" sh )"
        R"("two words" "say ""hi""" back\\slash "" $HOME;*)";
    ASSERT_EQ(RunProgram(dir.path(), command, sw::kShowNormal, true), 0);
    // "pwd -P" prints the folder with symbolic links resolved, so the expected path is made
    // canonical as well.
    const std::string expected = fs::canonical(dir.path()).string() +
                                 "\n[two words]\n[say \"hi\"]\n[back\\\\slash]\n[]\n[$HOME;*]\n";
    EXPECT_EQ(ReadText(dir / "out.txt"), expected);
}

TEST_F(RunProgramTest, StartFailuresRaiseTheNumberedSystemText) {
    const fs::path plainFile = dir / "not-executable";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // permissions change.
    std::ofstream(plainFile) << "#!/bin/sh\nexit 0\n";
    // With no execute bit for anyone, the start fails with EACCES even for the superuser.
    fs::permissions(plainFile, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::string folder;
        std::string command;
        int code;
    };
    // ENOENT covers more than a missing program: a blank command line names no program, and a
    // start folder that does not exist fails the same way although /bin/true could run.
    const Case cases[] = {
        {"", "/no/such/program arg", ENOENT},
        {"", "belvora-no-such-program-on-path", ENOENT},
        {"", "   ", ENOENT},
        {(dir / "missing-folder").string(), "/bin/true", ENOENT},
        {"", plainFile.string(), EACCES},
    };
    for (const auto& c : cases) {
        try {
            RunProgram(c.folder, c.command, sw::kShowNormal, true);
            ADD_FAILURE() << "started: " << c.command;
        } catch (const ESystemError& e) {
            EXPECT_EQ(e.Code(), c.code) << c.command;
            EXPECT_EQ(std::string(e.what()), SysErrorText(c.code, true)) << c.command;
        }
    }
}

TEST_F(RunProgramTest, WithoutWaitReturnsZeroWhileTheProgramStillRuns) {
    // The program cannot finish before the test creates "go" (or ten seconds pass).
    const std::string command =
        R"(/bin/sh -c "i=0; while [ ! -e go ] && [ $i -lt 200 ]; do sleep 0.05; )"
        R"(i=$((i+1)); done; echo done > out; exit 9")";
    // The exit code 9 must not show up here, since the call returns before the program has one.
    EXPECT_EQ(RunProgram(dir.path(), command, sw::kShowNormal, false), 0);
    // "out" is written after the loop that waits for "go", so its absence shows that the program
    // is still waiting.
    EXPECT_FALSE(fs::exists(dir / "out"));
    std::ofstream(dir / "go") << "1";
    EXPECT_TRUE(AwaitFile(dir / "out"));
}

TEST_F(RunProgramTest, TimeOutTerminatesAndNamesOnlyTheFileName) {
    // exec replaces the shell without changing the process id, so the id in the file is that of
    // the sleeping program the time-out has to end. The limit passed below is one second.
    const std::string command = R"(/bin/sh -c "echo $$ > pid; exec sleep 30")";
    try {
        RunProgram(dir.path(), command, sw::kShowNormal, true, {}, 1);
        ADD_FAILURE() << "no time-out";
    } catch (const ESystemError& e) {
        // The command says /bin/sh, but the message is to contain just "sh".
        EXPECT_EQ(std::string(e.what()), FormatText(texts::kProcessWaitTimedOut, {"sh"}));
        EXPECT_EQ(e.Code(), ETIMEDOUT);
    }
    const pid_t pid = ReadPid(dir / "pid");
    EXPECT_TRUE(ProcessIsGone(pid)); // terminated and reaped
}

TEST_F(RunProgramTest, TimeOutKillsAGroupThatIgnoresTerminationRequests) {
    const std::string command =
        R"(/bin/sh -c "trap '' TERM; echo $$ > pid; sleep 30 & echo $! > child; wait")";
    EXPECT_THROW(RunProgram(dir.path(), command, sw::kShowNormal, true, {}, 1), ESystemError);
    const pid_t shell = ReadPid(dir / "pid");
    const pid_t child = ReadPid(dir / "child");
    EXPECT_TRUE(ProcessIsGone(shell));
    // The sleep is the shell's child and not the test's, so another process reaps it and its end
    // may show a little later. The shell itself has to be gone as soon as the call returns.
    EXPECT_TRUE(ProcessEnds(child)) << "the program's own child survived";
}

TEST_F(RunProgramTest, TimeOutNeedsMoreThanTheLimitOnTheTickCounter) {
    // Ticks: the start, then exactly 60 s (not yet more), then 60 s and 1 ms; the counter
    // wraps on the way, as the 32-bit tick count does after 49.7 days.
    const std::uint32_t start = 0xFFFFF000u;
    const std::vector<std::uint32_t> ticks = {start, start + 60000u, start + 60001u};
    std::size_t next = 0;
    // Once the list is used up its last value repeats, so further calls stay in range.
    settings.TickSource([&] { return ticks[std::min(next++, ticks.size() - 1)]; });
    int rounds = 0;
    const auto countRounds = [&](bool&) {
        ++rounds;
    };
    // The real program sleeps 30 seconds, so a wait that went by real time would end normally
    // before the limit of 60. The exception can come only from the replaced ticks.
    EXPECT_THROW(RunProgram(dir.path(), "/bin/sleep 30", sw::kShowNormal, true, countRounds, 60),
                 ESystemError);
    // The round that sees exactly 60000 ms goes on, and the one that sees 60001 ms ends the wait.
    EXPECT_EQ(rounds, 2);
}

TEST_F(RunProgramTest, AbortRaisesAndLeavesTheProgramRunning) {
    const fs::path pidFile = dir / "pid";
    // Aborts once the id is on disk; an earlier abort could leave a running program that the test
    // cannot find. The limit of 20 seconds ends the wait if the file never appears.
    const auto abortOncePidIsWritten = [&](bool& abort) {
        abort = fs::exists(pidFile) && fs::file_size(pidFile) > 0;
    };
    pid_t pid = 0;
    try {
        RunProgram(dir.path(), R"(/bin/sh -c "echo $$ > pid; exec sleep 30")", sw::kShowNormal,
                   true, abortOncePidIsWritten, 20);
        ADD_FAILURE() << "no abort";
    } catch (const ESystemError& e) {
        EXPECT_EQ(std::string(e.what()), FormatText(texts::kProcessWaitAborted, {"sh"}));
        EXPECT_EQ(e.Code(), ECANCELED);
    }
    pid = ReadPid(pidFile);
    // Signal 0 delivers nothing and just tells whether the process exists. A zombie would pass as
    // well, so the next check rules that out before the program is killed as cleanup.
    EXPECT_EQ(::kill(pid, 0), 0) << "the aborted wait ended the program";
    EXPECT_FALSE(ProcessIsGone(pid));
    ::kill(pid, SIGKILL);
}

// --- addresses ---------------------------------------------------------------------------

TEST(OpenAddressTest, SchemesArePrefixedOnlyWhenMissing) {
    struct Case {
        void (*open)(const std::string&);
        const char* address;
        const char* expected;
    };
    // Schemes match without regard to case, and the address keeps its spelling.
    // "http:/example.com" lacks the second slash and so counts as having no scheme. Each function
    // knows its own schemes, which is why a mailto address given to OpenUrl is prefixed too.
    const Case cases[] = {
        {OpenUrl, "example.com/draws", "http://example.com/draws"},
        {OpenUrl, "http://example.com", "http://example.com"},
        {OpenUrl, "HTTPS://example.com", "HTTPS://example.com"},
        {OpenUrl, "FTP://files.example.com", "FTP://files.example.com"},
        {OpenUrl, "ftps://files.example.com", "ftps://files.example.com"},
        {OpenUrl, "http:/example.com", "http://http:/example.com"},
        {OpenUrl, "mailto:a@example.com", "http://mailto:a@example.com"},
        {OpenMailTo, "support@example.com", "mailto:support@example.com"},
        {OpenMailTo, "MailTo:support@example.com", "MailTo:support@example.com"},
        {OpenMailTo, "http://example.com", "mailto:http://example.com"},
    };
    for (const auto& c : cases) {
        // A new host per row starts with an empty list, so the count of one belongs to this call
        // alone. It must hold before the first entry is read.
        ScriptedUiHost host;
        c.open(c.address);
        ASSERT_EQ(host.openedAddresses.size(), 1u) << c.address;
        EXPECT_EQ(host.openedAddresses[0], c.expected);
    }
}

// --- paths -------------------------------------------------------------------------------

TEST(NetworkPathTest, LocalAndVirtualFileSystemsAreNotNetwork) {
    TempDir dir;
    // Paths that do not exist yet, relative ones and the empty path need an answer too, not an
    // error.
    for (const fs::path& path :
         {fs::path("/tmp"), fs::path("/proc"), fs::path("/proc/self/exe"), dir.path(),
          dir / "not/yet/there.xlsx", fs::path("."), fs::path("relative/missing"), fs::path()})
        EXPECT_FALSE(IsNetworkPath(path)) << path;
}

TEST(NetworkPathTest, FileSystemTypesAndFuseMountTypes) {
    struct Case {
        std::uint32_t type;
        const char* mountType;
        bool network;
    };
    // The three rows with 0x65735546 expect different answers, so there the mount type decides:
    // "fuse.sshfs" is a network one, "fuse.ntfs-3g" and an empty type are not.
    const Case cases[] = {
        {0x6969, "nfs4", true},           {0xFF534D42, "cifs", true},
        {0xFE534D42, "smb3", true},       {0x517B, "smbfs", true},
        {0x01021997, "9p", true},         {0x6B414653, "afs", true},
        {0x65735546, "fuse.sshfs", true}, {0x65735546, "fuse.ntfs-3g", false},
        {0x65735546, "", false},          {0xEF53, "ext4", false},
        {0x01021994, "tmpfs", false},     {0x9FA0, "proc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::IsNetworkFileSystem(c.type, c.mountType), c.network)
            << std::hex << c.type << " " << c.mountType;
}

TEST(ModuleFileNameTest, NamesTheRunningExecutable) {
    const fs::path path = ModuleFileName();
    EXPECT_TRUE(path.is_absolute());
    // Compares the files behind the two paths and not their spelling, so a link on the way does
    // not matter.
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

} // namespace
} // namespace belvora
