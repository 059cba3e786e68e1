// Operating-system helpers on Linux: errno texts, statfs types, posix_spawn and the UI port.
#include "support/system_helpers.h"

#include "support/ascii_case.h"
#include "support/posix_file.h"
#include "support/program_folder.h"
#include "support/texts.h"
#include "support/ui_helpers.h"
#include "support/ui_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/close_range.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace belvora {

namespace {

// statfs f_type values of network file systems (the kernel's magic numbers).
constexpr std::uint32_t kNfsMagic = 0x6969;
constexpr std::uint32_t kSmbMagic = 0x517B;
constexpr std::uint32_t kCifsMagic = 0xFF534D42;
constexpr std::uint32_t kSmb2Magic = 0xFE534D42;
constexpr std::uint32_t kOpenAfsMagic = 0x5346414F;
constexpr std::uint32_t kKernelAfsMagic = 0x6B414653;
constexpr std::uint32_t kCodaMagic = 0x73757245;
constexpr std::uint32_t kNcpMagic = 0x564C;
constexpr std::uint32_t kV9fsMagic = 0x01021997;
constexpr std::uint32_t kCephMagic = 0x00C36400;
constexpr std::uint32_t kLustreMagic = 0x0BD00BD0;
constexpr std::uint32_t kOrangeFsMagic = 0x20030528;
constexpr std::uint32_t kFuseMagic = 0x65735546;

// FUSE serves local file systems too (ntfs-3g, exFAT); only these reach over the network.
constexpr std::string_view kNetworkFuseTypes[] = {
    "fuse.sshfs", "fuse.s3fs", "fuse.rclone", "fuse.curlftpfs", "fuse.gcsfuse", "fuse.glusterfs"};

// The mount type ("ext4", "fuse.sshfs", ...) of the mount whose device is dev.
std::string MountTypeOf(dev_t dev) {
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string line;
    while (std::getline(mounts, line)) {
        // id parent major:minor root mount-point options [optional...] - type source options
        std::istringstream fields(line);
        std::string id, parent, device;
        fields >> id >> parent >> device;
        if (device != wanted)
            continue;
        const auto separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type;
        tail >> type;
        return type;
    }
    return {};
}

std::string ProgramFileName(const std::string& program) {
    return std::filesystem::path(program).filename().string();
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status); // the shells' convention
    return 0;
}

// Leaves the reaping of a child that nobody waits for any more to a small thread, so that it
// does not linger as a zombie while this program runs.
void ReleaseChild(pid_t pid) noexcept {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread the child stays a zombie until this program ends; harmless.
    }
}

