// Running programs from tests.
#include "external_tools.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace belvora::testing {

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
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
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
    if (errorFile) {
        std::rewind(errorFile.get());
        errors->clear();
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, errorFile.get())) > 0;)
            errors->append(buffer, n);
    }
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
