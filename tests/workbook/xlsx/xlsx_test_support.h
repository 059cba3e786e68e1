// Helpers of the workbook engine's tests: crafted packages, file bytes, external tools.
#pragma once

#include "workbook/xlsx/xlsx_workbook.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace belvora::xlsx::testing {

using PartList = std::vector<std::pair<std::string, std::string>>;

// Writes a zip file whose entries are deflated (or stored) in the given order.
void WriteZip(const std::filesystem::path& path, const PartList& parts, bool store = false);
// The same with every entry compressed by `deflate` into raw deflate data, as another
// program's compressor would.
void WriteZipWith(const std::filesystem::path& path, const PartList& parts,
                  const std::function<std::string(const std::string&)>& deflate);
// Entries of a zip file, uncompressed, by name (read with the engine's own reader).
std::map<std::string, std::string> ReadZip(const std::filesystem::path& path);

// The parts of a smallest workbook with one sheet named "S" holding `sheetXml`; the caller
// may add or replace parts.
PartList MinimalPackage(const std::string& sheetXml);
void SetPart(PartList& parts, const std::string& name, const std::string& content);
// A worksheet part around the given sheetData content.
std::string SheetXml(const std::string& rows, const std::string& prefix = "",
                     const std::string& head = "", const std::string& tail = "");

// A workbook part with the given sheet list and what follows it (defined names, say).
std::string WorkbookXml(const std::string& sheets, const std::string& rest = "");
// A package whose parts all use namespace prefixes ("x:worksheet", "t:Types"), as some
// libraries write them: one sheet "Данные" with shared strings in A1:B1 and 1 in A2.
PartList PrefixedPackage();
// A minimal package whose A1 shows shared string 0 of the given <si> items.
PartList WithSharedStrings(const std::string& table);

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& data);

// One draw row as the download pipeline writes it: number, date, 22 numbers.
std::vector<CellValue> DrawRow(int number);
// Writes rows first..last (each DrawRow(row)) into columns 1..24.
void WriteDrawRows(Worksheet& sheet, int first, int last);

// The compatibility tool next to the tests, run by Debian's python with openpyxl; returns its
// exit status and its stdout in `output` (stderr, with a failure's traceback, in `errors`).
int RunTool(const std::vector<std::string>& args, std::string* output = nullptr,
            std::string* errors = nullptr);
// RunTool that must succeed: a failing tool is a test failure (never a skip), with its output.
std::string RunToolOrFail(const std::vector<std::string>& args);

} // namespace belvora::xlsx::testing