// A started program until it has been reaped or released.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() {
        if (!reaped_)
            ReleaseChild(pid_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True once the program has ended (it is then reaped).
    bool Ended() {
        if (reaped_)
            return true;
        pid_t result;
        while ((result = ::waitpid(pid_, &status_, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (result < 0) {
            // Someone else reaped it (SIGCHLD ignored): its exit code is lost.
            reaped_ = true;
            CheckSysError(errno);
        }
        reaped_ = result == pid_;
        return reaped_;
    }

    // Waits up to the given time for the end, checking every 10 ms.
    bool WaitFor(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (Ended())
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(deadline - now, kPollStep));
        }
    }

    // SIGTERM to the program's process group (it leads one, being started in a new session),
    // a grace period for the leader to end, then SIGKILL to whatever of the group is left.
    void Terminate() {
        ::kill(-pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
        while (!LeaderExited() && std::chrono::steady_clock::now() < deadline) {
            ProcessMessages();
            std::this_thread::sleep_for(kPollStep);
        }
        // Not reaped yet, so the group id cannot have passed to another process.
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

    int ExitCode() const { return ExitCodeOf(status_); }

private:
    static constexpr std::chrono::milliseconds kPollStep{10};
    static constexpr std::chrono::milliseconds kTerminateGrace{2000};

    // Whether the leader has ended, without reaping it.
    bool LeaderExited() {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
            return errno != EINTR;
        return info.si_pid != 0;
    }

    pid_t pid_;
    int status_ = 0;
    bool reaped_ = false;
};

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

} // namespace

namespace detail {

std::string TrimSystemMessage(std::string_view message) {
    constexpr std::size_t kMaxCharacters = 256;
    std::size_t characters = 0;
    std::size_t end = 0;
    for (; end < message.size(); ++end) {
        const auto byte = static_cast<unsigned char>(message[end]);
        if ((byte & 0xC0) != 0x80 && ++characters > kMaxCharacters)
            break; // never cut a character in half
    }
    while (end > 0) {
        const auto byte = static_cast<unsigned char>(message[end - 1]);
        if (byte > ' ' && byte != '.' && byte != 0x7F)
            break;
        --end;
    }
    return std::string(message.substr(0, end));
}

bool IsNetworkFileSystem(std::uint32_t statfsType, std::string_view mountType) {
    switch (statfsType) {
    case kNfsMagic:
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic:
    case kOpenAfsMagic:
    case kKernelAfsMagic:
    case kCodaMagic:
    case kNcpMagic:
    case kV9fsMagic:
    case kCephMagic:
    case kLustreMagic:
    case kOrangeFsMagic:
        return true;
    case kFuseMagic:
        for (const auto type : kNetworkFuseTypes) {
            if (mountType == type)
                return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace detail

std::string SysErrorText(int code, bool numbered) {
    const std::string message = detail::TrimSystemMessage(ErrnoText(code));
    if (code == 0)
        return FormatText(texts::kSysErrorSuccess, {message});
    if (numbered)
        return FormatText(texts::kSysErrorNumbered, {std::to_string(code), message});
    return FormatText(texts::kSysErrorPlain, {message});
}

std::string LastSysErrorText(bool numbered) {
    return SysErrorText(errno, numbered);
}

void CheckSysError(int code) {
    if (code != 0)
        throw ESystemError(SysErrorText(code, true), code);
}

void RaiseLastSysError() {
    CheckSysError(errno);
}

std::string ModuleFileName() {
    return ProgramFilePath().string();
}

bool IsNetworkPath(const std::filesystem::path& path) {
    if (path.empty())
        return false;
    std::error_code error;
    std::filesystem::path probe = std::filesystem::absolute(path, error);
    if (error)
        return false;
    struct statfs fileSystem {};
    struct stat status {};
    while (::statfs(probe.c_str(), &fileSystem) != 0 || ::stat(probe.c_str(), &status) != 0) {
        const auto parent = probe.parent_path();
        if (parent == probe)
            return false;
        probe = parent;
    }
    const auto type = static_cast<std::uint32_t>(fileSystem.f_type);
    return detail::IsNetworkFileSystem(type, type == kFuseMagic ? MountTypeOf(status.st_dev) : "");
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t';
    };
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i == line.size())
        return arguments;

    // The program name is a path: quotes group, backslashes are plain path characters.
    std::string name;
    for (bool quoted = false; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && isBlank(line[i]))
            break;
        else
            name += line[i];
    }
    arguments.push_back(std::move(name));

    for (;;) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size())
            break;
        std::string argument;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '\\') {
                std::size_t count = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    argument.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(count, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (!quoted && isBlank(c)) {
                break;
            } else {
                argument += c;
                ++i;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

int RunProgram(const std::string& folder, const std::string& commandLine, int show, bool wait,
               const RunAbortHandler& abortHandler, unsigned timeoutSeconds) {
    static_cast<void>(show); // a Linux program decides itself how its windows open
    ProgramRun run;
    run.folder = folder;
    run.arguments = SplitCommandLine(commandLine);
    run.wait = wait;
    run.abortHandler = abortHandler;
    run.timeoutSeconds = timeoutSeconds;
    return RunProgram(run);
}

namespace {

// fork and exec for a program that must not outlive its caller: posix_spawn cannot ask for
// the parent-death signal. Between fork and exec the child makes only async-signal-safe calls.
pid_t SpawnTiedToCaller(const std::string& program, const std::string& folder,
                        const std::vector<char*>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        RaiseLastSysError();
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    const pid_t caller = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        RaiseLastSysError();
    if (pid == 0) {
        int error = 0;
        sigset_t noSignals;
        sigemptyset(&noSignals);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP)
                ::sigaction(signal, &byDefault, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        if (::setsid() < 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            error = errno;
        // The caller may have ended before the signal was asked for.
        if (error == 0 && ::getppid() != caller)
            ::_exit(127);
        if (error == 0 && !folder.empty() && ::chdir(folder.c_str()) != 0)
            error = errno;
        if (error == 0) {
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execv(program.c_str(), argv.data());
            error = errno;
        }
        [[maybe_unused]] const ssize_t written = ::write(writeEnd.Get(), &error, sizeof error);
        ::_exit(127);
    }
    writeEnd.Reset();
    int childError = 0;
    ssize_t got;
    while ((got = ::read(readEnd.Get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        CheckSysError(childError);
    }
    return pid;
}

} // namespace

int RunProgram(const ProgramRun& run) {
    std::vector<std::string> arguments = run.arguments;
    if (arguments.empty() || arguments.front().empty())
        CheckSysError(ENOENT);
    std::string& program = arguments.front();
    const bool searchPath = program.find('/') == std::string::npos;
    if (!searchPath && program.front() != '/') {
        // The child changes folder before it starts the program; keep the caller's meaning.
        std::error_code error;
        program = std::filesystem::absolute(program, error).string();
        CheckSysError(error.value());
    }
    if (run.tiedToCaller && searchPath)
        CheckSysError(ENOENT);
    const std::string fileName = ProgramFileName(program);

    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (run.tiedToCaller) {
        pid = SpawnTiedToCaller(program, run.folder, argv);
    } else {
        SpawnSetup setup;
        if (!run.folder.empty())
            CheckSysError(
                posix_spawn_file_actions_addchdir_np(&setup.actions_, run.folder.c_str()));
        // Like a process that inherits no handles: only standard input, output and error pass.
        CheckSysError(posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3));
        sigset_t noSignals;
        sigemptyset(&noSignals);
        sigset_t allSignals;
        sigfillset(&allSignals);
        sigdelset(&allSignals, SIGKILL);
        sigdelset(&allSignals, SIGSTOP);
        CheckSysError(posix_spawnattr_setsigmask(&setup.attributes_, &noSignals));
        CheckSysError(posix_spawnattr_setsigdefault(&setup.attributes_, &allSignals));
        // A new session stands for the new console: the program is cut off from our terminal
        // and leads its own process group, which a time-out terminates as a whole.
        CheckSysError(posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSID |
                                                                       POSIX_SPAWN_SETSIGMASK |
                                                                       POSIX_SPAWN_SETSIGDEF));
        const int started = searchPath ? posix_spawnp(&pid, program.c_str(), &setup.actions_,
                                                      &setup.attributes_, argv.data(), environ)
                                       : posix_spawn(&pid, program.c_str(), &setup.actions_,
                                                     &setup.attributes_, argv.data(), environ);
        CheckSysError(started);
    }

    ChildProcess child(pid);
    if (!run.wait)
        return 0;

    const std::uint32_t startTick = TickCount();
    const std::uint64_t limitMs = std::uint64_t{run.timeoutSeconds} * 1000;
    while (!child.Ended()) {
        ProcessMessages();
        if (run.abortHandler) {
            bool abort = false;
            run.abortHandler(abort);
            if (abort)
                throw ESystemError(FormatText(texts::kProcessWaitAborted, {fileName}), ECANCELED);
        }
        if (child.WaitFor(std::chrono::milliseconds(100)))
            break;
        const std::uint32_t elapsed = TickCount() - startTick;
        if (limitMs > 0 && elapsed > limitMs) {
            child.Terminate();
            throw ESystemError(FormatText(texts::kProcessWaitTimedOut, {fileName}), ETIMEDOUT);
        }
    }
    return child.ExitCode();
}

void OpenUrl(const std::string& address) {
    constexpr std::string_view kSchemes[] = {"http://", "https://", "ftp://", "ftps://"};
    for (const auto scheme : kSchemes) {
        if (StartsWithIgnoringAsciiCase(address, scheme)) {
            CurrentUiHost()->OpenAddress(address);
            return;
        }
    }
    CurrentUiHost()->OpenAddress("http://" + address);
}

void OpenMailTo(const std::string& address) {
    if (StartsWithIgnoringAsciiCase(address, "mailto:"))
        CurrentUiHost()->OpenAddress(address);
    else
        CurrentUiHost()->OpenAddress("mailto:" + address);
}

} // namespace belvora
