// The new-version dialog and the progress window.
#include "selfupdate/gui/update_forms.h"

#include "selfupdate/texts.h"
#include "support/gui/gui_thread_host.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace belvora {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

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

    const struct {
        QLabel* label;
        QWidget* edit;
        const char* labelName;
        const char* editName;
        int labelTop;
    } rows[] = {
        {lblVersionCur, edVersionCur, "lblVersionCur", "edVersionCur", 16},
        {lblVersionNew, edVersionNew, "lblVersionNew", "edVersionNew", 48},
        {lblVersionDsc, edVersionDsc, "lblVersionDsc", "edVersionDsc", 80},
    };
    for (const auto& row : rows) {
        row.label->setObjectName(row.labelName);
        row.label->move(12, row.labelTop);
        row.label->adjustSize();
        row.label->setBuddy(row.edit);
        row.edit->setObjectName(row.editName);
        row.edit->setFocusPolicy(Qt::ClickFocus);
    }
    edVersionCur->setGeometry(284, 12, 165, 21);
    edVersionNew->setGeometry(284, 44, 165, 21);
    edVersionDsc->setGeometry(12, 96, 437, 189);
    edVersionCur->setReadOnly(true);
    edVersionNew->setReadOnly(true);
    edVersionDsc->setReadOnly(true);
    edVersionDsc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    OkBtn->setText(texts::kInformerInstall);
    OkBtn->setToolTip(texts::kInformerInstallHint);
    OkBtn->setDefault(true);
    CancelBtn->setToolTip(texts::kInformerCancelHint);
    OkBtn->setFocus();
    FormCreate();
}

void TfrmUpdateInformer::ShowVersions(const QString& current, const QString& offered) {
    constexpr int kMargin = 12;
    constexpr int kGap = 8;
    edVersionCur->setText(current);
    edVersionNew->setText(offered);
    int editLeft = edVersionCur->x();
    for (const QLabel* label : {lblVersionCur, lblVersionNew})
        editLeft = std::max(editLeft, label->x() + label->sizeHint().width() + kGap);
    int editWidth = edVersionCur->width();
    for (QLineEdit* edit : {edVersionCur, edVersionNew}) {
        // The frame, the field's own margins of 2 on either side and room for the cursor.
        const QMargins margins = edit->textMargins();
        const int chrome =
            2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) + 4 +
            margins.left() + margins.right() + 2;
        editWidth =
            std::max(editWidth, edit->fontMetrics().horizontalAdvance(edit->text()) + chrome);
    }
    const int clientWidth = std::max<int>(kClientWidth, editLeft + editWidth + kMargin);
    for (QLineEdit* edit : {edVersionCur, edVersionNew}) {
        edit->setGeometry(editLeft, edit->y(), clientWidth - kMargin - editLeft, edit->height());
        edit->setCursorPosition(0);
    }
    edVersionDsc->resize(clientWidth - 2 * kMargin, edVersionDsc->height());
    SetClientSize(clientWidth, kClientHeight);
}

TFormProgress::TFormProgress(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), Panel(new QFrame(this)),
      Text(new QLabel(texts::kProgressDesignedText, Panel)), Gauge(new QProgressBar(Panel)),
      BtnStop(new QPushButton(texts::kProgressStop, Panel)) {
    setObjectName("FormProgress");
    setWindowTitle(texts::kProgressCaption);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // FormCreate: the system's icon font.
    setFont(QApplication::font("QListView"));

    Panel->setObjectName("Panel");
    Panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Text->setObjectName("Text");
    Text->setAlignment(Qt::AlignCenter);
    Text->setTextFormat(Qt::PlainText);
    Text->setGeometry(12, 10, 393, 19);
    Gauge->setObjectName("Gauge");
    Gauge->setGeometry(12, 32, 393, 25);
    Gauge->setTextVisible(false);
    Gauge->setValue(0);
    BtnStop->setObjectName("BtnStop");
    BtnStop->setGeometry(160, 68, 97, 25);
    BtnStop->setToolTip(texts::kProgressStopHint);
    BtnStop->hide();
    connect(BtnStop, &QPushButton::clicked, this, &TFormProgress::BtnStopClick);
    SetStopVisible(false);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TFormProgress::SetStopVisible(bool visible) {
    BtnStop->setVisible(visible);
    const int height = visible ? kHeightWithStop : kHeightWithoutStop;
    setFixedSize(kClientWidth, height);
    Panel->setGeometry(0, 0, kClientWidth, height);
    BtnStop->setEnabled(true);
}

void TFormProgress::Refresh() {
    repaint();
    raise();
}

void TFormProgress::BtnStopClick() {
    BtnStop->setEnabled(false);
}

QtUpdateWindows::QtUpdateWindows() = default;
QtUpdateWindows::~QtUpdateWindows() = default;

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

void QtUpdateWindows::CreateProgress(const std::string& text, int steps, bool withStop) {
    progress_ = std::make_unique<TFormProgress>();
    progress_->SetStopVisible(withStop);
    progress_->Text->setText(Q(text));
    progress_->Gauge->setRange(0, steps);
    progress_->Gauge->setValue(0);
    progress_->show();
    progress_->Refresh();
}

void QtUpdateWindows::SetProgressPosition(int position) {
    if (progress_ == nullptr)
        return;
    progress_->Gauge->setValue(position);
    progress_->Refresh();
}

void QtUpdateWindows::DestroyProgress() {
    progress_.reset();
}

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
