// Small helpers of the file-operation tests: files with content, and recorders of what the
// operations tell their handlers.
#pragma once

#include "fileops/operation_log.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace belvora::testing {

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline unsigned ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Every notice an operation sends, as "level kind text".
struct MessageRecorder {
    std::vector<std::string> lines;
    TQMsgEvent Handler() {
        return [this](std::uint8_t level, double, TQMsgType kind, const std::string& text) {
            lines.push_back(std::to_string(level) + " " + MsgTypeName(kind) + " " + text);
        };
    }
    int CountStartingWith(const std::string& prefix) const {
        int count = 0;
        for (const auto& line : lines)
            count += line.starts_with(prefix) ? 1 : 0;
        return count;
    }
};

// The names (and texts) of an operation's transactions, in order.
inline std::vector<std::string> TransactionNames(const TQOperation& operation) {
    std::vector<std::string> names;
    for (const auto& transaction : operation.Transactions)
        names.push_back(transaction.Name);
    return names;
}

} // namespace belvora::testing
