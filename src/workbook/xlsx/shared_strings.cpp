// Reading the shared string table.
#include "workbook/xlsx/shared_strings.h"

#include "support/format_text.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"
#include "workbook/xlsx/xml_parser.h"

namespace belvora::xlsx {

std::string SharedStrings::At(size_t index) const {
    if (index + 1 >= offsets.size())
        return "";
    return blob.substr(offsets[index], offsets[index + 1] - offsets[index]);
}

SharedStrings ReadSharedStrings(const PackageReader& reader, const ZipEntry& entry) {
    struct Reader : XmlHandler {
        SharedStrings table;
        std::string partName;
        std::string current;
        int depth = 0, phoneticDepth = 0;
        bool inText = false;
        void OnStart(std::string_view name, const char**) override {
            ++depth;
            const auto local = LocalName(name);
            if (local == "rPh" && phoneticDepth == 0)
                phoneticDepth = depth;
            inText = local == "t" && phoneticDepth == 0 && depth >= 3;
        }
        void OnEnd(std::string_view name) override {
            const auto local = LocalName(name);
            if (depth == phoneticDepth)
                phoneticDepth = 0;
            if (depth == 2 && local == "si") {
                table.offsets.push_back(table.blob.size());
                table.blob += DecodeCellText(current);
                current.clear();
                if (table.blob.size() + table.offsets.size() * sizeof(uint64_t) > MaxXmlInMemory())
                    throw PackageError(FormatText(texts::kPartTooBigReason, {partName}));
            }
            inText = false;
            --depth;
        }
        void OnText(std::string_view text) override {
            if (!inText)
                return;
            if (current.size() + text.size() > MaxXmlInMemory())
                throw PackageError(FormatText(texts::kPartTooBigReason, {partName}));
            current.append(text);
        }
    } handler;
    handler.partName = entry.name;
    XmlParser parser(handler, entry.name);
    reader.Stream(entry, [&](std::string_view piece) { parser.Feed(piece, false); });
    parser.Feed({}, true);
    handler.table.offsets.push_back(handler.table.blob.size());
    return std::move(handler.table);
}

} // namespace belvora::xlsx
