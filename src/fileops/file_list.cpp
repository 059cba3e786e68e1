// The lists that searches fill and copies record.
#include "fileops/file_list.h"

#include "fileops/file_primitives.h"

#include <algorithm>

namespace belvora {

void TQFileList::GetItem(int i, TQFileItem& item) const {
    if (i >= 0 && i < Count())
        item = items_[static_cast<std::size_t>(i)];
}

int TQFileList::IndexOf(const std::string& name) const {
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [&](const TQFileItem& item) { return item.Name == name; });
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void TQFileList::Add(const std::string& name, std::uint8_t isFile) {
    if (names_.insert(name).second)
        items_.push_back({isFile, name});
}

void TQFileList::Delete(int i) {
    if (i >= 0 && i < Count()) {
        names_.erase(items_[static_cast<std::size_t>(i)].Name);
        items_.erase(items_.begin() + i);
    }
}

std::string TQFileList::GetCommonRoot() const {
    std::string root;
    for (const TQFileItem& item : items_) {
        const std::string folder = ExtractFilePath(item.Name);
        if (root.empty()) {
            root = folder;
            continue;
        }
        while (!root.empty() && !folder.starts_with(root)) {
            // One level up; "/" is the top and holds every absolute path.
            const std::string up = ExtractFilePath(ExcludeTrailingPathDelimiter(root));
            root = up == root ? std::string() : up;
        }
    }
    return root;
}

void AddCopied(CopyList& list, const std::string& source, const std::string& target) {
    const bool listed = std::any_of(list.Items.begin(), list.Items.end(),
                                    [&](const TQCopyItem& item) { return item.Source == source; });
    if (!listed)
        list.Items.push_back({source, target});
}

} // namespace belvora
