// The new-version dialog and the progress window.
#include "selfupdate/gui/update_forms.h"

#include "selfupdate/texts.h"
#include "support/gui/gui_thread_host.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace belvora {

namespace {

constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kRowGap = 11;
// Only a minimum: ShowVersions widens a field whose text needs more.
constexpr int kVersionFieldWidth = 165;
constexpr int kProgressTop = 10;
constexpr int kProgressRight = 11;
constexpr int kProgressGap = 3;
constexpr int kStopGap = 11;
constexpr int kGaugeHeight = 25;
constexpr int kStopWidth = 97;
constexpr int kStopHeight = 25;

// The core's strings are read as UTF-8, which is what fromStdString expects.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The captions and fields are created on the dialog and pass to ClientPanel when its layout takes
// them; Qt's parent ownership deletes them, so the raw pointers need no cleanup.
TfrmUpdateInformer::TfrmUpdateInformer(QWidget* parent)
    : TDialogSTemplate(parent), lblVersionCur(new QLabel(texts::kInformerVersionCur, this)),
      edVersionCur(new QLineEdit(this)),
      lblVersionNew(new QLabel(texts::kInformerVersionNew, this)),
      edVersionNew(new QLineEdit(this)),
      lblVersionDsc(new QLabel(texts::kInformerVersionDsc, this)),
      edVersionDsc(new QPlainTextEdit(this)) {
    setObjectName("frmUpdateInformer");
    setWindowTitle(texts::kInformerCaption);
    SetClientSize(kClientWidth, kClientHeight);

    // Each version's caption on the left of its field, the fields at the right edge; the
    // description under its caption, across the window.
    auto* rows = new QGridLayout(ClientPanel);
    rows->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    rows->setHorizontalSpacing(kGap);
    rows->setVerticalSpacing(kRowGap);
    rows->setColumnStretch(0, 1);
    rows->setColumnMinimumWidth(1, kVersionFieldWidth);
    const struct {
        QLabel* label;
        QWidget* edit;
        const char* labelName;
        const char* editName;
    } fields[] = {
        {lblVersionCur, edVersionCur, "lblVersionCur", "edVersionCur"},
        {lblVersionNew, edVersionNew, "lblVersionNew", "edVersionNew"},
        {lblVersionDsc, edVersionDsc, "lblVersionDsc", "edVersionDsc"},
    };
    // ClickFocus keeps Tab from stopping at fields that cannot be edited, while a click still lets
    // the user select and copy their text.
    for (const auto& field : fields) {
        field.label->setObjectName(field.labelName);
        field.label->setBuddy(field.edit);
        field.edit->setObjectName(field.editName);
        field.edit->setFocusPolicy(Qt::ClickFocus);
    }
    rows->addWidget(lblVersionCur, 0, 0);
    rows->addWidget(edVersionCur, 0, 1);
    rows->addWidget(lblVersionNew, 1, 0);
    rows->addWidget(edVersionNew, 1, 1);
    rows->addWidget(lblVersionDsc, 2, 0, 1, 2);
    rows->addWidget(edVersionDsc, 3, 0, 1, 2);
    rows->setRowStretch(3, 1);
    edVersionCur->setReadOnly(true);
    edVersionNew->setReadOnly(true);
    edVersionDsc->setReadOnly(true);
    edVersionDsc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    OkBtn->setText(texts::kInformerInstall);
    OkBtn->setToolTip(texts::kInformerInstallHint);
    OkBtn->setDefault(true);
    CancelBtn->setToolTip(texts::kInformerCancelHint);
    // With the focus on the default button, Enter accepts the offer straight away.
    OkBtn->setFocus();
    FormCreate();
    FitToContents();
}

// The order matters: the widths are measured from the text already in the fields, the window is
// fitted to those widths, and the cursors go back to the start last, because setText leaves them
// at the end, where a long text would show its tail.
void TfrmUpdateInformer::ShowVersions(const QString& current, const QString& offered) {
    edVersionCur->setText(current);
    edVersionNew->setText(offered);
    for (QLineEdit* edit : {edVersionCur, edVersionNew}) {
        // The frame, the field's own margins of 2 on either side and room for the cursor.
        const QMargins margins = edit->textMargins();
        // With a frame of 2 and no text margins this is 2 * 2 + 4 + 0 + 2 = 10, so a text 180
        // pixels wide asks for a field of 190, more than the column's 165.
        const int chrome =
            2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) + 4 +
            margins.left() + margins.right() + 2;
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(edit->text()) + chrome);
    }
    FitToContents();
    for (QLineEdit* edit : {edVersionCur, edVersionNew})
        edit->setCursorPosition(0);
}

