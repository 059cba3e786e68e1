// The please-wait window.
#include "support/gui/form_wait.h"

#include "support/gui/texts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <qdrawutil.h>

namespace belvora {

namespace {

// A panel with a lowered outer bevel around a raised inner one.
class BevelPanel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect outer = rect();
        qDrawShadePanel(&painter, outer, palette(), true, 1);
        qDrawShadePanel(&painter, outer.adjusted(1, 1, -1, -1), palette(), false, 1);
    }
};

} // namespace

TFormWait::TFormWait(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), InfoPanel(new BevelPanel(this)),
      InfoLabel(new QLabel(InfoPanel)) {
    setObjectName("FormWait");
    setWindowTitle(texts::kFormWaitCaption);
    // The window only informs; the user keeps working with the window below it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(QApplication::font("QMenu"));

    InfoPanel->setObjectName("InfoPanel");
    InfoPanel->setGeometry(0, 0, kClientWidth, kClientHeight);

    InfoLabel->setObjectName("InfoLabel");
    InfoLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    InfoLabel->setWordWrap(true);
    // Progress texts quote sheet and game names: markup in them must show as written.
    InfoLabel->setTextFormat(Qt::PlainText);
    InfoLabel->setGeometry(kLabelLeft, kLabelLeft, kLabelWidth, kLabelMinHeight);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TFormWait::ShowText(const QString& text) {
    InfoLabel->setText(text);
    // The label grows with its text up to its height bound; lines beyond it are cut off.
    const int height =
        std::clamp(InfoLabel->heightForWidth(kLabelWidth), kLabelMinHeight, kLabelMaxHeight);
    InfoLabel->setGeometry(kLabelLeft, (InfoPanel->height() - height) / 2, kLabelWidth, height);
    if (!isVisible())
        show();
    repaint();
    raise();
}

} // namespace belvora
