// Saving and restoring a Qt window's placement and a tree widget's column layout in the
// window-state file.
#pragma once

#include "support/form_storage.h"

#include <QString>
#include <QTreeWidget>
#include <QWidget>
#include <functional>

namespace belvora {

// The form's class name without its namespace, with ".MDIChildren" for a window inside an MDI
// area. A form is named after its most derived class only once it is fully constructed, so the
// name that RestoreFormPlacement used is remembered on the form and kept for its later saves.
QString FormStorageSection(const QWidget& form);

// The placement as the file keeps it: the normal geometry, the state as a show command, and the
// primary screen's size and logical pixels per inch.
FormPlacement CurrentFormPlacement(const QWidget& form);
FormScreen CurrentFormScreen();

// Write the keys and save the file; belvora::Error when it cannot be written.
void SaveFormPlacement(QWidget& form);
void SaveListViewLayout(QWidget& form, QTreeWidget& view, bool withFlags);

// Apply what the file holds. Only the normal geometry is restored: the window state is kept for
// the record, and Qt has no minimised or maximised positions to set.
void RestoreFormPlacement(QWidget& form);
void RestoreListViewLayout(QWidget& form, QTreeWidget& view, bool withFlags);

// Runs restore once, when the form is first shown and before it reaches the screen. A form that
// restores from its constructor would still be named after the base class under construction.
void RestoreOnFirstShow(QWidget& form, std::function<void()> restore);

// Tree widgets have no grid-line switch of their own; the flag is kept in this dynamic property
// of the view, for whatever paints the grid.
inline constexpr const char* kGridLinesProperty = "gridLines";

} // namespace belvora
