// The package the workbook fuzz targets put a worksheet part into.
#pragma once

#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/zip_package.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace belvora::xlsx::fuzzing {

// Writes a workbook of one sheet "S" holding `sheet`, with three shared strings, through the
// engine's own zip writer. The sheet part is stored when `storeSheet`; the others are deflated.
inline void WriteSheetPackage(const std::filesystem::path& path, const std::string& sheet,
                              bool storeSheet = false) {
    // A reader gets to the sheet by links: _rels/.rels names xl/workbook.xml, whose r:id "rId1" is
    // looked up in workbook.xml.rels and leads to worksheets/sheet1.xml. Renaming a part or an id
    // means changing both ends. The shared strings, indexes 0 to 2, cover non-ASCII text, an
    // escaped ampersand, and a rich text run with blanks kept at its ends. The sheet goes in
    // unescaped, as the complete XML of its part.
    const std::pair<const char*, std::string> parts[] = {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml",
         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"3\" "
         "uniqueCount=\"3\"><si><t>Тираж</t></si><si><t>a &amp; b</t></si>"
         "<si><r><t xml:space=\"preserve\"> x </t></r></si></sst>"},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    // Targets write to the same path run after run; truncating keeps the tail of a longer earlier
    // package out of this one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    ZipWriter writer(fd);
    for (const auto& [name, content] : parts) {
        // The view makes this a comparison of characters; two plain char pointers would be
        // compared by address.
        const bool stored = storeSheet && std::string_view(name) == "xl/worksheets/sheet1.xml";
        const std::string data = stored ? content : DeflateSegment(content, true);
        // Method 0 is stored and 8 is deflate. The checksum and the second size describe the
        // unpacked content, the first size the bytes really written; for a stored part the two
        // sizes are equal.
        writer.Begin({name,
                      static_cast<uint16_t>(stored ? 0 : 8),
                      Crc32(content),
                      data.size(),
                      content.size(),
                      0,
                      33,
                      {}});
        writer.Write(data);
        writer.End();
    }
    // Finish comes once, after the last part's End and before the descriptor is closed.
    writer.Finish();
    ::close(fd);
}

} // namespace belvora::xlsx::fuzzing
