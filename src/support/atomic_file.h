// Replacing a file so that a crash or a full disk never leaves it half written.
#pragma once

#include <filesystem>
#include <string_view>

namespace belvora {

// Writes data to a temporary file in the target's folder, flushes it to disk, renames it over
// the target and flushes the folder. On failure the old file is untouched and belvora::Error
// names the file and the reason.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view data);

// Flushes a folder's entry list to disk (after a rename into it).
void SyncDirectory(const std::filesystem::path& folder);

// Reads a whole file; belvora::Error names the file and the reason on failure.
std::string ReadWholeFile(const std::filesystem::path& path);

} // namespace belvora
