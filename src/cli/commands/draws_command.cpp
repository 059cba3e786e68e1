// draws GAME FROM TO: the draws the game's archive lists, straight from the site, without a
// workbook.
#include "cli/cli_app.h"
#include "cli/command.h"
#include "cli/console_ui_host.h"
#include "loaders/custom_loader.h"

#include <cstdint>
#include <span>

namespace belvora::cli {

namespace {

// Fetches a range of draws through the game's own loader and prints one tab-separated line per
// draw: number, date, main numbers, extra numbers. The draws are gathered in a buffer first, so a
// download that throws leaves no partial output.
void PrintNumbers(std::ostream& out, std::span<const std::uint8_t> numbers) {
    // Without the cast to int the 8-bit values would be printed as characters.
    for (std::size_t i = 0; i < numbers.size(); ++i)
        out << (i ? " " : "") << int(numbers[i]);
}

} // namespace

int RunDrawsCommand(const CommandContext& context) {
    const std::vector<std::string>& operands = context.line.operands;
    const GameDefinition& game = FindGame(operands[0]);
    const auto from = ParseWholeNumber(operands[1]);
    const auto to = ParseWholeNumber(operands[2]);
    if (!from || !to)
        throw UsageError("FROM and TO are draw numbers");
    auto loader = game.Create();
    TDrawBuffer buffer;
    loader->LoadDraws(*from, *to, buffer);
    const TLotoParams& params = game.LotoParams();
    for (const TDrawData& draw : buffer) {
        context.out << draw.DrawNum << '\t' << ColumnText(draw.DrawDate) << '\t';
        // Only the leading entries that the game's parameters count are printed; a game with no
        // extras gets an empty last column.
        PrintNumbers(context.out, std::span(draw.Numbers).first(std::size_t(params.NumberCount)));
        context.out << '\t';
        PrintNumbers(context.out, std::span(draw.Extras).first(std::size_t(params.ExtraCount)));
        context.out << '\n';
    }
    return kExitOk;
}

} // namespace belvora::cli
