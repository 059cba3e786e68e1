// Holds the row scanner against the XML parser. The input is the content of <sheetData> in a
// worksheet of another program; the first byte picks how the part is stored (deflated or not)
// and the namespace prefix its elements are written with. The workbook is opened twice, with
// the row scanner and without it, and every difference in what comes out aborts: a refusal on
// one side only, another message, another used range, cell or saved file. The scanner is also
// run alone on the content cut in two, which must give the rows of one scan of the whole.
#include "open_outcome.h"
#include "sheet_package.h"
#include "support/errors.h"
#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/row_scanner.h"
#include "workbook/xlsx/sheet_common.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace belvora::xlsx;
using belvora::xlsx::testing::OpenOutcome;
using belvora::xlsx::testing::Outcome;

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = "/tmp/fuzz-rows-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

[[noreturn]] void Differ(const char* what) {
    std::fprintf(stderr, "row scanner and parser differ: %s\n", what);
    std::abort();
}

// Writes every start and end tag of `rows` with `prefix`, mismatches and all.
std::string WithPrefix(const std::string& rows, const std::string& prefix) {
    if (prefix.empty())
        return rows;
    std::string out;
    out.reserve(rows.size() + rows.size() / 4);
    for (size_t i = 0; i < rows.size(); ++i) {
        out += rows[i];
        if (rows[i] != '<')
            continue;
        size_t next = i + 1;
        if (next < rows.size() && rows[next] == '/')
            out += rows[++i], ++next;
        if (next < rows.size() && std::isalpha(static_cast<unsigned char>(rows[next])) != 0)
            out += prefix;
    }
    return out;
}

bool SameValue(const CellValue& a, const CellValue& b) {
    if (a.index() != b.index())
        return false;
    if (const auto* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return *x == y || (std::isnan(*x) && std::isnan(y));
    }
    return a == b;
}

void Compare(const Outcome& scanned, const Outcome& parsed) {
    if (scanned.error.has_value() != parsed.error.has_value())
        Differ(scanned.error ? "only the scanner's side refused"
                             : "only the parser's side refused");
    if (scanned.error) {
        if (*scanned.error != *parsed.error) {
            std::fprintf(stderr, "scanner: %s\nparser:  %s\n", scanned.error->c_str(),
                         parsed.error->c_str());
            Differ("messages");
        }
        return;
    }
    if (!(scanned.used == parsed.used))
        Differ("used range");
    if (scanned.texts != parsed.texts)
        Differ("cell texts");
    for (size_t i = 0; i < scanned.values.size(); ++i)
        if (!SameValue(scanned.values[i], parsed.values[i]))
            Differ("cell values");
    if (scanned.saved != parsed.saved)
        Differ("saved files");
}

bool SameRows(const std::vector<RowScanner::RowEnd>& a, const std::vector<RowScanner::RowEnd>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.offset == y.offset && x.row == y.row && x.usedLeft == y.usedLeft &&
               x.usedRight == y.usedRight;
    });
}

// The scanner fed the rows in two pieces reads what one scan of the whole reads: the first
// piece ends in a row, which the second scan reads whole, or holds where the scan stops.
void CheckSplit(const std::string& rows, const std::string& prefix, size_t cut) {
    const std::string sheetData = prefix + "sheetData";
    RowScanner whole(prefix, sheetData, 0);
    std::vector<RowScanner::RowEnd> wholeRows;
    size_t wholeStopped = 0;
    const auto wholeStop = whole.Scan(rows, 0, 0, wholeRows, wholeStopped);

    RowScanner split(prefix, sheetData, 0);
    std::vector<RowScanner::RowEnd> splitRows;
    size_t stopped = 0;
    auto stop = split.Scan(rows.substr(0, cut), 0, 0, splitRows, stopped);
    if (stop == RowScanner::Stop::kNeedMore) {
        if (stopped > cut)
            Differ("a scan stopped past its data");
        stop = split.Scan(rows, stopped, 0, splitRows, stopped);
    }
    if (stop != wholeStop || stopped != wholeStopped || !SameRows(splitRows, wholeRows) ||
        split.LastRow() != whole.LastRow() || split.NeedsRefs() != whole.NeedsRefs())
        Differ("a scan in two pieces");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool store = (data[0] & 1) != 0;
    static const char* const kPrefixes[] = {"", "x:", "", "main:"};
    const std::string prefix = kPrefixes[(data[0] >> 1) & 3];
    const std::string rows =
        WithPrefix(std::string(reinterpret_cast<const char*>(data + 1), size - 1), prefix);
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string declaration =
        prefix.empty() ? " xmlns=\"" + ns + "\""
                       : " xmlns:" + prefix.substr(0, prefix.size() - 1) + "=\"" + ns + "\"";
    const std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + prefix + "worksheet" +
        declaration +
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\"><" +
        prefix + "dimension ref=\"A1\"/><" + prefix + "sheetFormatPr defaultRowHeight=\"15\"/><" +
        prefix + "sheetData>" + rows + "</" + prefix + "sheetData><" + prefix +
        "pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
        "footer=\"0.3\"/></" +
        prefix + "worksheet>";
    const auto input = Folder() / "input.xlsx";
    fuzzing::WriteSheetPackage(input, sheet, store);
    Compare(OpenOutcome(input, true, Folder() / "scanned.xlsx", 256),
            OpenOutcome(input, false, Folder() / "parsed.xlsx", 256));
    // Where to cut comes from the data so that each input cuts in one place of its own.
    if (!rows.empty())
        CheckSplit(rows, prefix, (size * 2654435761u + data[size - 1]) % (rows.size() + 1));
    return 0;
}
