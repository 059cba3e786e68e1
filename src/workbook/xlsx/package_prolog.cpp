// The prolog check of XML parts: a package with a DTD anywhere is refused.
#include "workbook/xlsx/workbook_impl.h"

#include <cstring>
#include <string>

namespace belvora::xlsx {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How much of a part may come before its root element; a longer prolog is refused.
constexpr size_t kMaxPrologSize = 1u << 20;
// "<!DOCTYPE" is nine bytes: a shorter "<!" run may still become a comment.
constexpr size_t kDoctypeLength = 9;

// Walks the prolog read so far (declaration, processing instructions, comments, blanks): true
// once the root element (or something that is not XML) starts, false while more is needed.
// A DTD throws.
bool PrologEnds(const std::string& head, const std::string& partName) {
    size_t pos =
        head.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? kByteOrderMark.size() : 0;
    for (;;) {
        while (pos < head.size() && std::strchr(" \t\r\n", head[pos]) && head[pos] != '\0')
            ++pos;
        if (pos >= head.size())
            return false;
        if (head[pos] != '<')
            return true; // not XML after all; nothing to refuse
        if (head.compare(pos, 2, "<?") == 0) {
            const size_t end = head.find("?>", pos);
            if (end == std::string::npos)
                return false;
            pos = end + 2;
        } else if (head.compare(pos, 4, "<!--") == 0) {
            const size_t end = head.find("-->", pos);
            if (end == std::string::npos)
                return false;
            pos = end + 3;
        } else if (head.compare(pos, 2, "<!") == 0) {
            if (head.size() - pos < kDoctypeLength)
                return false;
            throw PackageError(FormatText(texts::kDtdReason, {partName}));
        } else {
            return true;
        }
    }
}

} // namespace

void CheckProlog(const PackageReader& reader, const ZipEntry& entry) {
    const std::string lower = AsciiLower(entry.name);
    if (!(EndsWith(lower, ".xml") || EndsWith(lower, ".rels") || EndsWith(lower, ".vml")))
        return;
    struct Done {};
    std::string head;
    try {
        reader.Stream(entry, [&](std::string_view piece) {
            head.append(piece);
            // A part in UTF-16 is looked at as the engine would read it.
            if (IsUtf16Xml(head) ? PrologEnds(XmlAsUtf8(head, entry.name, true), entry.name)
                                 : PrologEnds(head, entry.name))
                throw Done{};
            if (head.size() > kMaxPrologSize)
                throw PackageError(
                    FormatText(texts::kXmlErrorReason, {entry.name, texts::kPrologDetail}));
        });
    } catch (const Done&) {
    }
}

} // namespace belvora::xlsx
