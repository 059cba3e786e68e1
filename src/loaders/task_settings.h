// Where the task settings live, and which tasks the settings file holds.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace belvora {

class TCustomLoader;

// The settings file of every task: TaskListFile() (support/file_locations.h) unless set otherwise
// (the command-line front end's --settings, tests). An empty path restores the default.
std::filesystem::path SettingsFileName();
void SetSettingsFileName(const std::filesystem::path& path);

// The section names of the settings file in file order, each once; sections of games that
// are not registered are among them and are for the caller to skip. A missing file has none.
std::vector<std::string> ReadTaskSections();

// The task list: one loader per section of a registered game, in file order, with its
// settings loaded. Sections of other games stay in the file untouched.
std::vector<std::unique_ptr<TCustomLoader>> LoadTasks();

} // namespace belvora
