// The self-update's Qt windows: the new-version dialog, the progress window, and the host
// that draws them for the core.
#pragma once

#include "selfupdate/update_windows.h"
#include "support/gui/dialog_template.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <memory>

namespace belvora {

class TfrmUpdateInformer : public TDialogSTemplate {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 461;
    static constexpr int kClientHeight = 360;

    explicit TfrmUpdateInformer(QWidget* parent = nullptr);

    // Puts the two versions in their fields, each shown whole from its start: a field too
    // narrow for its text is widened, and the window with it.
    void ShowVersions(const QString& current, const QString& offered);

    QLabel* lblVersionCur;
    QLineEdit* edVersionCur;
    QLabel* lblVersionNew;
    QLineEdit* edVersionNew;
    QLabel* lblVersionDsc;
    QPlainTextEdit* edVersionDsc;
};

class TFormProgress : public QWidget {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 416;
    static constexpr int kHeightWithoutStop = 74;
    static constexpr int kHeightWithStop = 105;

    explicit TFormProgress(QWidget* parent = nullptr);

    // Shows or hides the stop button, the window's height following it; enables the button.
    void SetStopVisible(bool visible);
    // Repaints at once and comes to the front.
    void Refresh();

    QFrame* Panel;
    QLabel* Text;
    QProgressBar* Gauge;
    QPushButton* BtnStop;

private:
    void BtnStopClick();
};

// Draws the update windows for the core; the program installs one at start.
class QtUpdateWindows : public UpdateWindowsHost {
public:
    QtUpdateWindows();
    ~QtUpdateWindows() override;

    bool ShowInformer(const std::string& currentVersion, const TqSU_VerData& offered,
                      const std::vector<std::string>& description) override;
    void CreateProgress(const std::string& text, int steps, bool withStop) override;
    void SetProgressPosition(int position) override;
    void DestroyProgress() override;

    // The open progress window, or nullptr.
    TFormProgress* Progress() const { return progress_.get(); }

private:
    std::unique_ptr<TFormProgress> progress_;
};

// The update windows of a worker thread: each call is carried to the window's thread and
// drawn by the host there while the worker waits, as GuiThreadHost does for the UI port.
class GuiThreadUpdateWindows : public UpdateWindowsHost {
public:
    // `target` draws on the thread of `context`, which lives as long as the worker runs;
    // once `stop` is set, a new-version dialog is declined without being shown.
    GuiThreadUpdateWindows(UpdateWindowsHost& target, QObject& context,
                           const std::atomic<bool>& stop)
        : target_(target), context_(context), stop_(stop) {}

    bool ShowInformer(const std::string& currentVersion, const TqSU_VerData& offered,
                      const std::vector<std::string>& description) override;
    void CreateProgress(const std::string& text, int steps, bool withStop) override;
    void SetProgressPosition(int position) override;
    void DestroyProgress() override;

private:
    UpdateWindowsHost& target_;
    QObject& context_;
    const std::atomic<bool>& stop_;
};

} // namespace belvora
