// Checks of a window laid out by Qt layouts: its controls shown, inside the window, apart from
// each other, in reading order, and reached by Tab in that order.
#pragma once

#include <QRect>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace belvora::testing {

// The control's rectangle in the window's coordinates.
inline QRect RectIn(const QWidget& window, const QWidget& control) {
    return QRect(control.mapTo(&window, QPoint(0, 0)), control.size());
}

// `controls` in reading order: each one right of the one before on the same row, or below it.
inline void ExpectLaidOutInOrder(const QWidget& window, const std::vector<QWidget*>& controls) {
    const QRect inside = window.rect();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const QWidget& control = *controls[i];
        const std::string name = control.objectName().toStdString();
        const QRect here = RectIn(window, control);
        EXPECT_TRUE(control.isVisibleTo(&window)) << name;
        EXPECT_FALSE(here.isEmpty()) << name;
        EXPECT_TRUE(inside.contains(here)) << name << " leaves the window";
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(here.intersects(RectIn(window, *controls[j])))
                << name << " overlaps " << controls[j]->objectName().toStdString();
        if (i == 0)
            continue;
        const QRect before = RectIn(window, *controls[i - 1]);
        const bool below = here.top() > before.bottom();
        const bool sameRowRight = here.top() <= before.bottom() && here.bottom() >= before.top() &&
                                  here.left() > before.right();
        EXPECT_TRUE(below || sameRowRight)
            << name << " is not after " << controls[i - 1]->objectName().toStdString();
    }
}

// Tab from each of `controls` reaches the next one.
inline void ExpectTabOrder(const std::vector<QWidget*>& controls) {
    for (std::size_t i = 1; i < controls.size(); ++i) {
        QWidget* next = controls[i - 1]->nextInFocusChain();
        // Past the control's own parts (a spin box's edit) and what Tab does not stop at.
        while (next != controls[i - 1] &&
               (!(next->focusPolicy() & Qt::TabFocus) || controls[i - 1]->isAncestorOf(next)))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, controls[i]) << "after " << controls[i - 1]->objectName().toStdString();
    }
}

} // namespace belvora::testing
