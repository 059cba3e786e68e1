// Helpers of the workbook engine's tests.
#include "xlsx_test_support.h"

#include "external_tools.h"
#include "support/atomic_file.h"
#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/zip_package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace belvora::xlsx::testing {

// The deflated form is handed to WriteZipWith with the engine's own compressor. The stored form is
// written by the loop below, where the data of each entry is its content byte for byte, so both
// sizes in the header are equal.
void WriteZip(const std::filesystem::path& path, const PartList& parts, bool store) {
    if (!store) {
        WriteZipWith(path, parts,
                     [](const std::string& content) { return DeflateSegment(content, true); });
        return;
    }
    // An existing file is emptied first, so no old bytes remain after a shorter package.
    // Close-on-exec keeps the descriptor out of programs the tests start.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.string());
    ZipWriter writer(fd);
    for (const auto& [name, content] : parts) {
        ZipWriter::Header header;
        header.name = name;
        header.method = store ? 0 : 8;
        const std::string data = store ? content : DeflateSegment(content, true);
        // The checksum and the size describe the uncompressed content, while compressedSize counts
        // the bytes that follow the header. Mixing them up gives an archive that readers reject.
        header.crc = Crc32(content);
        header.size = content.size();
        header.compressedSize = data.size();
        // The DOS date keeps the year counted from 1980 in the bits from 9 up, the month in the
        // four bits below and the day in the lowest five. A constant keeps this field independent
        // of the clock.
        header.dosDate = (44 << 9) | (1 << 5) | 1;
        writer.Begin(header);
        writer.Write(data);
        writer.End();
    }
    // Finish comes after the last entry and before the descriptor is closed, since the writer
    // still needs it to complete the archive.
    writer.Finish();
    ::close(fd);
}

// The callback gets the whole content of one entry at a time. The checksum and size are taken from
// that content and not from the callback's result, so the result has to inflate back to exactly
// the same bytes.
void WriteZipWith(const std::filesystem::path& path, const PartList& parts,
                  const std::function<std::string(const std::string&)>& deflate) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.string());
    ZipWriter writer(fd);
    for (const auto& [name, content] : parts) {
        ZipWriter::Header header;
        header.name = name;
        // Method 8 marks deflate data in a zip. The entry must hold the raw stream, without a zlib
        // or gzip wrapper around it.
        header.method = 8;
        // The data is compressed before Begin because the header passed there already carries the
        // compressed size.
        const std::string data = deflate(content);
        header.crc = Crc32(content);
        header.size = content.size();
        header.compressedSize = data.size();
        header.dosDate = (44 << 9) | (1 << 5) | 1;
        writer.Begin(header);
        writer.Write(data);
        writer.End();
    }
    writer.Finish();
    ::close(fd);
}

// The map sorts by name, so the order of entries in the file is lost, and if a name occurs twice
// the later entry replaces the earlier. Everything is held in memory at once.
std::map<std::string, std::string> ReadZip(const std::filesystem::path& path) {
    PackageReader reader(path);
    std::map<std::string, std::string> result;
    for (const auto& entry : reader.Entries())
        result[entry.name] = reader.Read(entry);
    return result;
}

