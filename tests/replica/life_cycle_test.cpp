// Tests of the replica's life cycle: stopping, restarting, parallel clients and the executable.
#include "replica_client.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Exercises a replica as a running server: stopped while an answer is pending, restarted, used by
// eight threads at once, and launched as a separate process. Requests() serves as the shared
// record that tells a test when a request has arrived and how many were made. The process test
// passes this environment on to the child, learns the server's address from its first output line
// and ends it with SIGTERM.
extern char** environ;

namespace belvora::replica {
namespace {

TEST(LifeCycle, StopEndsHungAnswersAndTheServerRestarts) {
    ArchiveReplica replica;
    replica.Start();
    const std::string url = replica.BaseUrl() + "/7x49/archive/0001";
    // Ten minutes, far beyond what the test waits, so an answer can end only by the client's
    // timeout or by Stop.
    replica.SetDelayMs(600000);

    EXPECT_EQ(Fetch(url, {.timeoutMs = 200}).code, CURLE_OPERATION_TIMEDOUT);

    Fetched hung;
    // The thread writes hung, which is read only after join.
    std::thread client([&] { hung = Fetch(url); });
    // The timed-out request is the first on record and the thread's is the second. Stopping
    // earlier could miss the hung answer this test is about.
    while (replica.Requests().size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    replica.Stop(); // would never return if it waited for the delayed answers
    client.join();
    // Which error curl reports is left open; it matters only that the cut-off transfer does not
    // count as a success.
    EXPECT_NE(hung.code, CURLE_OK);

    // The delay is removed before the restart so that the next answer comes at once.
    replica.SetDelayMs(0);
    replica.Start();
    const Fetched again = Fetch(replica.BaseUrl() + "/7x49/archive/0001");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(ReadOwnPage(again.body), replica.Draws("7x49")[0].numbers);
}

TEST(LifeCycle, ParallelClientsGetTheirOwnPages) {
    ArchiveReplica replica(ReplicaOptions{.https = true});
    replica.Start();
    const std::vector<ReplicaDraw> draws = replica.Draws("12x24");
    std::vector<std::thread> clients;
    // One slot per thread, so the counters need no lock.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // t * 10 + i runs from 0 to 79, so the threads ask for draws 1 to 80, each once. A
                // page mixed up between clients would therefore show wrong numbers.
                const int number = 1 + (t * 10 + i) % 120;
                const Fetched page =
                    Fetch(replica.BaseUrl() + Format("/12x24/archive/%.4d", number),
                          {.caFile = replica.CaFile()});
                wrong[t] += ReadOwnPage(page.body) != draws[number - 1].numbers ? 1 : 0;
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
    EXPECT_EQ(replica.Requests().size(), 80u);
}

TEST(LifeCycle, ExecutablePrintsItsAddressAndStopsOnSigterm) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes into the pipe, and its copy of the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string ca = testing::TempDir() + "/replica_ca_out.pem";
    std::vector<std::string> args = {ARCHIVE_REPLICA_EXE, "--https",    "--ca-out", ca,
                                     "--last-draw",       "6x45=130",   "--seed",   "9",
                                     "--upper-case-tags", "--encoding", "gzip"};
    // posix_spawn wants mutable, null-terminated strings. The pointers refer into args, which must
    // stay unchanged until the call.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ARCHIVE_REPLICA_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below sees end of file if the child exits
    // without printing a line.
    close(out[1]);

    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    EXPECT_EQ(line.rfind("https://127.0.0.1:", 0), 0u) << line;

    // Draw 130 lies beyond the default end of 120, so this page also proves that the --last-draw
    // argument arrived.
    const Fetched page = Fetch(line + "/6x45/archive/0130", {.caFile = ca, .decode = true});
    EXPECT_EQ(page.code, CURLE_OK);
    EXPECT_EQ(HeaderOf(page, "content-encoding"), "gzip");
    EXPECT_NE(page.body.find("<P CLASS=\"NUMBER\">"), std::string::npos);
    // A replica in this process with the same seed and extent supplies the expected numbers.
    ArchiveReplica sameSeed(ReplicaOptions{.seed = 9});
    sameSeed.SetLastDraw("6x45", 130);
    EXPECT_EQ(ReadOwnPage(page.body), sameSeed.Draws("6x45").back().numbers);

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Requires a regular exit with code 0; a process killed by the signal itself would fail.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::remove(ca);
}

} // namespace
} // namespace belvora::replica
