// The Статистика command of the main window.
#include "app/stats_command.h"

#include "app/main_template.h"
#include "stats/gui/stats_window.h"
#include "stats/texts.h"
#include "support/ui_helpers.h"

#include <QList>

namespace belvora {

namespace {

// Puts the action right after `after` in the widget's actions.
void InsertAfter(QWidget& widget, QAction* after, QAction* action) {
    const QList<QAction*> actions = widget.actions();
    const qsizetype at = actions.indexOf(after);
    // insertAction places the new entry before the one it is given, so the successor of `after` is
    // the anchor: with `after` at 0 of 3, the action goes before index 1. When `after` is last or
    // absent (indexOf gives -1), it is appended.
    if (at >= 0 && at + 1 < actions.size())
        widget.insertAction(actions[at + 1], action);
    else
        widget.addAction(action);
}

} // namespace

// Needs the window's menus, tool bar, download button and update timer to exist already. The
// window owns the action as its parent.
void AddStatsCommand(TMainTemplate& window) {
    auto* action = new QAction(QString::fromUtf8(texts::kStatsCaption), &window);
    action->setObjectName("actStats");
    action->setToolTip(QString::fromUtf8(texts::kStatsHint));
    action->setStatusTip(QString::fromUtf8(texts::kStatsHint));
    action->setShortcut(QKeySequence(Qt::Key_F4));
    window.addAction(action);

    InsertAfter(*window.menuLoaders, window.actDownload, action);
    InsertAfter(*window.PopupMenu, window.actDownload, action);
    InsertAfter(*window.ToolBar, window.actDownload, action);
    // The tool bar creates the button while inserting the action, so it can only be looked up
    // afterwards.
    if (auto* button = qobject_cast<QToolButton*>(window.ToolBar->widgetForAction(action))) {
        button->setObjectName("btnStats");
        button->setAutoRaise(true);
        // As tall as its neighbours and never narrower than its text.
        button->setMinimumSize(
            QSize(0, window.btnDownload->minimumHeight()).expandedTo(button->sizeHint()));
    }

    // Shared by the timer and the trigger, so both apply the same rule: not busy and a task row
    // selected.
    auto update = [&window, action] {
        action->setEnabled(IsNotBusy() && TMainTemplate::LoaderOf(window.SelectedRow()) != nullptr);
    };
    QObject::connect(window.ActionUpdateTimer, &QTimer::timeout, action, update);
    update();
    QObject::connect(action, &QAction::triggered, &window, [&window, update] {
        // The selection or busy state may have changed since the last timer tick, so both are
        // checked again before the loader is dereferenced.
        update();
        const TCustomLoader* task = TMainTemplate::LoaderOf(window.SelectedRow());
        if (task == nullptr || !IsNotBusy())
            return;
        auto* stats = new TfrmStats(*task, &window);
        // show() returns at once; closing the window frees it, or the main window does as its
        // parent.
        stats->setAttribute(Qt::WA_DeleteOnClose);
        stats->show();
    });
}

} // namespace belvora
