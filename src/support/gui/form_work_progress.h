// The progress dialog of a long command: which step of how many is under way, how far the step
// has come, what it is doing now, and a button that asks the work to stop at its next safe
// point. One dialog lives from the command's first step to its summary.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>

namespace belvora {

class WorkProgressDialog : public QDialog {
public:
    // Transient for the owner, modal to it alone, and centred on it when shown.
    explicit WorkProgressDialog(QWidget* owner, const QString& caption);

    void ShowStep(int index, int count, const QString& title);
    // `expected` below zero: the total is unknown and the bar only shows that work goes on.
    void ShowAmount(std::int64_t done, std::int64_t expected);
    // What the work is doing now, in the command's own words.
    void ShowDetail(const QString& text);

    // Asked from the worker; set by Отмена, Esc and the close button, or by the owner.
    bool StopRequested() const { return stop_.load(); }
    const std::atomic<bool>& StopFlag() const { return stop_; }
    void RequestStop();

    // Closes the dialog for good once the work has ended.
    void Finish();

    QLabel* StepLabel;
    QLabel* DetailLabel;
    QProgressBar* ProgressBar;
    QLabel* AmountLabel;
    QPushButton* CancelButton;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::atomic<bool> stop_ = false;
    bool finished_ = false;
};

} // namespace belvora
