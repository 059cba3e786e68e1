// Replacements of byte ranges in a text, applied in one pass.
#include "support/text_edits.h"

#include <algorithm>

namespace belvora {

std::string ApplyTextEdits(const std::string& original, std::vector<TextEdit> edits) {
    std::stable_sort(edits.begin(), edits.end(),
                     [](const TextEdit& a, const TextEdit& b) { return a.offset < b.offset; });
    std::size_t added = 0;
    for (const auto& edit : edits)
        added += edit.text.size();
    std::string out;
    out.reserve(original.size() + added);
    std::size_t pos = 0;
    for (const auto& edit : edits) {
        out.append(original, pos, edit.offset - pos);
        out += edit.text;
        pos = edit.offset + edit.length;
    }
    out.append(original, pos, std::string::npos);
    return out;
}

} // namespace belvora
