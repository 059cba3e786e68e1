// tasks: the tasks of the settings file, one line each in the order of the task list.
#include "cli/cli_app.h"
#include "cli/command.h"
#include "cli/console_ui_host.h"
#include "loaders/custom_loader.h"
#include "loaders/task_settings.h"

namespace belvora::cli {

int RunTasksCommand(const CommandContext& context) {
    for (const auto& task : LoadTasks()) {
        context.out << task->LotoId() << '\t' << int(task->Active) << '\t'
                    << ColumnText(task->FileName) << '\t' << ColumnText(task->Sheet) << '\t'
                    << int(task->DrawType) << '\t' << task->FirstColumn << '\t' << int(task->Sorted)
                    << '\t' << int(task->Summa) << '\n';
    }
    return kExitOk;
}

} // namespace belvora::cli
