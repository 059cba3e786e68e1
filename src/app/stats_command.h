// The Статистика command of the main window: the statistics window of the selected task.
#pragma once

namespace belvora {

class TMainTemplate;

// Adds the command to the task menu, the task list's pop-up menu and the tool bar, each right
// after the download command, with its shortcut (F4). It is enabled while a task is selected and
// the window is not busy; each use opens a window of its own, which reads on a worker thread.
void AddStatsCommand(TMainTemplate& window);

} // namespace belvora
