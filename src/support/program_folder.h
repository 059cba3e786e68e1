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

// The program file's path with its extension replaced, e.g. ".ini" for the task settings;
// under a test override the file keeps the executable's base name inside the given folder.
std::filesystem::path ProgramSiblingFile(const char* extension);

} // namespace belvora