// The parts form a chain: the root relationships lead to the workbook, its sheet entry names rId1,
// and the workbook's relationships resolve that to sheet1.xml. There is no styles or shared
// strings part, so a sheet that refers to either needs them added by the caller.
PartList MinimalPackage(const std::string& sheetXml) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    return {
        {"[Content_Types].xml",
         decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
        {"_rels/.rels",
         decl + "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                "</Relationships>"},
        {"xl/workbook.xml",
         decl + "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         decl + "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                "</Relationships>"},
        {"xl/worksheets/sheet1.xml", sheetXml},
    };
}

// A part that exists is replaced where it stands, so the order of entries is kept; a new one goes
// to the end. Only the list is changed: a relationship or content type for a new part is up to the
// caller.
void SetPart(PartList& parts, const std::string& name, const std::string& content) {
    for (auto& [n, c] : parts)
        if (n == name) {
            c = content;
            return;
        }
    parts.emplace_back(name, content);
}

// The prefix includes its colon, as in "x:", and the given rows, head and tail must already use it
// in their own tags. Head lands before sheetData and tail after it, which is where column
// definitions and merged cells belong. The r namespace is always declared, so they may use r:id.
std::string SheetXml(const std::string& rows, const std::string& prefix, const std::string& head,
                     const std::string& tail) {
    // Drops the colon for the declaration: "x:" gives "xmlns:x", and an empty prefix gives the
    // default namespace "xmlns".
    const std::string ns =
        prefix.empty() ? "xmlns" : "xmlns:" + prefix.substr(0, prefix.size() - 1);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + prefix +
           "worksheet " + ns +
           "=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           head + "<" + prefix + "sheetData>" + rows + "</" + prefix + "sheetData>" + tail + "</" +
           prefix + "worksheet>";
}

// The first argument is placed directly inside the workbook element, so it must bring its own
// sheets element around the sheet entries. Their r:id values work because the r namespace is
// declared here.
std::string WorkbookXml(const std::string& sheets, const std::string& rest) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           sheets + rest + "</workbook>";
}

