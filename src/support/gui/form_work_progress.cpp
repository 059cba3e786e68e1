// The progress dialog of a long command.
#include "support/gui/form_work_progress.h"

#include "support/format_text.h"
#include "support/gui/texts.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <string>

namespace belvora {

namespace {

// Wide enough for a game's title and the longest range text at the default font; the layout
// grows it with the font.
constexpr int kMinimumTextWidthInCharacters = 52;

QString Qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

WorkProgressDialog::WorkProgressDialog(QWidget* owner, const QString& caption)
    : QDialog(owner), StepLabel(new QLabel(this)), DetailLabel(new QLabel(this)),
      ProgressBar(new QProgressBar(this)), AmountLabel(new QLabel(this)),
      CancelButton(new QPushButton(texts::kProgressCancelCaption, this)) {
    setObjectName("FormWorkProgress");
    setWindowTitle(caption);
    setWindowModality(Qt::WindowModal);
    // No help button and no way to shrink it behind the window it belongs to.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);

    for (QLabel* label : {StepLabel, DetailLabel, AmountLabel}) {
        // Titles, sheet names and page texts are shown as written, never as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    StepLabel->setObjectName("StepLabel");
    DetailLabel->setObjectName("DetailLabel");
    AmountLabel->setObjectName("AmountLabel");
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 0);
    ProgressBar->setTextVisible(false);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setToolTip(texts::kProgressCancelHint);
    CancelButton->setAutoDefault(false);
    connect(CancelButton, &QPushButton::clicked, this, &WorkProgressDialog::RequestStop);

    const int textWidth = QFontMetrics(font()).averageCharWidth() * kMinimumTextWidthInCharacters;
    StepLabel->setMinimumWidth(textWidth);
    // Two lines of detail are always reserved, so the dialog keeps its size between chunks.
    DetailLabel->setMinimumHeight(QFontMetrics(font()).lineSpacing() * 3);
    DetailLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StepLabel);
    layout->addWidget(DetailLabel);
    layout->addWidget(ProgressBar);
    layout->addWidget(AmountLabel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    ShowAmount(0, -1);
}

void WorkProgressDialog::ShowStep(int index, int count, const QString& title) {
    StepLabel->setText(
        Qs(FormatText(texts::kProgressStepFormat,
                      {std::to_string(index), std::to_string(count), title.toStdString()})));
    ShowDetail(QString());
    ShowAmount(0, -1);
}

void WorkProgressDialog::ShowAmount(std::int64_t done, std::int64_t expected) {
    const std::string amount = CountedNoun(done, texts::kProgressItemOne, texts::kProgressItemFew,
                                           texts::kProgressItemMany);
    if (expected < 0 || expected > std::numeric_limits<int>::max()) {
        ProgressBar->setRange(0, 0);
        AmountLabel->setText(Qs(FormatText(texts::kProgressAmountFormat, {amount})));
        return;
    }
    ProgressBar->setRange(0, static_cast<int>(expected));
    ProgressBar->setValue(static_cast<int>(std::min(done, expected)));
    AmountLabel->setText(
        Qs(FormatText(texts::kProgressAmountOfFormat, {amount, std::to_string(expected)})));
}

void WorkProgressDialog::ShowDetail(const QString& text) {
    // Once a stop is asked for, the dialog says so until the work has ended.
    if (StopRequested())
        return;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The texts set a blank line apart; the dialog has no room to spare for it.
    shown.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    DetailLabel->setText(shown);
}

void WorkProgressDialog::RequestStop() {
    if (stop_.exchange(true))
        return;
    DetailLabel->setText(texts::kProgressStopping);
    CancelButton->setEnabled(false);
}

void WorkProgressDialog::Finish() {
    finished_ = true;
    hide();
}

void WorkProgressDialog::reject() {
    // Esc stops the work; the dialog goes when the work has ended.
    if (finished_)
        QDialog::reject();
    else
        RequestStop();
}

void WorkProgressDialog::closeEvent(QCloseEvent* event) {
    if (finished_) {
        QDialog::closeEvent(event);
        return;
    }
    RequestStop();
    event->ignore();
}

} // namespace belvora
