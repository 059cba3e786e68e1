// The task settings file: one section per task, named by the game's identifier.
#include "loaders/task_settings.h"

#include "loaders/custom_loader.h"
#include "loaders/registry.h"
#include "support/file_locations.h"
#include "support/ini_file.h"

namespace belvora {

namespace {

constexpr const char* kKeyActive = "active";
constexpr const char* kKeyFile = "file";
constexpr const char* kKeySheet = "sheet";
constexpr const char* kKeyType = "type";
constexpr const char* kKeyFirstColumn = "first_column";
constexpr const char* kKeySorted = "sorted";
constexpr const char* kKeySumma = "summa";

std::filesystem::path& SettingsOverride() {
    static std::filesystem::path path;
    return path;
}

} // namespace

std::filesystem::path SettingsFileName() {
    if (!SettingsOverride().empty())
        return SettingsOverride();
    return TaskListFile();
}

void SetSettingsFileName(const std::filesystem::path& path) {
    SettingsOverride() = path;
}

std::vector<std::string> ReadTaskSections() {
    return IniFile::Load(SettingsFileName()).SectionNames();
}

std::vector<std::unique_ptr<TCustomLoader>> LoadTasks() {
    std::vector<std::unique_ptr<TCustomLoader>> tasks;
    for (const std::string& section : ReadTaskSections()) {
        const GameDefinition* game = FindLoaderById(section);
        if (game == nullptr)
            continue;
        tasks.push_back(game->Create());
        tasks.back()->LoadSettings();
    }
    return tasks;
}

void TCustomLoader::LoadSettings() {
    const IniFile ini = IniFile::Load(SettingsFileName());
    const std::string& section = LotoId();
    Active = ini.ReadBool(section, kKeyActive, Active);
    FileName = ini.ReadString(section, kKeyFile, FileName);
    Sheet = ini.ReadString(section, kKeySheet, Sheet);
    // Only the low byte of the stored number is the layout; other values pass unvalidated.
    DrawType = static_cast<TDrawType>(
        ini.ReadInteger(section, kKeyType, static_cast<std::int32_t>(DrawType)) & 0xFF);
    FirstColumn = ini.ReadInteger(section, kKeyFirstColumn, FirstColumn);
    Sorted = ini.ReadBool(section, kKeySorted, Sorted);
    Summa = ini.ReadBool(section, kKeySumma, Summa);
}

void TCustomLoader::SaveSettings() const {
    const std::filesystem::path path = SettingsFileName();
    IniFile ini = IniFile::Load(path);
    const std::string& section = LotoId();
    ini.WriteBool(section, kKeyActive, Active);
    ini.WriteString(section, kKeyFile, FileName);
    ini.WriteString(section, kKeySheet, Sheet);
    ini.WriteInteger(section, kKeyType, static_cast<std::int32_t>(DrawType));
    ini.WriteInteger(section, kKeyFirstColumn, FirstColumn);
    ini.WriteBool(section, kKeySorted, Sorted);
    ini.WriteBool(section, kKeySumma, Summa);
    PrepareFolderFor(path);
    ini.Save(path);
}

void TCustomLoader::EraseSettings() const {
    const std::filesystem::path path = SettingsFileName();
    IniFile ini = IniFile::Load(path);
    ini.EraseSection(LotoId());
    PrepareFolderFor(path);
    ini.Save(path);
}

} // namespace belvora
