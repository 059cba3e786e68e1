// One scoped override for every process-wide setting (listed in support/process_settings.h):
// a test sets what it needs through it, and each setting it touched gets its earlier value back
// when it goes out of scope, in reverse order, however the test ends. Each member is compiled
// only where it is used, so a test links only the layers whose settings it changes.
#pragma once

#include "loaders/archive_reader.h"
#include "loaders/registry.h"
#include "loaders/task_settings.h"
#include "scraping/http_fetch.h"
#include "support/file_locations.h"
#include "support/number_format.h"
#include "support/program_folder.h"
#include "support/ui_helpers.h"
#include "workbook/excel_wrapper.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace belvora::testing {

class SettingsOverride {
public:
    SettingsOverride() = default;
    SettingsOverride(const SettingsOverride&) = delete;
    SettingsOverride& operator=(const SettingsOverride&) = delete;
    ~SettingsOverride() {
        for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo)
            (*undo)();
    }

    void ArchiveSite(std::string url) {
        undo_.push_back([previous = ArchiveSiteUrl()] { SetArchiveSiteUrl(previous); });
        SetArchiveSiteUrl(std::move(url));
    }
    void Http(const HttpSettings& settings) {
        undo_.push_back([previous = GetHttpSettings()] { SetHttpSettings(previous); });
        SetHttpSettings(settings);
    }
    // No getter tells the setting apart from its absence: restored to absent, as at start.
    void ExcelProgId(std::optional<std::string> value) {
        undo_.push_back([] { SetExcelProgIdSetting(std::nullopt); });
        SetExcelProgIdSetting(std::move(value));
    }
    // Restored to the file beside the program, as at start.
    void TaskFile(const std::filesystem::path& path) {
        undo_.push_back([] { SetSettingsFileName({}); });
        SetSettingsFileName(path);
    }
    void TickSource(std::function<std::uint32_t()> source) {
        undo_.push_back([] { SetTickSourceForTesting({}); });
        SetTickSourceForTesting(std::move(source));
    }
    // Every game registered; afterwards none, as a test process starts.
    void Games() {
        undo_.push_back([] { ClearLoaders(); });
        RegisterBelvoraLoaders();
    }
    // Restored to no receiver, as at start.
    void ReportReceiver(ExceptionReportHook::Receiver receiver) {
        undo_.push_back([] { ExceptionReportHook::Install(nullptr); });
        ExceptionReportHook::Install(std::move(receiver));
    }
    // The thousands and decimal separators numbers are shown with, in place of the locale's.
    void NumberFormat(belvora::NumberSeparators separators) {
        undo_.push_back(
            [previous = NumberSeparatorsOverride()] { SetNumberSeparatorsForTesting(previous); });
        SetNumberSeparatorsForTesting(std::move(separators));
    }
    void ProgramFolder(const std::filesystem::path& folder) {
        undo_.push_back([] { SetProgramFolderForTesting({}); });
        SetProgramFolderForTesting(folder);
    }
    // Where the program keeps its files, as DecideFileLocations gave it; afterwards the
    // program's own decision again.
    void Locations(FileLocations locations) {
        undo_.push_back([] { SetFileLocationsForTesting(std::nullopt); });
        SetFileLocationsForTesting(std::move(locations));
    }

    // For code under test that sets them itself (a front end reading its installation
    // settings): the archive site, the HTTP settings and the Excel ProgID come back afterwards.
    void RestoreWhatTheProgramSets() {
        undo_.push_back([previous = ArchiveSiteUrl()] { SetArchiveSiteUrl(previous); });
        undo_.push_back([previous = GetHttpSettings()] { SetHttpSettings(previous); });
        undo_.push_back([] { SetExcelProgIdSetting(std::nullopt); });
    }

private:
    std::vector<std::function<void()>> undo_;
};

} // namespace belvora::testing
