// The file work of the self-update: folders, copies, deletions by mask, and the copy of the
// unpacked update over the program folder. None of it follows a symbolic link: links are
// removed or refused as links, never entered.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace belvora {

// Windows mask rules on case-sensitive names: "*" any run, "?" one character, and "*.*" every
// name, with or without a dot.
bool MatchesUpdateMask(std::string_view name, std::string_view mask);

// Creates the folder with its missing parents; belvora::Error with the reason on failure.
void MakeUpdateFolder(const std::filesystem::path& folder);

// Removes a folder with everything in it (links inside are removed, not followed); quiet
// when it is absent, belvora::Error when something stays.
void RemoveUpdateTree(const std::filesystem::path& folder);

// Copies a file over target through a temporary file beside it and compares the result with
// the source; belvora::Error with the reason on failure.
void CopyUpdateFile(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes the files of folder/item (item a relative name or mask, a sub-folder part allowed)
// that match, leaving folders alone. Nothing happens when the first match is no file, or when
// a folder on the way is a symbolic link. Failures are not reported.
void DeleteMatchingUpdateFiles(const std::filesystem::path& folder, std::string_view item);

// The first entry below folder (searched in depth) that is neither a regular file nor a
// folder, such as a symbolic link; empty when there is none.
std::filesystem::path FindNonRegularEntry(const std::filesystem::path& folder);

// The outcome of the copy of the unpacked files over the program folder.
struct UpdateCopyOutcome {
    bool ok = false;
    std::string text; // what failed: the operation's name and reason joined by " - "
};

// Copies everything below work into program: sub-folders too (created where missing), a file
// whose modification time, size and CRC-32 equal the new one's left alone, every other one
// written to a temporary file beside its target, given the source's mode and times, renamed
// into place (which also replaces a running executable) and compared with its source. The
// first failure stops the copy; a work folder with nothing in it is a failure too.
UpdateCopyOutcome CopyWorkFolderOver(const std::filesystem::path& work,
                                     const std::filesystem::path& program);

} // namespace belvora
