// The statistics window of one task: a chart of the counts per number, the table, the commonest
// pairs and the chi-squared read, for a chosen window of draws. The sheet is read on a worker
// thread; the window stays responsive and can be closed at any time.
#pragma once

#include "loaders/records.h"
#include "stats/draw_stats.h"

#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace belvora {

class TCustomLoader;

class TfrmStats : public QWidget {
    Q_OBJECT

public:
    // The windows of draws offered, newest draws only; 0 stands for all draws.
    static constexpr std::array<int, 4> kWindows{0, 100, 500, 1000};

    // Starts reading the task's sheet at once; the task's settings are copied.
    explicit TfrmStats(const TCustomLoader& task, QWidget* parent = nullptr);
    ~TfrmStats() override;

    // Whether the reading has ended, with statistics or with an error.
    bool IsReady() const { return ready_; }
    // The reading's error, empty when there was none.
    const std::string& ErrorText() const { return error_; }
    // The statistics shown, for the chosen window.
    const stats::GameStats* Shown() const;

    // The chart as a picture: PNG or SVG by the file's extension. False when it cannot be written.
    bool SaveChart(const QString& fileName);
    // The table as belvora-cli stats prints it.
    bool SaveTable(const QString& fileName);

    QComboBox* cbWindow;
    QLabel* lbSummary;
    QLabel* lbChiSquared;
    QLabel* lbNoPrediction;
    QProgressBar* pbReading;
    QPushButton* btnCancel;
    QPushButton* btnSaveChart;
    QPushButton* btnSaveTable;
    QChartView* chartView;
    QTableWidget* tbNumbers;
    QTableWidget* tbPairs;

signals:
    // The reading has ended (IsReady() is true).
    void Ready();

private:
    struct Reading;

    void StartReading(const TCustomLoader& task);
    void ShowProgress(qint64 done, qint64 total);
    void ShowResult(std::shared_ptr<Reading> reading);
    void ShowWindow();
    void FillChart(const stats::GameStats& stats);
    void FillTables(const stats::GameStats& stats);
    void AskSaveChart();
    void AskSaveTable();

    std::shared_ptr<Reading> reading_;
    std::array<std::optional<stats::GameStats>, kWindows.size()> stats_;
    bool ready_ = false;
    std::string error_;
};

} // namespace belvora
