// Operating-system helpers: error texts and their exception, the program's own path, network
// paths, starting a program and waiting for it, and opening web and mail addresses.
#pragma once

#include "support/errors.h"
#include "support/format_text.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {

// A failure reported by the operating system, with the errno code behind it (ECANCELED and
// ETIMEDOUT for an abandoned or timed-out wait).
class ESystemError : public Error {
public:
    ESystemError(const std::string& message, int code) : Error(message), code_(code) {}
    int Code() const noexcept { return code_; }

private:
    int code_;
};

// The C library's text for an errno code, trimmed, in one of three forms: code 0 gives the
// success sentence with a full stop; numbered gives SysError #code: "text"!; otherwise "text"!.
std::string SysErrorText(int code, bool numbered);
// SysErrorText of the calling thread's errno.
std::string LastSysErrorText(bool numbered);
// Raises ESystemError with the numbered text when code is not 0.
void CheckSysError(int code);
// CheckSysError of errno.
void RaiseLastSysError();

// Full path of the running executable.
std::string ModuleFileName();

// True for a path on a network file system (NFS, SMB/CIFS, AFS, Coda, 9P, Ceph, sshfs, ...).
// A path that does not exist yet is judged by its nearest existing parent folder.
bool IsNetworkPath(const std::filesystem::path& path);

// Windows show-mode values; accepted for the callers' sake, a started program opens its own
// windows as it likes.
namespace sw {
inline constexpr int kHide = 0;
inline constexpr int kShowNormal = 1;
inline constexpr int kShowDefault = 10;
} // namespace sw

// Called while waiting for a program; setting the flag to true stops the wait.
using RunAbortHandler = std::function<void(bool& abort)>;

// Starts the command line in a new session, in folder (empty: the current one), and returns
// 0 at once unless wait is set. With wait it processes UI messages every 100 ms and returns
// the exit code (128 + signal number for a program killed by a signal). An abort from the
// handler raises ESystemError and leaves the program running; after timeoutSeconds (0: never)
// the program's process group gets SIGTERM, then SIGKILL, and ESystemError is raised. A
// program that cannot be started raises the numbered system text.
//
// The command line is split into arguments by SplitCommandLine and never handed to a shell.
// A program name without '/' is looked up in PATH; a relative path is taken from the caller's
// current folder, not from folder.
int RunProgram(const std::string& folder, const std::string& commandLine, int show, bool wait,
               const RunAbortHandler& abortHandler = {}, unsigned timeoutSeconds = 0);

// One program to start, its arguments given one by one (never split from a text).
struct ProgramRun {
    std::vector<std::string> arguments; // the program file first
    std::string folder;                 // its current folder; empty: the caller's
    bool wait = false;
    RunAbortHandler abortHandler;
    unsigned timeoutSeconds = 0;
    // The program gets SIGKILL when the caller's thread ends (also when the caller is killed);
    // the program must be given by a path.
    bool tiedToCaller = false;
};

// RunProgram with the arguments as they are, under the same rules as above.
int RunProgram(const ProgramRun& run);

// Splits a command line by the Windows rules: blanks and tabs separate arguments; double
// quotes group, and a pair of them inside a quoted part stands for one quote; 2n backslashes
// before a quote give n backslashes and the quote groups, 2n+1 give n and a literal quote;
// other backslashes are literal. The program name (first argument) only groups by quotes.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Opens a web address through the UI host; one without an http, https, ftp or ftps scheme
// gets "http://" in front. Failures are ignored.
void OpenUrl(const std::string& address);
// Opens a mail address through the UI host, adding "mailto:" unless it is there.
void OpenMailTo(const std::string& address);

namespace detail {
// What SysErrorText does to the C library's text: at most 256 characters, then trailing
// blanks, control characters and full stops removed.
std::string TrimSystemMessage(std::string_view message);
// The statfs type (and, for FUSE, the mount type such as "fuse.sshfs") of a network file system.
bool IsNetworkFileSystem(std::uint32_t statfsType, std::string_view mountType);
} // namespace detail

} // namespace belvora