TFormProgress::TFormProgress(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), Panel(new QFrame(this)),
      Text(new QLabel(texts::kProgressDesignedText, Panel)), Gauge(new QProgressBar(Panel)),
      BtnStop(new QPushButton(texts::kProgressStop, Panel)) {
    setObjectName("FormProgress");
    setWindowTitle(texts::kProgressCaption);
    // Showing the window leaves the keyboard focus with the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // FormCreate: the system's icon font.
    setFont(QApplication::font("QListView"));

    Panel->setObjectName("Panel");
    Panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Text->setObjectName("Text");
    Text->setAlignment(Qt::AlignCenter);
    Text->setTextFormat(Qt::PlainText);
    Gauge->setObjectName("Gauge");
    Gauge->setFixedHeight(kGaugeHeight);
    Gauge->setTextVisible(false);
    Gauge->setValue(0);
    BtnStop->setObjectName("BtnStop");
    BtnStop->setMinimumSize(kStopWidth, kStopHeight);
    BtnStop->setToolTip(texts::kProgressStopHint);
    BtnStop->hide();
    connect(BtnStop, &QPushButton::clicked, this, &TFormProgress::BtnStopClick);

    // The text over the bar, the stop button centred under them; the panel fills the window.
    auto* rows = new QVBoxLayout(Panel);
    rows->setContentsMargins(kMargin, kProgressTop, kProgressRight, kMargin);
    rows->setSpacing(kProgressGap);
    rows->addWidget(Text, 1);
    rows->addWidget(Gauge);
    // The layout already puts kProgressGap between its items, so 11 - 3 = 8 more pixels make up
    // the full gap above the button.
    rows->addSpacing(kStopGap - kProgressGap);
    rows->addWidget(BtnStop, 0, Qt::AlignHCenter);
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->addWidget(Panel);
    // Fixes a first size before the centring below, which reads it through rect(); CreateProgress
    // calls this again once the real text is known.
    SetStopVisible(false);

    // On a screen of 1920 by 1080 a window of 416 by 74 goes to (959 - 207, 539 - 36) = (752,
    // 503). Without a primary screen the position is left to the window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// The layout is activated before minimumSizeHint is read, since the hint would otherwise still
// describe the former text or button. The height is 105 with the button and 74 without, and grows
// when the contents need more. Enabling the button at the end undoes what BtnStopClick did to it.
void TFormProgress::SetStopVisible(bool visible) {
    BtnStop->setVisible(visible);
    const int height = visible ? kHeightWithStop : kHeightWithoutStop;
    layout()->activate();
    setFixedSize(QSize(kClientWidth, height).expandedTo(minimumSizeHint()));
    BtnStop->setEnabled(true);
}

// repaint draws within the call instead of queuing an event, so the bar moves even while the
// caller keeps this thread from its event loop.
void TFormProgress::Refresh() {
    repaint();
    raise();
}

// Disabling the button shows that the click was taken and blocks further ones until SetStopVisible
// enables it again.
void TFormProgress::BtnStopClick() {
    BtnStop->setEnabled(false);
}

QtUpdateWindows::QtUpdateWindows() = default;
QtUpdateWindows::~QtUpdateWindows() = default;

// exec blocks in an event loop of its own until the user answers; closing the dialog counts as
// declining. The dialog lives on the stack, so its fields must be filled before exec and are gone
// after the return. The active window becomes the parent, and there may be none.
bool QtUpdateWindows::ShowInformer(const std::string& currentVersion, const TqSU_VerData& offered,
                                   const std::vector<std::string>& description) {
    TfrmUpdateInformer dialog(QApplication::activeWindow());
    dialog.ShowVersions(Q(currentVersion), Q(offered.Description));
    QStringList lines;
    for (const std::string& line : description)
        lines << Q(line);
    dialog.edVersionDsc->setPlainText(lines.join('\n'));
    return dialog.exec() == QDialog::Accepted;
}

// A window still open from an earlier call is replaced by the new one. With steps at 0 the range
// is 0 to 0, which Qt draws as a busy bar without a position.
void QtUpdateWindows::CreateProgress(const std::string& text, int steps, bool withStop) {
    progress_ = std::make_unique<TFormProgress>();
    // The text first: the window's size follows it.
    progress_->Text->setText(Q(text));
    progress_->SetStopVisible(withStop);
    progress_->Gauge->setRange(0, steps);
    progress_->Gauge->setValue(0);
    progress_->show();
    progress_->Refresh();
}

// Without a progress window the position is dropped, so reports that come before CreateProgress or
// after DestroyProgress do nothing.
void QtUpdateWindows::SetProgressPosition(int position) {
    if (progress_ == nullptr)
        return;
    progress_->Gauge->setValue(position);
    progress_->Refresh();
}

void QtUpdateWindows::DestroyProgress() {
    progress_.reset();
}

// The lambda writes to a local of this frame, which works because the worker waits for it to
// finish. stop_ is read twice: on the window's thread before the dialog opens, and again
// afterwards, so that an acceptance given while the program was stopping is not acted upon.
bool GuiThreadUpdateWindows::ShowInformer(const std::string& currentVersion,
                                          const TqSU_VerData& offered,
                                          const std::vector<std::string>& description) {
    bool accepted = false;
    RunOnThreadOf(context_, [&] {
        // The window is going: no offer is put to the user any more.
        if (!stop_.load())
            accepted = target_.ShowInformer(currentVersion, offered, description);
    });
    return accepted && !stop_.load();
}

// text is captured by reference and stays valid only because the call returns after the window has
// been made.
void GuiThreadUpdateWindows::CreateProgress(const std::string& text, int steps, bool withStop) {
    RunOnThreadOf(context_, [&] { target_.CreateProgress(text, steps, withStop); });
}

void GuiThreadUpdateWindows::SetProgressPosition(int position) {
    RunOnThreadOf(context_, [&] { target_.SetProgressPosition(position); });
}

void GuiThreadUpdateWindows::DestroyProgress() {
    RunOnThreadOf(context_, [&] { target_.DestroyProgress(); });
}

} // namespace belvora
