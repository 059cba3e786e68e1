// Feeds the workbook engine hostile packages: the input as a whole zip file, or (first byte
// odd) as the XML of a worksheet inside an otherwise valid package. Every workbook that opens
// is read, changed, saved and opened again; the sheet's rows are also streamed, as the
// statistics read them.
#include "sheet_package.h"
#include "support/errors.h"
#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/sheet_rows.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace belvora::xlsx;

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = "/tmp/fuzz-xlsx-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void ReadEverything(Workbook& book) {
    for (int i = 1; i <= book.SheetCount(); ++i) {
        Worksheet& sheet = book.Sheet(i);
        const CellRect used = sheet.UsedRange();
        for (int row : {used.firstRow, used.lastRow})
            for (int column : {used.firstColumn, used.lastColumn}) {
                sheet.CellText(row, column);
                sheet.CellValue(row, column);
                sheet.Format(row, column);
            }
        sheet.ColumnWidth(used.firstColumn);
        sheet.Name();
    }
}

void StreamRows(const std::filesystem::path& path) {
    try {
        StreamSheetRows(path, {"S", "Sheet1"}, 1, {true, true, true},
                        [](int row, const std::vector<StreamedCell>& cells) {
                            if (row < 1 || cells.empty())
                                std::abort(); // only rows of a real number, with a cell asked for
                        },
                        {});
    } catch (const belvora::Error&) {
    }
}

void Exercise(const std::filesystem::path& path) {
    StreamRows(path);
    try {
        auto book = Workbook::Open(path);
        ReadEverything(*book);
        Worksheet& sheet = book->Sheet(1);
        const CellRect used = sheet.UsedRange();
        const int row = used.lastRow < kMaxRows ? used.lastRow + 1 : 1;
        sheet.SetValues({row, 1, row, 2}, {CellValue{1.0}, CellValue{std::string("x")}});
        sheet.SetBorderWeight({row, 1, row, 2}, 2);
        sheet.SetFontBold(CellRect::Cell(used.firstRow, used.firstColumn), true);
        sheet.SetColumnWidth(1, 1, 7);
        const auto saved = Folder() / "saved.xlsx";
        book->SaveAs(saved);
        auto again = Workbook::Open(saved);
        ReadEverything(*again);
        if (again->Sheet(1).CellText(row, 2) != "x")
            std::abort(); // what was written must read back
    } catch (const belvora::Error&) {
        // Refusing a file is a correct answer; crashing or another exception is not.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const auto input = Folder() / "input.xlsx";
    if (data[0] % 2 == 0)
        WriteFile(input, data + 1, size - 1);
    else
        fuzzing::WriteSheetPackage(input,
                                   std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    Exercise(input);
    return 0;
}
