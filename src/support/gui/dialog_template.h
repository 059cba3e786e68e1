// The common base of the program's modal dialogs: a fixed-size window with OK and Cancel in a
// strip along the bottom.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPushButton>
#include <QWidget>

namespace belvora {

class TDialogSTemplate : public QDialog {
    Q_OBJECT

public:
    explicit TDialogSTemplate(QWidget* parent = nullptr);

    QFrame* bvlButtons;
    QWidget* ButtonsPanel;
    QWidget* ButtonsMovedPanel;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

protected:
    // Fixes the window at this client size, the button strip included, and keeps the strip
    // along the bottom edge. Descendants place their controls above it.
    void SetClientSize(int width, int height);
    // The buttons at least as wide as their texts need (at a large font, or with a text a
    // descendant gave them), right-aligned in the strip.
    void LayOutButtons();
    void showEvent(QShowEvent* event) override;
    // Takes the family of the system menu font; descendants run it first in their own.
    void FormCreate();
};

} // namespace belvora
