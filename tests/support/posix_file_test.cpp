// Whole reads and writes over descriptors that deliver less than asked, end early or fail.
#include "support/posix_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace belvora {
namespace {

struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        read.Reset(fds[0]);
        write.Reset(fds[1]);
    }
};

TEST(ReadFully, GathersPiecesUntilTheCountOrTheEnd) {
    const struct {
        const char* name;
        std::size_t asked;
        std::size_t expected;
    } cases[] = {
        {"exactly what was written, in three pieces", 9, 9},
        {"less than was written", 4, 4},
        {"more than was written: stops at the end", 20, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        // Three writes with pauses between them: each read of the pipe returns one piece.
        std::thread writer([&] {
            for (const char* piece : {"abc", "def", "ghi"}) {
                ASSERT_EQ(WriteFully(pipe.write.Get(), piece, 3).done, 3u);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pipe.write.Reset();
        });
        std::string buffer(c.asked, '\0');
        const IoResult result = ReadFully(pipe.read.Get(), buffer.data(), c.asked);
        writer.join();
        EXPECT_EQ(result.done, c.expected);
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(buffer.substr(0, result.done), std::string("abcdefghi").substr(0, c.expected));
    }
}

TEST(ReadFullyAt, ReadsFromItsPositionAndLeavesTheDescriptorsOffset) {
    char path[] = "/tmp/posix_file_test_XXXXXX";
    UniqueFd file(::mkstemp(path));
    ASSERT_TRUE(file.Valid());
    ::unlink(path);
    ASSERT_EQ(WriteFully(file.Get(), "0123456789", 10).done, 10u);
    ASSERT_EQ(::lseek(file.Get(), 2, SEEK_SET), 2);
    char buffer[8] = {};
    const IoResult tail = ReadFullyAt(file.Get(), buffer, sizeof buffer, 6);
    EXPECT_EQ(tail.done, 4u); // the end of the file, not an error
    EXPECT_EQ(tail.error, 0);
    EXPECT_EQ(std::string(buffer, tail.done), "6789");
    EXPECT_EQ(::lseek(file.Get(), 0, SEEK_CUR), 2);
}

// From a position of a file to a file (in the kernel) and to a pipe (which copy_file_range does
// not serve, so by reads and writes), stopping at the end of the source.
TEST(CopyFullyAt, CopiesFromItsPositionIntoAFileOrAPipe) {
    char path[] = "/tmp/posix_file_test_XXXXXX";
    UniqueFd source(::mkstemp(path));
    ASSERT_TRUE(source.Valid());
    ::unlink(path);
    std::string content(3u << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 23);
    ASSERT_EQ(WriteFully(source.Get(), content.data(), content.size()).done, content.size());

    char targetPath[] = "/tmp/posix_file_test_XXXXXX";
    UniqueFd target(::mkstemp(targetPath));
    ASSERT_TRUE(target.Valid());
    ::unlink(targetPath);
    ASSERT_EQ(WriteFully(target.Get(), "head", 4).done, 4u);
    const IoResult toFile = CopyFullyAt(source.Get(), 5, target.Get(), content.size() - 10);
    EXPECT_EQ(toFile.done, content.size() - 10);
    EXPECT_EQ(toFile.error, 0);
    std::string copied(content.size(), '\0');
    const IoResult back = ReadFullyAt(target.Get(), copied.data(), copied.size(), 0);
    EXPECT_EQ(std::string_view(copied.data(), back.done),
              "head" + content.substr(5, content.size() - 10));

    Pipe pipe;
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(pipe.read.Get(), buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(n));
    });
    const IoResult toPipe = CopyFullyAt(source.Get(), content.size() - 100000, pipe.write.Get(),
                                        200000); // beyond the end
    pipe.write.Reset();
    reader.join();
    EXPECT_EQ(toPipe.done, 100000u);
    EXPECT_EQ(toPipe.error, 0);
    EXPECT_EQ(received, content.substr(content.size() - 100000));
}

TEST(ReadFully, ReportsTheErrorThatStoppedIt) {
    const IoResult result = ReadFully(-1, nullptr, 1);
    EXPECT_EQ(result.done, 0u);
    EXPECT_EQ(result.error, EBADF);
}

TEST(WriteFully, ReportsTheErrorThatStoppedIt) {
    // A pipe whose reader is gone fails with EPIPE once SIGPIPE no longer ends the process.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    Pipe pipe;
    pipe.read.Reset();
    const IoResult result = WriteFully(pipe.write.Get(), "x", 1);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(result.done, 0u);
    EXPECT_EQ(result.error, EPIPE);
}

} // namespace
} // namespace belvora
