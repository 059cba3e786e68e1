// Saving and restoring a Qt window's placement and a tree widget's column layout.
#include "support/gui/form_placement.h"

#include "support/gui/qt_ui_host.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QScreen>
#include <exception>
#include <string>
#include <utility>

namespace belvora {

namespace {

// Where the section a form was restored from is remembered for its saves.
constexpr const char* kSectionProperty = "belvoraFormStorageSection";

std::string Utf8(const QString& text) {
    return text.toStdString();
}

bool IsMdiChild(const QWidget& form) {
    return qobject_cast<const QMdiSubWindow*>(form.parentWidget()) != nullptr;
}

// Restoring names the form after its complete class and fixes that name for the saves to come.
std::string SectionForRestore(QWidget& form) {
    const QString section = FormStorageSection(form);
    form.setProperty(kSectionProperty, section);
    return Utf8(section);
}

bool IsSizeable(const QWidget& form) {
    return form.minimumSize() != form.maximumSize() &&
           !form.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint);
}

ListViewLayout CurrentListViewLayout(const QTreeWidget& view) {
    ListViewLayout layout;
    layout.gridLines = view.property(kGridLinesProperty).toBool();
    const QAbstractItemView::SelectionMode mode = view.selectionMode();
    layout.multiSelect =
        mode == QAbstractItemView::MultiSelection || mode == QAbstractItemView::ExtendedSelection;
    for (int column = 0; column < view.columnCount(); ++column)
        layout.columnWidths.push_back(view.header()->sectionSize(column));
    return layout;
}

class FirstShowFilter final : public QObject {
public:
    FirstShowFilter(QWidget& form, std::function<void()> restore)
        : QObject(&form), form_(form), restore_(std::move(restore)) {
        form.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &form_ && event->type() == QEvent::Show && restore_) {
            std::function<void()> restore = std::move(restore_);
            restore_ = nullptr;
            form_.removeEventFilter(this);
            deleteLater();
            // An exception must not cross the toolkit's event dispatch.
            try {
                restore();
            } catch (const std::exception& error) {
                ShowApplicationException(error);
            }
        }
        return false;
    }

private:
    QWidget& form_;
    std::function<void()> restore_;
};

} // namespace

QString FormStorageSection(const QWidget& form) {
    const QVariant remembered = form.property(kSectionProperty);
    if (remembered.isValid())
        return remembered.toString();
    QString name = QString::fromLatin1(form.metaObject()->className());
    const qsizetype scope = name.lastIndexOf(QLatin1String("::"));
    if (scope >= 0)
        name = name.mid(scope + 2);
    return QString::fromStdString(FormStorageSection(Utf8(name), IsMdiChild(form)));
}

FormPlacement CurrentFormPlacement(const QWidget& form) {
    FormPlacement placement;
    // Only windows have a normal geometry of their own; a child's is its geometry.
    QRect normal = form.isWindow() ? form.normalGeometry() : QRect();
    if (!normal.isValid())
        normal = form.geometry();
    placement.normalPosition = {normal.x(), normal.y(), normal.x() + normal.width(),
                                normal.y() + normal.height()};
    if (form.isMinimized()) {
        placement.showCmd = kShowCmdMinimized;
        if (form.isMaximized())
            placement.flags |= kPlacementRestoreToMaximized;
    } else if (form.isMaximized()) {
        placement.showCmd = kShowCmdMaximized;
    }
    return placement;
}

FormScreen CurrentFormScreen() {
    FormScreen screen;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screen.width = primary->size().width();
        screen.height = primary->size().height();
        screen.pixelsPerInch = qRound(primary->logicalDotsPerInch());
    }
    return screen;
}

void SaveFormPlacement(QWidget& form) {
    // A minimised main window already reads as minimised here, so only the MDI rule remains.
    const FormPlacement placement = PlacementForSaving(CurrentFormPlacement(form), false,
                                                       IsMdiChild(form) && form.isMinimized());
    StoreFormPlacement(Utf8(FormStorageSection(form)), placement, CurrentFormScreen());
}

void RestoreFormPlacement(QWidget& form) {
    const std::optional<FormPlacement> placement = LoadFormPlacement(
        SectionForRestore(form), CurrentFormPlacement(form), CurrentFormScreen(), IsSizeable(form));
    if (!placement)
        return;
    // Applied after the window placed itself (a centred window centres in its constructor), so
    // the stored place wins. The state is not restored.
    const FormRect& r = placement->normalPosition;
    form.setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void SaveListViewLayout(QWidget& form, QTreeWidget& view, bool withFlags) {
    StoreListViewLayout(Utf8(FormStorageSection(form)), Utf8(view.objectName()),
                        CurrentListViewLayout(view), withFlags);
}

void RestoreListViewLayout(QWidget& form, QTreeWidget& view, bool withFlags) {
    const ListViewLayout current = CurrentListViewLayout(view);
    const ListViewLayout stored =
        LoadListViewLayout(SectionForRestore(form), Utf8(view.objectName()), current, withFlags);
    if (withFlags) {
        view.setProperty(kGridLinesProperty, stored.gridLines);
        if (stored.multiSelect != current.multiSelect)
            view.setSelectionMode(stored.multiSelect ? QAbstractItemView::ExtendedSelection
                                                     : QAbstractItemView::SingleSelection);
    }
    for (int column = 0; column < static_cast<int>(stored.columnWidths.size()); ++column) {
        // The header takes no negative sizes (the automatic widths of other list views).
        if (stored.columnWidths[column] >= 0)
            view.header()->resizeSection(column, stored.columnWidths[column]);
    }
}

void RestoreOnFirstShow(QWidget& form, std::function<void()> restore) {
    new FirstShowFilter(form, std::move(restore));
}

} // namespace belvora
