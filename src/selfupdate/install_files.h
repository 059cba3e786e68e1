// What the self-update checks in the folders it works on before the file operations touch
// them: a symbolic link is never followed out of a folder, nor copied into the program's.
#pragma once

#include <filesystem>
#include <string_view>

namespace belvora {

// True when every folder from base down to the folder of relative (a relative name or mask,
// a sub-folder part allowed) is a real folder, none of them a symbolic link.
bool FoldersOnTheWayAreReal(const std::filesystem::path& base, std::string_view relative);

// The first entry below folder (searched in depth, links not followed) that is neither a
// regular file nor a folder, such as a symbolic link; empty when there is none.
std::filesystem::path FindNonRegularEntry(const std::filesystem::path& folder);

} // namespace belvora
