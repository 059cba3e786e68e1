// Drives the modal dialogs a command opens: the test's steps run on the dialog once it is up,
// and whatever the steps leave open is cancelled, so a test never waits for a user.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

namespace belvora::testing {

class DialogDriver {
public:
    using Steps = std::function<void(QDialog&)>;

    // The steps for the next modal dialog; looks for it until the driver goes or it is found.
    void OnNextDialog(Steps steps) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(5);
        QObject::connect(timer_.get(), &QTimer::timeout, [this, steps = std::move(steps)] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            timer_->stop();
            ++dialogsSeen;
            steps(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        timer_->start();
    }

    int dialogsSeen = 0;

private:
    std::unique_ptr<QTimer> timer_;
};

} // namespace belvora::testing
