// Find-first/next over a folder with Windows wildcard rules, on opendir and readdir.
#pragma once

#include "fileops/file_primitives.h"

#include <cstdint>
#include <dirent.h>
#include <string>

namespace belvora {

// One search and its current entry. The search never follows a symbolic link: a link is an
// entry of its own (never a directory), so no search can loop or leave its tree through one.
struct TwSearchRec {
    std::int32_t Time = 0; // local DOS date-time of the modification time
    std::int64_t Size = 0;
    std::int32_t Attr = 0;
    std::string Name;
    std::int32_t ExcludeAttr = 0;
    DIR* FindHandle = nullptr; // nullptr: closed
    // The current entry in full, and what the search goes on with.
    struct Data {
        FileTime Created = 0;
        FileTime Written = 0;
        bool IsLink = false;
        std::string Folder;
        std::string Mask;
        bool Literal = false; // a mask without wildcards names one entry
        bool LiteralDone = false;
    } FindData;
};

// The Windows rules on a name: "*" any run, "?" one character, "*.*" every name; case
// matters, as it does for Linux names.
bool MatchesMask(const std::string& name, const std::string& mask);
// True when the mask holds "*" or "?".
bool HasWildcards(const std::string& mask);

// Path is a folder and a mask; attr selects the hidden, system, volume-label and directory
// entries that are not skipped. 0, or the errno (ENOENT when nothing matches).
int FindFirstLong(const std::string& path, std::int32_t attr, TwSearchRec& rec);
int FindNextLong(TwSearchRec& rec);
// Closes the search; a second call does nothing.
void FindCloseLong(TwSearchRec& rec);

// Closes a search when it goes out of scope.
class SearchCloser {
public:
    explicit SearchCloser(TwSearchRec& rec) : rec_(rec) {}
    ~SearchCloser() { FindCloseLong(rec_); }
    SearchCloser(const SearchCloser&) = delete;
    SearchCloser& operator=(const SearchCloser&) = delete;

private:
    TwSearchRec& rec_;
};

} // namespace belvora
