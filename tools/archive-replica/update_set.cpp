// Serving an update set from a folder.
#include "update_set.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace belvora::replica {

// Answers requests from files on disk, read anew each time, and can damage chosen answers. Answer
// checks the path and reads the file, then under mutex_ counts it and applies the damage
// DamageNext ordered for the same key.
UpdateSet::UpdateSet(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::string> UpdateSet::Answer(std::string_view target) {
    if (!target.starts_with(kUpdateSetPrefix) || target.find('?') != std::string_view::npos)
        return std::nullopt;
    const std::string relative(target.substr(kUpdateSetPrefix.size()));
    const std::filesystem::path path = std::filesystem::path(relative).lexically_normal();
    // Normalising turns "a/../../b" into "../b", so a leading ".." shows a climb out of the
    // folder.
    if (relative.empty() || path.is_absolute() || path.begin()->string() == "..")
        return std::nullopt;
    std::error_code error;
    const auto real = std::filesystem::canonical(folder_ / path, error);
    const auto root = std::filesystem::canonical(folder_, error);
    if (error || !std::filesystem::is_regular_file(real) ||
        real.lexically_relative(root).begin()->string() == "..")
        return std::nullopt;
    std::ifstream in(real, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::lock_guard lock(mutex_);
    // The key is the requested text after the prefix, not the normalised path, so DamageNext and
    // ServedCount need the same spelling.
    ++served_[relative];
    if (auto it = damage_.find(relative); it != damage_.end() && it->second > 0) {
        --it->second;
        // An empty file still uses up one count; of 5 bytes, the one at index 2 changes.
        if (!body.empty())
            body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5A);
    }
    return body;
}

void UpdateSet::DamageNext(const std::string& relativePath, int count) {
    std::lock_guard lock(mutex_);
    // Replaces any count still left; 0 ends the damage.
    damage_[relativePath] = count;
}

int UpdateSet::ServedCount(const std::string& relativePath) const {
    std::lock_guard lock(mutex_);
    const auto it = served_.find(relativePath);
    return it == served_.end() ? 0 : it->second;
}

} // namespace belvora::replica
