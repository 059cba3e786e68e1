// The built window program in a portable folder of its own, stamped with build N, finds build
// N+1 on the replica at start, and a plugin loaded into it plays the user who presses
// "Установить" and confirms the box. The update restarts the program: the first process must
// end and exactly one process of the folder's program must run afterwards, the new build with
// its task list on screen. Processes are told apart by their ids; every wait is bounded
// generously, nothing is timed.
#include "archive_replica.h"
#include "selfupdate/version_record.h"
#include "temp_dir.h"
#include "update_set.h"
#include "update_set_builder.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace belvora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far above what a loaded two-core machine needs, even under the sanitizers.
constexpr auto kPatience = std::chrono::minutes(3);

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The ids of the running processes whose program is this file.
std::set<pid_t> ProcessesRunning(const fs::path& program) {
    std::set<pid_t> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
        if (!gone && exe == program)
            found.insert(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// The pids noted with this step in the plugin's log.
std::set<pid_t> Noted(const fs::path& log, const std::string& step) {
    std::set<pid_t> pids;
    std::istringstream lines(ReadFile(log));
    std::string what;
    pid_t pid = 0;
    while (lines >> what >> pid) {
        if (what == step)
            pids.insert(pid);
    }
    return pids;
}

class RestartAfterUpdateTest : public ::testing::Test {
protected:
    RestartAfterUpdateTest() : server_(replica::ReplicaOptions{.https = true}) {}

    void SetUp() override {
        // The new instance is started by the old one; once that ends, it becomes this
        // process's child, so the test can wait for it and never leaves it behind.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        server_.Start();
        server_.ServeUpdateSet(set_.path());
        program_ = folder_ / "belvora-loader";
        fs::copy_file(BELVORA_LOADER_PATH, program_);
        StampVersionRecord(program_, "1.0.0.5");
        const fs::path next = output_ / "belvora-loader";
        fs::copy_file(BELVORA_LOADER_PATH, next);
        StampVersionRecord(next, "1.0.0.6");
        const fs::path package = set_ / "belvora-1.0.0.6.upd";
        testing::WriteSelfExtractingPackage(package, {{"belvora-loader", ReadFile(next)}});
        const std::string manifest = testing::ManifestText(
            {{"belvora-loader",
              {{"VerId", "1.0.0.6"},
               {"Description", "Сборка 6"},
               {"DownloadUrl", server_.BaseUrl() + "/files/au_loaders/belvora-1.0.0.6.upd"},
               {"OriginalFileName", "setup.run"},
               {"SHA256", testing::Sha256Of(package)}}}});
        WriteFile(set_ / "MirellLoaders_AU.cfg", manifest);
        WriteFile(set_ / "MirellLoaders_AU.cfg.sig", key_.Sign(manifest));
        WriteFile(folder_ / "belvora-loader.portable", "");
        WriteFile(folder_ / "belvora-loader.cfg",
                  "[Installation]\nUpdateUrl=" + server_.BaseUrl() + "/\nUpdatePublicKey=" +
                      key_.PublicKeyBase64() + "\nCaFile=" + server_.CaFile() + "\n");
        // One unchecked task: its row shows that the start-up went past the update check.
        WriteFile(folder_ / "belvora-loader.ini",
                  "[BELVORA_20x80]\nactive=0\nfile=" + (output_ / "keno.xlsx").string() +
                      "\nsheet=Кено\n");
    }

    void TearDown() override {
        // A first instance that did not end runs a program file the update replaced, so only
        // its id finds it.
        if (first_ > 0)
            ::kill(first_, SIGKILL);
        for (pid_t pid : ProcessesRunning(program_))
            ::kill(pid, SIGKILL);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    pid_t Start() {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            if (!text.starts_with("QT_") && !text.starts_with("HOME=") && !text.starts_with("XDG_"))
                variables.push_back(text);
        }
        variables.push_back("QT_QPA_PLATFORM=offscreen");
        variables.push_back(std::string("QT_PLUGIN_PATH=") + BELVORA_TEST_PLUGIN_DIR);
        variables.push_back("QT_QPA_GENERIC_PLUGINS=belvora-modal-answerer");
        variables.push_back("BELVORA_ANSWER_LOG=" + log_.string());
        variables.push_back("HOME=" + (output_ / "home").string());
        std::vector<char*> environment;
        for (std::string& variable : variables)
            environment.push_back(variable.data());
        environment.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (output_ / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (output_ / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.path().c_str());
        std::string path = program_.string();
        char* argv[] = {path.data(), nullptr};
        pid_t pid = 0;
        const int started =
            posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environment.data());
        posix_spawn_file_actions_destroy(&actions);
        first_ = started == 0 ? pid : -1;
        return first_;
    }

    // Waits for the child to end; its wait status, or -1 when it did not end in time.
    int WaitForEnd(pid_t pid) {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                // Its id is free for other processes from now on.
                if (pid == first_)
                    first_ = -1;
                return status;
            }
            if (ended < 0)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    // Waits until a process other than the first one notes the step; its id, or -1.
    pid_t WaitForStep(const std::string& step, pid_t other) const {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            std::set<pid_t> pids = Noted(log_, step);
            pids.erase(other);
            if (!pids.empty())
                return *pids.begin();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    std::string Output() const {
        return "stdout: " + ReadFile(output_ / "out") + "\nstderr: " + ReadFile(output_ / "err") +
               "\nsteps: " + ReadFile(log_);
    }

    replica::ArchiveReplica server_;
    testing::TempDir folder_;
    testing::TempDir set_;
    testing::TempDir output_;
    testing::UpdateKeyPair key_;
    fs::path program_;
    fs::path log_ = output_ / "steps";
    pid_t first_ = -1;
};

TEST_F(RestartAfterUpdateTest, TheFirstProcessEndsAndExactlyOneNewOneRuns) {
    const pid_t first = Start();
    ASSERT_GT(first, 0);
    const int status = WaitForEnd(first);
    ASSERT_NE(status, -1) << "the first instance still runs after the update\n" << Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Output();
    EXPECT_EQ(Noted(log_, "accepted-offer"), std::set<pid_t>{first}) << Output();
    EXPECT_TRUE(ReadFile(program_) == ReadFile(output_ / "belvora-loader"));

    const pid_t second = WaitForStep("tasks-shown", first);
    ASSERT_GT(second, 0) << "no new instance came up\n" << Output();
    EXPECT_EQ(ProcessesRunning(program_), std::set<pid_t>{second}) << Output();
    EXPECT_EQ(Noted(log_, "started"), (std::set<pid_t>{first, second})) << Output();
    // The new build is not offered itself again.
    EXPECT_EQ(Noted(log_, "accepted-offer"), std::set<pid_t>{first}) << Output();

    ASSERT_EQ(::kill(second, SIGTERM), 0);
    EXPECT_NE(WaitForEnd(second), -1);
    EXPECT_TRUE(ProcessesRunning(program_).empty());
}

} // namespace
} // namespace belvora
