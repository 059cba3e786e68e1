// The process-wide settings, in one list. Each is set at program start (or by a test) and read
// by any thread afterwards. Each lives with the layer that uses it, since support may not
// include the layers above it. Tests change them only through belvora::testing::SettingsOverride
// (tests/common/settings_override.h), which puts each one back when it goes out of scope.
//
// - Archive site address: SetArchiveSiteUrl / ArchiveSiteUrl (a copy) in loaders/archive_reader.h;
//   kDefaultArchiveSiteUrl at start.
// - HTTP settings (extra CA file, time and size limits): SetHttpSettings / GetHttpSettings, a
//   copy taken under its lock, in scraping/http_fetch.h; HttpSettings{} until the program's
//   setup applies the installation's values.
// - Task file (the tasks' settings file): SetSettingsFileName / SettingsFileName in
//   loaders/task_settings.h; the file beside the program (an empty path).
// - Excel ProgID: SetExcelProgIdSetting / GetExcelProgId in workbook/excel_wrapper.h; the
//   installation setting, nullopt when absent.
// - Automation registry: RegisterProgId / UnregisterProgId in workbook/prog_id_registry.h; the
//   native engine only at start.
// - Exception report hook: ExceptionReportHook::Install in workbook/excel_wrapper.h; none.
// - Loader registry: RegisterLoader / RegisterBelvoraLoaders in loaders/registry.h; every game.
// - Tick source: SetTickSourceForTesting / TickCount in support/ui_helpers.h; the monotonic
//   clock (an empty source).
// - Number separators: SetNumberSeparatorsForTesting / LocaleNumberSeparators in
//   support/number_format.h; the process's numeric locale (nullopt).
// - Program folder: SetProgramFolderForTesting in support/program_folder.h; the executable's
//   folder (an empty path). A folder set so counts as a writable portable folder.
// - File locations: SetFileLocationsForTesting in support/file_locations.h; decided from the
//   program folder and the environment on first use (nullopt).
// - XML held in memory per part: SetMaxXmlInMemoryForTesting / MaxXmlInMemory in
//   workbook/xlsx/zip_package.h; kMaxXmlInMemory.
#pragma once
