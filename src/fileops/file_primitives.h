// The bottom layer of the file operations on POSIX: one-call wrappers with the result
// conventions the operations above rely on, attributes mapped onto Linux, file times and sizes,
// content comparison, and the naming rules of backup, temporary and target files.
//
// There is no length rule: a path is never shortened, and one the system refuses
// (ENAMETOOLONG) gives the failure result. Error codes are errno values.
#pragma once

#include "support/errors.h"

#include <cstdint>
#include <string>

namespace belvora {

// The library's failure, carrying only a message.
class EQfoError : public Error {
public:
    explicit EQfoError(const std::string& message) : Error(message) {}
};

// Windows attribute bits. On Linux: read-only = the owner may not write, hidden = the name
// begins with ".", directory from the file type; system and volume label never occur.
namespace file_attr {
inline constexpr std::int32_t kReadOnly = 0x1;
inline constexpr std::int32_t kHidden = 0x2;
inline constexpr std::int32_t kSystem = 0x4;
inline constexpr std::int32_t kVolumeLabel = 0x8;
inline constexpr std::int32_t kDirectory = 0x10;
inline constexpr std::int32_t kArchive = 0x20;
inline constexpr std::int32_t kAnyFile = 0x3F;
inline constexpr std::int32_t kNotFound = -1;
} // namespace file_attr

// A file time as Windows counts it: 100-nanosecond ticks since 1601-01-01 UTC.
using FileTime = std::int64_t;

inline constexpr char kPathDelimiter = '/';

// Path names, as the operations take them apart.
std::string ExtractFilePath(const std::string& path); // the folder with its trailing "/"
std::string ExtractFileName(const std::string& path); // after the last "/"
std::string ExtractFileExt(const std::string& path);  // from the name's last "." on, or empty
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path); // "/" stays "/"

bool CreateDirLong(const std::string& path);
bool RemoveDirLong(const std::string& path);
// Mode: low two bits the access (0 read, 1 write, 2 both, 3 invalid), high nibble the sharing
// (0..4, more is invalid). Linux has no share modes: they are checked and otherwise not used.
// A descriptor, or -1 (an invalid mode sets EINVAL).
int FileOpenLong(const std::string& path, std::uint8_t mode);
inline constexpr std::uint8_t kOpenReadDenyWrite = 0x20; // read, others may read too
inline constexpr std::uint8_t kOpenWriteExclusive = 0x01;
// Creates or truncates for reading and writing; a new file gets permissions less the umask.
int FileCreateLong(const std::string& path, unsigned permissions = 0666);
// Removes the name; a symbolic link is removed itself, never what it points to.
bool DeleteFileLong(const std::string& path);
// One rename: an existing file at newPath is replaced atomically.
bool MoveFileLong(const std::string& oldPath, const std::string& newPath);
// Attributes of what the path names (a symbolic link followed; a dangling one reports the
// link itself), or -1.
std::int32_t GetFileAttrLong(const std::string& path);
// Sets read-only (removes the owner's write permission) or clears it (gives it back); the
// other bits cannot be set here and are ignored. 0, or the errno.
int SetFileAttrLong(const std::string& path, std::int32_t attributes);
// The modification time of the first entry a search of the path (a mask allowed) finds, as a
// local DOS date-time; -1 for nothing found or a directory.
std::int32_t FileAgeLong(const std::string& path);
bool FileExistsLong(const std::string& path);
bool DirectoryExistsLong(const std::string& path);
bool IsDirectoryPath(const std::string& path);
// True unless the folder holds an entry other than "." and ".."; a missing folder is empty.
bool IsDirectoryEmpty(const std::string& path);
// Creates the folder and its missing parents, parents first. An empty path raises EQfoError.
bool ForceDirectoriesLong(const std::string& path);
// The absolute form: relative to the current folder, "." and ".." resolved by name.
std::string ExpandFileNameLong(const std::string& path);
// True when the path itself is a symbolic link.
bool IsSymbolicLink(const std::string& path);

// Birth time (where the file system reports it, else the modification time) and modification
// time; ESystemError with the numbered text when the path names nothing.
void GetFileTimes(const std::string& path, FileTime& created, FileTime& written);
void GetFileWriteTime(const std::string& path, FileTime& written);
// Sets the modification time (a birth time cannot be set); 0, or the errno.
int SetFileTimesByName(const std::string& path, FileTime created, FileTime written);
// -1, 0 or 1, by whole seconds.
int CompareFileTimesToSecond(FileTime a, FileTime b);

// Size of an open file or of a named one; -1 on failure, or ESystemError when asked.
std::int64_t GetFileSize64(int fd, bool raiseOnError);
std::int64_t GetFileSizeByName(const std::string& path, bool raiseOnError);

// Both files exist, have equal sizes and equal CRC-32 (and, when asked, equal modification
// times to the second).
bool SameFiles(const std::string& a, const std::string& b, bool compareTimes);
// True when the two paths name one file: the same device and inode, or, while either is
// missing, the same absolute path.
bool SameFile(const std::string& a, const std::string& b);

// The first free name with ".~" for the extension's dot (prog.exe: prog.~exe, prog.~~exe, ...);
// a name without an extension gets ".~", ".~~", ...
std::string BackupFileName(const std::string& path);
std::string TempFileName(const std::string& path);
void DeleteFileIfExists(const std::string& path);
// The full target file name of a copy of sourceFile to target: a folder (an existing one, one
// written with a trailing "/", or a missing name without an extension) gets the source's
// name; a file name is taken as it is.
std::string ResolveTargetName(const std::string& sourceFile, const std::string& target);
// Shortens the words the target folder shares with the source folder to "..." for texts.
void AbbreviatePaths(const std::string& sourceFolder, const std::string& targetFolder,
                     std::string& shownSource, std::string& shownTarget);

// Conversions of file times; a DOS date-time is -1 outside 1980..2107.
std::int32_t LocalDosDateTime(FileTime time);
FileTime FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);
void FileTimeToUnix(FileTime time, std::int64_t& seconds, std::int64_t& nanoseconds);

} // namespace belvora
