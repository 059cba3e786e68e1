// An automation server for tests: logs every member call with its arguments and answers from
// a small in-memory model of workbooks, sheets and cell texts.
#pragma once

#include "workbook/automation.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace belvora {

inline constexpr const char* kRecordingProgId = "Recording.Application";

// Registered under its ProgID for its lifetime. Log entries read like the calls themselves:
//   CreateObject("Recording.Application")      a new application instance
//   Application.EnableEvents=False              a property write
//   Workbooks.Open(Filename="/data/x.xlsx")     a method with a named argument
//   Sheets.Count  Sheet[Лист1].Name  Range[A1].Text   reads of values
//   Sheet[Лист1].Cells(1,3)  Sheet[Лист1].Range(C1,E1)  Sheet[Лист1].Columns(3)  indexed reads
//   Range[C:C].ColumnWidth=2.14  Range[A1].Font.Bold=False  Range[A1].Borders.Weight=3
//   Range[C2:E2].Value={{1,"01.02.2020",""}}   a block, row by row
// Reads of plain sub-objects (Application, Workbooks, Sheets, Font, Borders) are not logged.
// Values: texts in double quotes, True/False, integers as digits, doubles always with a point
// or an exponent (255.0 is a double, 255 an integer), Empty for an empty value.
class RecordingServer {
public:
    using CellMap = std::map<std::pair<std::int32_t, std::int32_t>, std::string>;

    struct Sheet {
        std::string name;
        CellMap cells; // (row, column) -> displayed text; absent = empty cell
        std::set<std::pair<std::int32_t, std::int32_t>> formulas{}; // cells holding a formula
        std::int32_t visible = kXlSheetVisible;
        std::int32_t type = kXlWorksheet;
        bool objects = false; // drawings, comments and the like
    };
    struct Book {
        std::string fileName; // empty until saved under a name
        std::vector<std::shared_ptr<Sheet>> sheets;
        int saveCount = 0;
    };
    struct Instance {
        bool visible = false;
        bool enableEvents = true;
        bool quit = false;
    };

    explicit RecordingServer(std::string progId = kRecordingProgId);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    const std::string& ProgId() const { return progId_; }

    // A workbook file that Workbooks.Open finds; any other name raises.
    void AddFile(const std::string& fileName, std::vector<Sheet> sheets);
    // The model of a file added, opened or saved under that name; null when unknown.
    std::shared_ptr<Book> File(const std::string& fileName) const;
    // Books created by Workbooks.Add, oldest first.
    std::vector<std::shared_ptr<Book>> NewBooks() const;

    std::vector<std::string> Log() const;
    void ClearLog();

    // Every later call whose log entry starts with this text is logged and then raises
    // belvora::Error.
    void FailOn(std::string entryPrefix);

    // Application objects created so far, oldest first.
    std::vector<std::shared_ptr<const Instance>> Instances() const;

    struct State;

private:
    std::string progId_;
    std::shared_ptr<State> state_;
};

} // namespace belvora
