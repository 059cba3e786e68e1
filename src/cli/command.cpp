// The command table, the parser that checks a command line against it, and the usage text.
#include "cli/command.h"

#include "loaders/registry.h"
#include "support/ascii_case.h"

#include <charconv>
#include <sstream>

namespace belvora::cli {

namespace {

// Turns the command line into a checked CommandLine with the help of one static table, from which
// the usage text is written as well. ParseCommandLine walks the words once, gathering options and
// plain words, and resolves the command only afterwards, so a command's options may stand before
// or after its name. The checks that depend on the command, option ownership and operand count,
// therefore follow the walk. Mistakes are raised as UsageError, and RunCli finds the entry to run
// in the same table.
constexpr CommandOption kDownloadOptions[] = {{.name = "--retry", .takesNumber = true}};
// The minimum defaults to 0, so "--pairs 0" is accepted while "--last 0" is refused.
constexpr CommandOption kStatsOptions[] = {{.name = "--last", .takesNumber = true, .minimum = 1},
                                           {.name = "--pairs", .takesNumber = true}};
constexpr CommandOption kUpdateOptions[] = {{.name = "--yes"}};

// Fields left out keep their defaults: no operands and no options. The operands text is for
// display, while operandCount is what the parser enforces, so "GAME FROM TO" and 3 must change
// together.
constexpr Command kCommands[] = {
    {.name = "games", .summary = "the games of the catalogue", .run = RunGamesCommand},
    {.name = "tasks", .summary = "the tasks of the settings file", .run = RunTasksCommand},
    {.name = "draws",
     .operands = "GAME FROM TO",
     .summary = "the draws the game's archive lists for FROM..TO",
     .operandCount = 3,
     .run = RunDrawsCommand},
    {.name = "download",
     .operands = "[--retry N]",
     .summary = "download the checked tasks",
     .options = kDownloadOptions,
     .run = RunDownloadCommand},
    {.name = "stats",
     .operands = "GAME [--last N] [--pairs K]",
     .summary = "statistics of the draws in GAME's workbook (K pairs, 10 if not given)",
     .operandCount = 1,
     .options = kStatsOptions,
     .run = RunStatsCommand},
    {.name = "update",
     .operands = "[--yes]",
     .summary = "look for an update of this program; install it with --yes",
     .options = kUpdateOptions,
     .run = RunUpdateCommand},
};

// The pointer leads into the static table, so it stays valid for the whole run; null means an
// unknown name.
const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands)
        if (command.name == name)
            return &command;
    return nullptr;
}

// A command's own option by name, with the command it belongs to; nulls when no command has it.
struct OwnedOption {
    const Command* command = nullptr;
    const CommandOption* option = nullptr;
};

// Searches the options of all commands because the command may not be known yet. The first match
// wins, so two commands sharing an option name would have it credited to the earlier one.
OwnedOption FindOption(std::string_view name) {
    for (const Command& command : kCommands)
        for (const CommandOption& option : command.options)
            if (option.name == name)
                return {&command, &option};
    return {};
}

} // namespace

// An empty result means the option was not given, which keeps it apart from a given 0.
std::optional<int> CommandLine::Number(std::string_view option) const {
    const auto found = options.find(option);
    if (found == options.end())
        return std::nullopt;
    return found->second;
}

std::span<const Command> Commands() {
    return kCommands;
}

std::string UsageText() {
    constexpr std::size_t kSummaryColumn = 24;
    std::ostringstream text;
    text << "usage: belvora-cli [--settings FILE] [--config FILE] [--site URL] [--ca-file PEM] "
            "COMMAND ...\ncommands:\n";
    for (const Command& command : kCommands) {
        std::string head = "  " + std::string(command.name);
        if (!command.operands.empty())
            head += " " + std::string(command.operands);
        text << head;
        // At least one blank must separate head and summary. "  download [--retry N]" has 22
        // characters and gets 2 blanks; the stats head has 35, so its summary starts on the next
        // line, at the same column.
        if (head.size() + 1 > kSummaryColumn)
            text << '\n' << std::string(kSummaryColumn, ' ');
        else
            text << std::string(kSummaryColumn - head.size(), ' ');
        text << command.summary << '\n';
    }
    return text.str();
}

std::optional<int> ParseWholeNumber(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12a" stops at the letter and is refused, as are an empty
    // text, a leading plus sign and a number too large for int. A minus sign is accepted.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Taking the value advances the loop's index, so the value is not read again as a word of
        // its own, and it is taken even if it starts with a dash. The reference arg still names
        // the option.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError("option " + arg + " needs a value");
            return args[++i];
        };
        if (arg == "--settings") {
            line.settingsFile = value();
        } else if (arg == "--config") {
            line.configFile = value();
        } else if (arg == "--site") {
            line.siteUrl = value();
        } else if (arg == "--ca-file") {
            line.caFile = value();
        } else if (const CommandOption* option = FindOption(arg).option) {
            int number = 1;
            if (option->takesNumber) {
                const std::optional<int> given = ParseWholeNumber(value());
                if (!given || *given < option->minimum)
                    throw UsageError(arg + " takes a whole number of at least " +
                                     std::to_string(option->minimum));
                number = *given;
            }
            // A repeated option overwrites the earlier value, so the last one counts.
            line.options[arg] = number;
        } else if (arg.size() > 1 && arg[0] == '-' && !ParseWholeNumber(arg)) {
            // A negative number such as "-5" and a lone "-" do not land here; they are kept as
            // plain words.
            throw UsageError("unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty())
        throw UsageError("no command given");
    line.command = words.front();
    line.operands.assign(words.begin() + 1, words.end());
    const Command* command = FindCommand(line.command);
    if (command == nullptr)
        throw UsageError("unknown command " + line.command);
    // With "--retry 2 stats GAME" the owner is download, not stats, and the message names it. The
    // owner cannot be null, since only options found in the table were stored.
    for (const auto& [name, value] : line.options)
        if (const Command* owner = FindOption(name).command; owner != command)
            throw UsageError(name + " belongs to the " + std::string(owner->name) + " command");
    // The count must match exactly, which is what lets the commands index their operands without
    // checking.
    if (line.operands.size() != command->operandCount)
        throw UsageError("wrong number of operands for " + line.command);
    return line;
}

const GameDefinition& FindGame(std::string_view text) {
    // The identifier and the code are both tried for each game, and the first game that matches in
    // catalogue order is returned.
    for (const GameDefinition* game : Loaders())
        if (EqualsIgnoringAsciiCase(game->LotoId(), text) ||
            EqualsIgnoringAsciiCase(game->LotoCode(), text))
            return *game;
    throw UsageError("unknown game " + std::string(text));
}

} // namespace belvora::cli
