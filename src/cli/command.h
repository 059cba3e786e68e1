// The commands of belvora-cli: one table, from which the parser checks the options and the
// operands and the usage text is written. Each command lives in a file of its own under
// commands/.
#pragma once

#include "support/installation.h"

#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {
class GameDefinition;
}

namespace belvora::cli {

// A mistake on the command line: reported with the usage text and exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An option of one command: a flag, or a whole number of at least minimum.
struct CommandOption {
    std::string_view name{}; // with its dashes, e.g. "--retry"
    bool takesNumber = false;
    int minimum = 0;
};

struct CommandLine {
    // Options every command takes.
    std::optional<std::string> settingsFile;
    std::optional<std::string> configFile;
    std::optional<std::string> siteUrl;
    std::optional<std::string> caFile;
    std::string command;
    std::vector<std::string> operands;
    // The command's own options that were given; a flag's value is 1.
    std::map<std::string, int, std::less<>> options;

    bool Has(std::string_view option) const { return options.contains(option); }
    std::optional<int> Number(std::string_view option) const;
};

// What a command runs with.
struct CommandContext {
    const CommandLine& line;
    const InstallationSettings& settings;
    std::ostream& out;
    std::ostream& err;
};

struct Command {
    std::string_view name{};
    std::string_view operands{}; // as the usage shows them, e.g. "GAME FROM TO"
    std::string_view summary{};  // one line of the usage text
    std::size_t operandCount = 0;
    std::span<const CommandOption> options{};
    int (*run)(const CommandContext& context) = nullptr;
};

// Every command, in the order the usage lists them.
std::span<const Command> Commands();

// The usage text, written from the table.
std::string UsageText();

// Parses a command line (without the program name) against the table; raises UsageError.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Shared by the commands.
std::optional<int> ParseWholeNumber(std::string_view text);
// A game of the catalogue by its identifier or its code, ignoring Latin letter case.
const GameDefinition& FindGame(std::string_view text);

// The commands' entries, one file each under commands/.
int RunGamesCommand(const CommandContext& context);
int RunTasksCommand(const CommandContext& context);
int RunDrawsCommand(const CommandContext& context);
int RunDownloadCommand(const CommandContext& context);
int RunStatsCommand(const CommandContext& context);
int RunUpdateCommand(const CommandContext& context);

} // namespace belvora::cli
