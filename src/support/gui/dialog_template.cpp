// The common base of the program's modal dialogs.
#include "support/gui/dialog_template.h"

#include "support/gui/texts.h"

#include <QApplication>
#include <QStyle>
#include <algorithm>

namespace belvora {

namespace {

constexpr int kInitialWidth = 563;
constexpr int kInitialHeight = 395;
constexpr int kBevelHeight = 2;
constexpr int kPanelHeight = 49;
constexpr int kMovedPanelWidth = 222;
constexpr int kButtonWidth = 97;
constexpr int kButtonHeight = 25;
constexpr int kButtonLeft = 12;
constexpr int kButtonTop = 12;
constexpr int kButtonGap = 3;
constexpr int kMovedPanelRightMargin = 13;

} // namespace

TDialogSTemplate::TDialogSTemplate(QWidget* parent)
    : QDialog(parent), bvlButtons(new QFrame(this)), ButtonsPanel(new QWidget(this)),
      ButtonsMovedPanel(new QWidget(ButtonsPanel)), OkBtn(new QPushButton(ButtonsMovedPanel)),
      CancelBtn(new QPushButton(ButtonsMovedPanel)) {
    setObjectName("DialogSTemplate");
    setWindowTitle(texts::kDialogTemplateCaption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    bvlButtons->setObjectName("bvlButtons");
    bvlButtons->setFrameShape(QFrame::HLine);
    bvlButtons->setFrameShadow(QFrame::Sunken);

    ButtonsPanel->setObjectName("ButtonsPanel");
    ButtonsPanel->setBackgroundRole(QPalette::Window);
    ButtonsPanel->setAutoFillBackground(true);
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

    SetClientSize(kInitialWidth, kInitialHeight);
    FormCreate();
}

void TDialogSTemplate::SetClientSize(int width, int height) {
    setFixedSize(width, height);
    ButtonsPanel->setGeometry(0, height - kPanelHeight, width, kPanelHeight);
    bvlButtons->setGeometry(0, height - kPanelHeight - kBevelHeight, width, kBevelHeight);
    LayOutButtons();
}

void TDialogSTemplate::LayOutButtons() {
    const int okWidth = std::max(kButtonWidth, OkBtn->sizeHint().width());
    const int cancelWidth = std::max(kButtonWidth, CancelBtn->sizeHint().width());
    const int height = std::max(kButtonHeight, OkBtn->sizeHint().height());
    OkBtn->setGeometry(kButtonLeft, kButtonTop, okWidth, height);
    CancelBtn->setGeometry(kButtonLeft + okWidth + kButtonGap, kButtonTop, cancelWidth, height);
    const int panelWidth =
        std::max(kMovedPanelWidth, CancelBtn->geometry().right() + 1 + kMovedPanelRightMargin);
    ButtonsMovedPanel->setGeometry(ButtonsPanel->width() - panelWidth, 0, panelWidth, kPanelHeight);
}

void TDialogSTemplate::showEvent(QShowEvent* event) {
    LayOutButtons();
    QDialog::showEvent(event);
}

void TDialogSTemplate::FormCreate() {
    QFont dialogFont = font();
    dialogFont.setFamily(QApplication::font("QMenu").family());
    setFont(dialogFont);
}

} // namespace belvora
