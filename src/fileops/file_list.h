// The lists that searches fill and copies record: found items, copied pairs, folders.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace belvora {

struct TQFileItem {
    std::uint8_t IsFile = 0; // 1 a file, 0 a directory
    std::string Name;        // the full path
};

// Found items in insertion order, without two of the same name. Names are compared exactly:
// Linux names are case-sensitive.
class TQFileList {
public:
    void Clear() {
        items_.clear();
        names_.clear();
    }
    int Count() const { return static_cast<int>(items_.size()); }
    // Copies item i into item; out of range leaves item untouched.
    void GetItem(int i, TQFileItem& item) const;
    const TQFileItem& Item(int i) const { return items_.at(static_cast<std::size_t>(i)); }
    int IndexOf(const std::string& name) const;
    void Add(const std::string& name, std::uint8_t isFile);
    void Delete(int i);
    // The deepest folder (with its trailing "/") that holds every item; empty for no items.
    std::string GetCommonRoot() const;

private:
    std::vector<TQFileItem> items_;
    std::unordered_set<std::string> names_; // so that adding to a long list stays cheap
};

struct TQCopyItem {
    std::string Source;
    std::string Target;
};

// What a copy put where, when the caller asks for it.
class CopyList {
public:
    std::vector<TQCopyItem> Items;
};

// Appends the pair unless the source is listed already.
void AddCopied(CopyList& list, const std::string& source, const std::string& target);

using TDirList = std::vector<std::string>;

} // namespace belvora
