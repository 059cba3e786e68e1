// Replacements of byte ranges in a text, applied in one pass.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace belvora {

struct TextEdit {
    std::size_t offset = 0; // where the replaced range starts in the original text
    std::size_t length = 0; // 0: an insertion
    std::string text;
};

// Applies edits given against the original text's offsets. Edits at one offset keep the order
// in which they were given, so two insertions at one place come out as the caller listed them.
// Ranges must not overlap.
std::string ApplyTextEdits(const std::string& original, std::vector<TextEdit> edits);

} // namespace belvora
