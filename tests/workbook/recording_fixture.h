// A wrapper test fixture over the recording automation server.
#pragma once

#include "recording_server.h"
#include "settings_override.h"
#include "workbook/excel_wrapper.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace belvora::testing {

// Runs wrapper calls against an in-process model of the automation server and keeps what the
// wrapper reports, so that tests can check both. SetUp points the settings at the server and
// routes reports into a vector; a test then opens a model file, acts through the wrapper and looks
// at the server's model or the collected reports.
class RecordingFixture : public ::testing::Test {
protected:
    struct Report {
        std::string text;
        std::string message;
        friend bool operator==(const Report&, const Report&) = default;
        // GoogleTest finds this by argument-dependent lookup and uses it to print a Report in
        // failed comparisons.
        friend void PrintTo(const Report& r, std::ostream* os) {
            *os << "{" << r.text << " | " << r.message << "}";
        }
    };

    void SetUp() override {
        settings.ExcelProgId(server.ProgId());
        // The exception becomes text at once, so reports can be compared as plain strings.
        settings.ReportReceiver([this](std::exception_ptr error, const std::string& text) {
            reports.push_back({text, ExceptionMessage(error)});
        });
    }

    // Runs before the members are destroyed, so the application reference is dropped while the
    // server still exists.
    void TearDown() override { ExcelApp.Clear(); }

    // A workbook file of the model, opened through the wrapper; the log starts empty afterwards.
    AutoRef<IWorkbook> OpenFile(std::vector<RecordingServer::Sheet> sheets,
                                const std::string& name = "/data/book.xlsx") {
        server.AddFile(name, std::move(sheets));
        AutoRef<IWorkbook> book;
        OpenWorkbook(name, book);
        server.ClearLog();
        return book;
    }

    std::vector<std::string> SheetNames(const std::string& file = "/data/book.xlsx") const {
        std::vector<std::string> names;
        for (const auto& sheet : server.File(file)->sheets)
            names.push_back(sheet->name);
        return names;
    }

    std::vector<std::string> ReportTexts() const {
        std::vector<std::string> texts;
        for (const auto& report : reports)
            texts.push_back(report.text);
        return texts;
    }

    SettingsOverride settings;
    RecordingServer server;
    std::vector<Report> reports;
};

} // namespace belvora::testing
