// An update set served from a folder, as the update server serves it: every file below the
// folder at "/files/au_loaders/" plus its relative path.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace belvora::replica {

inline constexpr std::string_view kUpdateSetPrefix = "/files/au_loaders/";

class UpdateSet {
public:
    explicit UpdateSet(std::filesystem::path folder);

    // The file's bytes for a target below the prefix (no query, no ".." component, no link
    // out of the folder); nothing for any other target.
    std::optional<std::string> Answer(std::string_view target);

    // The next count answers for the file (its path below the folder) come with one byte
    // flipped, as from a damaging line or cache.
    void DamageNext(const std::string& relativePath, int count);
    // How often the file was answered.
    int ServedCount(const std::string& relativePath) const;

private:
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::map<std::string, int> damage_;
    std::map<std::string, int> served_;
};

} // namespace belvora::replica
