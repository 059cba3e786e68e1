// Where the program's own files live: the folder of the running executable.
#pragma once

#include <filesystem>

namespace belvora {

// Full path of the running executable (from /proc/self/exe).
std::filesystem::path ProgramFilePath();

// The program folder, or the folder a test has put in its place.
std::filesystem::path ProgramFolder();

// Tests point the program folder elsewhere; an empty path restores the real one.
void SetProgramFolderForTesting(const std::filesystem::path& folder);
bool ProgramFolderIsOverridden();

// The name both executables give the files they share in the program folder.
inline constexpr const char* kProgramBaseName = "belvora-loader";

// A file of the program folder named after the program. Where the task list, the window state
// and the installation settings live is decided in support/file_locations.h.
std::filesystem::path ProgramSiblingFile(const char* extension);

} // namespace belvora
