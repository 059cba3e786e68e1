// stats GAME: the statistics of the draws in the workbook of GAME's task; the workbook is only
// read.
#include "cli/cli_app.h"
#include "cli/command.h"
#include "loaders/custom_loader.h"
#include "loaders/task_settings.h"
#include "stats/draw_stats.h"
#include "stats/texts.h"
#include "support/errors.h"
#include "support/format_text.h"

#include <memory>

namespace belvora::cli {

// Finds the task of the given game, reads its workbook into a draw history and prints the
// statistics computed from it.
int RunStatsCommand(const CommandContext& context) {
    const GameDefinition& game = FindGame(context.line.operands[0]);
    std::unique_ptr<TCustomLoader> task;
    // Games are compared by address, as the same catalogue object. The first matching task is
    // used, and it is moved out because the loaded list is gone after the loop.
    for (auto& candidate : LoadTasks())
        if (&candidate->LoaderClass() == &game) {
            task = std::move(candidate);
            break;
        }
    if (!task)
        throw Error(FormatText(texts::kStatsNoTask, {game.LotoName()}));
    stats::PairTally allPairs;
    const stats::DrawHistory history = stats::ReadDrawHistory(*task, {}, &allPairs);
    if (history.empty())
        throw Error(FormatText(texts::kStatsNoDraws, {task->Sheet, task->FileName}));
    // An option that was not given leaves the window's default in place. The parser has already
    // refused negative numbers, so the cast to size_t below cannot wrap.
    stats::StatsWindow window;
    if (const auto last = context.line.Number("--last"))
        window.last = *last;
    if (const auto pairs = context.line.Number("--pairs"))
        window.pairs = static_cast<std::size_t>(*pairs);
    context.out << stats::FormatStatsTable(
        stats::ComputeStats(history, task->LotoParams(), window, &allPairs));
    return kExitOk;
}

} // namespace belvora::cli
