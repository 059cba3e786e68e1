// Running programs from tests.
#include "external_tools.h"

#include "support/posix_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace belvora::testing {
namespace {

// Hands `/usr/bin/python3 ARGS...` to the Python server that ctest starts for the tests
// (python_server.py), which runs it in a process forked from an interpreter that has openpyxl
// and scipy imported already, with this process's folder, environment and the given streams.
// The connection, to read the call's exit status from once its output has ended; nothing when
// no server answers (a test run by itself), and the caller starts the interpreter as usual.
std::optional<UniqueFd> SendToPythonServer(const std::vector<std::string>& argv, int out, int err) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = BELVORA_PYTHON_SOCKET;
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.Valid() ||
        ::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0)
        return std::nullopt;

    std::string request(4, '\0');
    const auto field = [&request](const std::string& text) {
        request += text;
        request += '\0';
    };
    char cwd[4096];
    field(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/");
    field(std::to_string(argv.size()));
    for (const auto& arg : argv)
        field(arg);
    for (char** entry = environ; *entry != nullptr; ++entry)
        field(*entry);
    const auto length = static_cast<std::uint32_t>(request.size() - 4);
    for (int i = 0; i < 4; ++i)
        request[i] = static_cast<char>(length >> (8 * i));

    // The streams travel with the first byte; the rest follows as a plain stream.
    const int fds[3] = {0, out, err};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    iovec first{request.data(), 1};
    msghdr message{};
    message.msg_iov = &first;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    ssize_t sent;
    while ((sent = ::sendmsg(connection.Get(), &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent != 1)
        return std::nullopt;
    // send, not write: a server gone mid-request must not end this process by SIGPIPE.
    for (std::size_t at = 1; at < request.size();) {
        const ssize_t n =
            ::send(connection.Get(), request.data() + at, request.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the Python server stopped reading a request");
        at += static_cast<std::size_t>(n);
    }
    return connection;
}

// The exit status the server sends once the call has ended.
int ReceiveStatus(const UniqueFd& connection) {
    unsigned char status[4];
    if (ReadFully(connection.Get(), status, sizeof status).done != sizeof status)
        throw std::runtime_error("the Python server ended without the call's exit status");
    return static_cast<int>(status[0] | status[1] << 8 | status[2] << 16 |
                            static_cast<std::uint32_t>(status[3]) << 24);
}

} // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) {
    if (argv.empty())
        throw std::invalid_argument("RunProgram needs a program");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // A file, not a second pipe: a child filling one pipe while we read the other cannot stall.
    std::unique_ptr<FILE, int (*)(FILE*)> errorFile(errors != nullptr ? std::tmpfile() : nullptr,
                                                    std::fclose);
    if (errors != nullptr && !errorFile)
        throw std::runtime_error("tmpfile failed");
    if (errorFile)
        posix_spawn_file_actions_adddup2(&actions, ::fileno(errorFile.get()), 2);
    std::optional<UniqueFd> server;
    if (argv[0] == kPython && argv.size() > 1)
        server = SendToPythonServer(argv, pipeFds[1], errorFile ? ::fileno(errorFile.get()) : 2);
    pid_t pid = 0;
    int rc = 0;
    if (!server) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (output != nullptr)
        *output = text;
    // The status comes once the call has ended, so its errors are all in the file by then.
    const std::optional<int> serverStatus =
        server ? std::optional<int>(ReceiveStatus(*server)) : std::nullopt;
    if (errorFile) {
        std::rewind(errorFile.get());
        errors->clear();
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, errorFile.get())) > 0;)
            errors->append(buffer, n);
    }
    if (serverStatus)
        return *serverStatus;
    if (rc != 0)
        return 127;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 128;
}

bool HaveProgram(const std::string& program) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (::access((std::string(dir) + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

bool HaveOpenpyxl() {
    static const bool have =
        ::access(kPython, X_OK) == 0 && RunProgram({kPython, "-c", "import openpyxl"}) == 0;
    return have;
}

bool HaveScipy() {
    static const bool have =
        ::access(kPython, X_OK) == 0 && RunProgram({kPython, "-c", "import scipy.stats"}) == 0;
    return have;
}

bool HaveSoffice() {
    return HaveProgram("soffice");
}

} // namespace belvora::testing
