// The please-wait window: a borderless box with one centred line or two of text.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace belvora {

class TFormWait : public QWidget {
public:
    static constexpr int kClientWidth = 355;
    static constexpr int kClientHeight = 77;
    static constexpr int kLabelLeft = 4;
    static constexpr int kLabelWidth = 346;
    static constexpr int kLabelMinHeight = 10;
    static constexpr int kLabelMaxHeight = 53;

    explicit TFormWait(QWidget* parent = nullptr);

    // Puts the text into the label, centres the label vertically, shows the window if it is
    // hidden, repaints it at once and brings it to the front.
    void ShowText(const QString& text);

    QFrame* InfoPanel;
    QLabel* InfoLabel;
};

} // namespace belvora
