// games: the games of the catalogue, one line each: identifier, code, title.
#include "cli/cli_app.h"
#include "cli/command.h"
#include "loaders/registry.h"

namespace belvora::cli {

int RunGamesCommand(const CommandContext& context) {
    for (const GameDefinition* game : Loaders())
        context.out << game->LotoId() << '\t' << game->LotoCode() << '\t' << game->LotoName()
                    << '\n';
    return kExitOk;
}

} // namespace belvora::cli
