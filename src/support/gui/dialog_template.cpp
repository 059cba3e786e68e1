// The common base of the program's modal dialogs.
#include "support/gui/dialog_template.h"

#include "support/gui/texts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QStyle>

namespace belvora {

namespace {

// The constructor stacks a client area, a thin line and a button strip, and wires the buttons to
// the dialog's accept and reject. SetClientSize records the designed size and FitToContents turns
// it into a fixed window size. Showing the dialog fits it again, so texts, fonts and controls
// changed since construction are taken into account.
constexpr int kInitialWidth = 563;
constexpr int kInitialHeight = 395;
constexpr int kBevelHeight = 2;
constexpr int kPanelHeight = 49;
constexpr int kButtonWidth = 97;
constexpr int kButtonHeight = 25;
constexpr int kButtonMargin = 12;
constexpr int kButtonGap = 3;

} // namespace

// Each widget has a parent that deletes it. ButtonsPanel must be created before ButtonsMovedPanel,
// and that before the buttons, because each serves as the next one's parent.
TDialogSTemplate::TDialogSTemplate(QWidget* parent)
    : QDialog(parent), ClientPanel(new QWidget(this)), bvlButtons(new QFrame(this)),
      ButtonsPanel(new QWidget(this)), ButtonsMovedPanel(new QWidget(ButtonsPanel)),
      OkBtn(new QPushButton(ButtonsMovedPanel)), CancelBtn(new QPushButton(ButtonsMovedPanel)) {
    setObjectName("DialogSTemplate");
    setWindowTitle(texts::kDialogTemplateCaption);
    // This call replaces the whole set of flags, so Qt::Dialog has to be named again.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    ClientPanel->setObjectName("ClientPanel");
    bvlButtons->setObjectName("bvlButtons");
    bvlButtons->setFrameShape(QFrame::HLine);
    bvlButtons->setFrameShadow(QFrame::Sunken);
    bvlButtons->setFixedHeight(kBevelHeight);

    ButtonsPanel->setObjectName("ButtonsPanel");
    ButtonsPanel->setBackgroundRole(QPalette::Window);
    ButtonsPanel->setAutoFillBackground(true);
    ButtonsPanel->setMinimumHeight(kPanelHeight);
    ButtonsMovedPanel->setObjectName("ButtonsMovedPanel");

    OkBtn->setObjectName("OkBtn");
    OkBtn->setText(texts::kOkBtnCaption);
    OkBtn->setToolTip(texts::kOkBtnHint);
    OkBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    OkBtn->setDefault(true);
    OkBtn->setAutoDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);

    // Esc is the dialog's own reject, which is what this button does too.
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setText(texts::kCancelBtnCaption);
    CancelBtn->setToolTip(texts::kCancelBtnHint);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    CancelBtn->setAutoDefault(true);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // At least the designed size, wider when the text needs it.
    for (QPushButton* button : {OkBtn, CancelBtn})
        button->setMinimumSize(kButtonWidth, kButtonHeight);

    // OK and Cancel side by side at the strip's right end.
    auto* buttons = new QHBoxLayout(ButtonsMovedPanel);
    // At minimum button width the group takes 12 + 97 + 3 + 97 + 13 = 222 pixels.
    buttons->setContentsMargins(kButtonMargin, 0, kButtonMargin + 1, 0);
    buttons->setSpacing(kButtonGap);
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    auto* strip = new QHBoxLayout(ButtonsPanel);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->addStretch(1);
    strip->addWidget(ButtonsMovedPanel);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    // The stretch factor gives spare height to the client area: of 395 pixels, 344 remain after
    // the line's 2 and the strip's 49.
    window->addWidget(ClientPanel, 1);
    window->addWidget(bvlButtons);
    window->addWidget(ButtonsPanel);

    // Must follow the creation of the layouts, since fitting calls layout().
    SetClientSize(kInitialWidth, kInitialHeight);
    FormCreate();
}

void TDialogSTemplate::SetClientSize(int width, int height) {
    designedSize_ = QSize(width, height);
    FitToContents();
}

void TDialogSTemplate::FitToContents() {
    // Brings the layout up to date before its minimum size is read.
    layout()->activate();
    // Width and height are compared separately: a designed 563 by 395 with contents needing 600 by
    // 300 becomes 600 by 395.
    setFixedSize(designedSize_.expandedTo(minimumSizeHint()));
}

void TDialogSTemplate::showEvent(QShowEvent* event) {
    FitToContents();
    QDialog::showEvent(event);
}

void TDialogSTemplate::FormCreate() {
    QFont dialogFont = font();
    // Replaces the family alone, so the dialog font's size and weight stay.
    dialogFont.setFamily(QApplication::font("QMenu").family());
    setFont(dialogFont);
}

} // namespace belvora
