// The common base of the program's modal dialogs: a window of a designed size with OK and Cancel
// in a strip along the bottom. The controls are laid out by Qt layouts, so a window whose texts
// need more room (a large font) grows to fit them instead of clipping them.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPushButton>
#include <QSize>
#include <QVBoxLayout>
#include <QWidget>

namespace belvora {

class TDialogSTemplate : public QDialog {
    Q_OBJECT

public:
    explicit TDialogSTemplate(QWidget* parent = nullptr);

    // Descendants put their controls here, above the button strip.
    QWidget* ClientPanel;
    QFrame* bvlButtons;
    QWidget* ButtonsPanel;
    QWidget* ButtonsMovedPanel;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

protected:
    // The window's designed size, the button strip included. The window keeps it unless its
    // controls need more; the user does not resize it.
    void SetClientSize(int width, int height);
    // Fixes the window at the designed size or at what its layouts need, whichever is larger;
    // run again after a text changed.
    void FitToContents();
    void showEvent(QShowEvent* event) override;
    // Takes the family of the system menu font; descendants run it first in their own.
    void FormCreate();

private:
    QSize designedSize_;
};

} // namespace belvora