// Every part of the package written with the "x:" prefix, as some libraries write them.
PartList PrefixedPackage() {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const std::string main =
        "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    // Relationships use "p:", content types "t:" and the spreadsheet parts "x:", so a reader that
    // expects one particular prefix, or none, fails on this package.
    const std::string rels =
        "<p:Relationships "
        "xmlns:p=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    const std::string rel = "<p:Relationship Id=\"";
    // The trailing slash lets a relationship type be formed by appending its name, such as
    // "worksheet". The workbook part cuts the slash off again where it declares the namespace
    // itself.
    const std::string ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The second shared string is split into two runs, "Дата" and " тиража", and must be read as
    // one text with the space kept. A1 and B1 point at strings 0 and 1, while A2 has no type and
    // is therefore the number 1, not a string index.
    return {
        {"[Content_Types].xml",
         decl + "<t:Types xmlns:t=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<t:Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<t:Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<t:Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                "<t:Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "<t:Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                "<t:Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></t:Types>"},
        {"_rels/.rels", decl + rels + rel + "rId1\" Type=\"" + ns +
                            "officeDocument\" Target=\"xl/workbook.xml\"/></p:Relationships>"},
        {"xl/workbook.xml",
         decl + "<x:workbook " + main + " xmlns:r=\"" + ns.substr(0, ns.size() - 1) +
             "\"><x:sheets><x:sheet name=\"Данные\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets>"
             "</x:workbook>"},
        {"xl/_rels/workbook.xml.rels",
         decl + rels + rel + "rId1\" Type=\"" + ns +
             "worksheet\" Target=\"worksheets/sheet1.xml\"/>" + rel + "rId2\" Type=\"" + ns +
             "styles\" Target=\"styles.xml\"/>" + rel + "rId3\" Type=\"" + ns +
             "sharedStrings\" Target=\"sharedStrings.xml\"/></p:Relationships>"},
        {"xl/styles.xml",
         decl + "<x:styleSheet " + main +
             "><x:fonts count=\"1\"><x:font><x:sz val=\"11\"/><x:name val=\"Calibri\"/></x:font>"
             "</x:fonts><x:fills count=\"1\"><x:fill><x:patternFill patternType=\"none\"/>"
             "</x:fill></x:fills><x:borders count=\"1\"><x:border/></x:borders>"
             "<x:cellXfs count=\"1\"><x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
             "borderId=\"0\"/></x:cellXfs></x:styleSheet>"},
        {"xl/sharedStrings.xml",
         decl + "<x:sst " + main +
             " count=\"2\" uniqueCount=\"2\"><x:si><x:t>№ тиража</x:t></x:si>"
             "<x:si><x:r><x:t>Дата</x:t></x:r><x:r><x:t xml:space=\"preserve\"> тиража</x:t>"
             "</x:r></x:si></x:sst>"},
        {"xl/worksheets/sheet1.xml",
         SheetXml("<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
                  "<x:c r=\"B1\" t=\"s\"><x:v>1</x:v></x:c></x:row>"
                  "<x:row r=\"2\"><x:c r=\"A2\"><x:v>1</x:v></x:c></x:row>",
                  "x:")},
    };
}

std::string ReadBytes(const std::filesystem::path& path) {
    return ReadWholeFile(path);
}

void WriteBytes(const std::filesystem::path& path, const std::string& data) {
    WriteFileAtomically(path, data);
}

// The row depends on nothing but its number, so a test can rebuild the expected values at any
// time. The numbers are stored as doubles and the date as text.
std::vector<CellValue> DrawRow(int number) {
    std::vector<CellValue> row;
    row.emplace_back(static_cast<double>(number));
    // Day, month and year come from remainders: 17 gives 1 + 17, 1 + 8 and 10 + 2, so
    // "18.09.2012". The day has no leading zero when it is below 10; the month always has one,
    // since it never exceeds 9.
    row.emplace_back(std::to_string(1 + number % 28) + ".0" + std::to_string(1 + number % 9) +
                     ".20" + std::to_string(10 + number % 15));
    // Each value lies between 1 and 36. For 17 the first is 119 % 36 + 1 = 12 and the next 15. The
    // step of 3 repeats after 12 values, so a row contains duplicates.
    for (int k = 0; k < 22; ++k)
        row.emplace_back(static_cast<double>((number * 7 + k * 3) % 36 + 1));
    return row;
}

// Row r of the sheet holds DrawRow(r), so any row can be checked from its position alone. The 24
// columns must match the length of DrawRow, because SetValues refuses a different count. If first
// is greater than last, nothing is written.
void WriteDrawRows(Worksheet& sheet, int first, int last) {
    for (int r = first; r <= last; ++r)
        sheet.SetValues({r, 1, r, 24}, DrawRow(r));
}

int RunTool(const std::vector<std::string>& args, std::string* output, std::string* errors) {
    // The interpreter comes first, then the script, then the caller's arguments, so args[0] is the
    // first thing the script itself sees. A non-zero status is only returned here; judging it is
    // left to the caller.
    std::vector<std::string> argv = {belvora::testing::kPython, BELVORA_XLSX_COMPAT_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return belvora::testing::RunProgram(argv, output, errors);
}

std::string RunToolOrFail(const std::vector<std::string>& args) {
    std::string out;
    std::string errors;
    const int status = RunTool(args, &out, &errors);
    // An EXPECT is used because the fatal ASSERT forms can't be used in a function that returns a
    // value. The test goes on after a failure and gets whatever the tool had printed by then.
    EXPECT_EQ(status, 0) << "compat_tool.py " << (args.empty() ? "" : args[0]) << ":\n" << errors;
    return out;
}

// The table must contain at least one item, as A1 refers to index 0.
PartList WithSharedStrings(const std::string& table) {
    auto parts = MinimalPackage(SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"));
    // The relationship is inserted into the existing text just before the closing tag, because
    // replacing the part would lose the link to the sheet. The id rId9 keeps clear of rId1, which
    // the sheet already uses.
    for (auto& [name, content] : parts)
        if (name == "xl/_rels/workbook.xml.rels")
            content.insert(content.find("</Relationships>"),
                           "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/"
                           "officeDocument/2006/relationships/sharedStrings\" "
                           "Target=\"sharedStrings.xml\"/>");
    SetPart(parts, "xl/sharedStrings.xml",
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + table +
                "</sst>");
    return parts;
}

} // namespace belvora::xlsx::testing
