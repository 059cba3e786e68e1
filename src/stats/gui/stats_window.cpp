// The statistics window.
#include "stats/gui/stats_window.h"

#include "loaders/custom_loader.h"
#include "stats/texts.h"
#include "support/atomic_file.h"
#include "support/format_text.h"
#include "workbook/excel_wrapper.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedBarSeries>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace belvora {

namespace {

// Progress is shown in thousandths, whatever the size of the sheet; ShowProgress scales to this
// range.
constexpr int kProgressSteps = 1000;
// A p strictly below this level selects the text that reports deviations beyond chance; p equal to
// it still counts as within chance.
constexpr double kSignificance = 0.05;

// The strings are taken as UTF-8, which is what fromStdString expects, so Cyrillic texts come
// through intact.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// A value as the Russian reader writes it: a decimal comma.
std::string WithComma(double value, int decimals) {
    // Ample for counts, shares and p; a value too long for it makes to_chars report an error.
    char buffer[64];
    // to_chars ignores the process's locale, so the separator to replace is known to be a point:
    // 3.14159 with 2 decimals gives "3.14", then "3,14".
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // On an error the range is empty and so is the result, rather than a cut-off number.
    std::string text(buffer, error == std::errc() ? end : buffer);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// The item has no parent; the table that receives it through setItem owns it and deletes it when
// it is replaced.
QTableWidgetItem* Cell(const std::string& text) {
    auto* item = new QTableWidgetItem(Text(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// The table starts with no rows because FillTables sets the row count for each result. The object
// name lets the widget be looked up by name.
QTableWidget* MakeTable(QWidget* parent, const QStringList& headers, const char* name) {
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

} // namespace

// What the worker thread and the window share. The window may be gone when the worker ends,
// so the worker owns its half and the window only looks at it on its own thread.
struct TfrmStats::Reading {
    // Set on the window's thread and read on the worker's, hence atomic. It is a request: the
    // worker notices it when it next reports progress.
    std::atomic<bool> cancelled{false};
    // One entry per entry of kWindows, in the same order. These and `error` need no lock: the
    // worker writes them before it posts the result, and the window reads them when that post
    // arrives.
    std::array<std::optional<stats::GameStats>, kWindows.size()> stats;
    std::string error;
};

namespace {

// The readings still running. When the program ends they are told to stop and waited for (each
// stops at its next progress report), so that no worker outlives the application object it
// reports to; until then nobody waits for them.
class RunningReadings {
public:
    // A template because TfrmStats::Reading is private and cannot be named here; deduction avoids
    // naming it. Call this before the thread starts, so that its Ended() cannot come before the
    // count goes up.
    template <class Reading> void Started(const std::shared_ptr<Reading>& reading) {
        // The connection is made once, at the first reading, when the application object is known
        // to exist.
        std::call_once(connected_, [this] {
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [this] { StopAndWait(); });
        });
        const std::lock_guard lock(mutex_);
        ++running_;
        // The pointer refers to the flag but shares ownership of the whole Reading. Since it is
        // kept as a weak pointer, the list does not hold finished readings in memory.
        stops_.push_back(std::shared_ptr<std::atomic<bool>>(reading, &reading->cancelled));
    }
    // Each Started() needs exactly one Ended(), after a failed reading too; a missing one would
    // leave StopAndWait() waiting forever.
    void Ended() {
        const std::lock_guard lock(mutex_);
        --running_;
        ended_.notify_all();
    }
    // Runs on the application's thread while it quits. The workers' calls to that thread are
    // queued, not waited for, so blocking here does not deadlock with them.
    void StopAndWait() {
        std::unique_lock lock(mutex_);
        for (const auto& stop : stops_)
            if (const auto flag = stop.lock())
                *flag = true;
        // The wait releases the mutex, which lets the workers get into Ended(); the predicate
        // covers spurious wake-ups and the case where nothing runs.
        ended_.wait(lock, [this] { return running_ == 0; });
        stops_.clear();
    }

private:
    std::once_flag connected_;
    std::mutex mutex_;
    std::condition_variable ended_;
    // Guarded by mutex_, as is stops_.
    int running_ = 0;
    std::vector<std::weak_ptr<std::atomic<bool>>> stops_;
};

// Created at first use and shared by all statistics windows; the initialisation of a local static
// is thread-safe.
RunningReadings& Running() {
    static RunningReadings running;
    return running;
}

} // namespace

// Builds the widgets with everything that needs a result disabled, then starts the reading as its
// last step, so that the widgets exist before any progress or result is delivered.
TfrmStats::TfrmStats(const TCustomLoader& task, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("frmStats");
    // Closing hides the window and leaves the object to its owner, so a reading in progress goes
    // on.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(Text(FormatText(texts::kStatsWindowTitle, {task.LotoName()})));
    resize(1000, 640);

    cbWindow = new QComboBox(this);
    cbWindow->setObjectName("cbWindow");
    // The items follow the order of kWindows, because Shown() uses the combo box's index directly
    // as an index into stats_. The first item, all draws, becomes the current one.
    for (int last : kWindows)
        cbWindow->addItem(last == 0
                              ? Text(texts::kStatsWindowAll)
                              : Text(FormatText(texts::kStatsWindowLast, {std::to_string(last)})));
    cbWindow->setEnabled(false);
    // Connected after the items are added, so filling the box does not call ShowWindow().
    connect(cbWindow, &QComboBox::currentIndexChanged, this, [this] { ShowWindow(); });

    btnSaveChart = new QPushButton(Text(texts::kStatsSaveChart), this);
    btnSaveChart->setObjectName("btnSaveChart");
    btnSaveChart->setEnabled(false);
    connect(btnSaveChart, &QPushButton::clicked, this, [this] { AskSaveChart(); });
    btnSaveTable = new QPushButton(Text(texts::kStatsSaveTable), this);
    btnSaveTable->setObjectName("btnSaveTable");
    btnSaveTable->setEnabled(false);
    connect(btnSaveTable, &QPushButton::clicked, this, [this] { AskSaveTable(); });

    lbNoPrediction = new QLabel(Text(texts::kStatsNoPrediction), this);
    lbNoPrediction->setObjectName("lbNoPrediction");
    lbNoPrediction->setWordWrap(true);
    QFont italic = lbNoPrediction->font();
    italic.setItalic(true);
    lbNoPrediction->setFont(italic);

    lbSummary = new QLabel(Text(texts::kStatsReading), this);
    lbSummary->setObjectName("lbSummary");
    lbChiSquared = new QLabel(this);
    lbChiSquared->setObjectName("lbChiSquared");
    lbChiSquared->setWordWrap(true);

    pbReading = new QProgressBar(this);
    pbReading->setObjectName("pbReading");
    pbReading->setRange(0, kProgressSteps);
    btnCancel = new QPushButton(Text(texts::kStatsCancel), this);
    btnCancel->setObjectName("btnCancel");
    // Only asks the worker to stop. The bar and the button stay until ShowResult() receives the
    // outcome.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (reading_)
            reading_->cancelled = true;
    });

    // The empty chart is a placeholder that FillChart later replaces and deletes like any other.
    chartView = new QChartView(new QChart, this);
    chartView->setObjectName("chartView");
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumSize(480, 320);

    tbNumbers = MakeTable(this,
                          {Text(texts::kStatsColumnNumber), Text(texts::kStatsColumnCount),
                           Text(texts::kStatsColumnShare), Text(texts::kStatsColumnSince)},
                          "tbNumbers");
    tbPairs =
        MakeTable(this, {Text(texts::kStatsColumnPair), Text(texts::kStatsColumnCount)}, "tbPairs");

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(Text(texts::kStatsWindowLabel), this));
    top->addWidget(cbWindow);
    top->addStretch(1);
    top->addWidget(btnSaveChart);
    top->addWidget(btnSaveTable);

    auto* progress = new QHBoxLayout;
    progress->addWidget(pbReading, 1);
    progress->addWidget(btnCancel);

    auto* side = new QWidget(this);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(tbNumbers, 3);
    sideLayout->addWidget(new QLabel(Text(texts::kStatsPairsTitle), side));
    sideLayout->addWidget(tbPairs, 1);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(chartView);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({700, 300});

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lbNoPrediction);
    layout->addWidget(lbSummary);
    layout->addLayout(progress);
    layout->addWidget(splitter, 1);
    layout->addWidget(lbChiSquared);

    StartReading(task);
}

TfrmStats::~TfrmStats() {
    // The worker sees this at its next progress report and ends without the window.
    if (reading_)
        reading_->cancelled = true;
}

// Null until a result has arrived or when nothing is selected (index -1). The pointer leads into
// stats_, so it holds only until that array is assigned again or the window is destroyed.
const stats::GameStats* TfrmStats::Shown() const {
    const int index = cbWindow->currentIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= stats_.size() || !stats_[index])
        return nullptr;
    return &*stats_[static_cast<std::size_t>(index)];
}

// One pass over the sheet serves all the windows of draws, so a change in the combo box needs no
// further reading. The worker touches its own copies and `reading`; everything for the widgets is
// posted to the application's thread.
void TfrmStats::StartReading(const TCustomLoader& source) {
    // The worker reads from a copy: the task list may change or go while it runs.
    std::shared_ptr<TCustomLoader> task = source.LoaderClass().Create();
    task->FileName = source.FileName;
    task->Sheet = source.Sheet;
    task->FirstColumn = source.FirstColumn;
    task->DrawType = source.DrawType;
    task->Sorted = source.Sorted;
    task->Summa = source.Summa;

    reading_ = std::make_shared<Reading>();
    // The worker copies this pointer but does not look through it. It is tested on the
    // application's thread, where the window is also destroyed, so the window cannot vanish
    // between the test and the call.
    QPointer<TfrmStats> window(this);
    Running().Started(reading_);
    // The captures are by value: the thread is detached and may outlast both this function and the
    // window.
    std::thread([reading = reading_, task, window] {
        try {
            stats::PairTally allPairs;
            const stats::DrawHistory history = stats::ReadDrawHistory(
                *task,
                [&](std::int64_t done, std::int64_t total) {
                    // Returning false tells the reader to stop.
                    if (reading->cancelled)
                        return false;
                    // Posted to the application object and not to the window, which may already be
                    // gone.
                    QMetaObject::invokeMethod(qApp, [window, done, total] {
                        if (window)
                            window->ShowProgress(done, total);
                    });
                    return true;
                },
                &allPairs);
            // Thrown so that an empty sheet takes the same path to the window as a reading that
            // failed.
            if (history.empty())
                throw Error(FormatText(texts::kStatsNoDraws, {task->Sheet, task->FileName}));
            for (std::size_t k = 0; k < kWindows.size(); ++k) {
                stats::StatsWindow draws;
                // 0 leaves `last` empty, which means all draws; 100 limits the statistics to the
                // newest 100.
                if (kWindows[k] > 0)
                    draws.last = kWindows[k];
                reading->stats[k] =
                    stats::ComputeStats(history, task->LotoParams(), draws, &allPairs);
            }
        } catch (...) {
            // An exception that left the thread's function would end the program, so each one
            // becomes text for the window.
            reading->error = ExceptionMessage(std::current_exception());
        }
        // Posted after success and failure alike. The worker does not change `reading` after this,
        // so the window may read it without a lock.
        QMetaObject::invokeMethod(qApp, [window, reading] {
            if (window)
                window->ShowResult(reading);
        });
        // Must stay the last step: once the count reaches zero the program may destroy the
        // application object, to which the calls above post.
        Running().Ended();
    }).detach();
}

// The product is taken before the division and in 64 bits: 250 of 800 gives 250000 / 800 = 312,
// where dividing first would give 0. A total of zero is skipped, as it cannot be divided by.
void TfrmStats::ShowProgress(qint64 done, qint64 total) {
    if (total > 0)
        pbReading->setValue(static_cast<int>(done * kProgressSteps / total));
}

// The outcome is accepted only from the reading that the window currently holds.
void TfrmStats::ShowResult(std::shared_ptr<Reading> reading) {
    if (reading != reading_)
        return;
    pbReading->hide();
    btnCancel->hide();
    stats_ = reading->stats;
    error_ = reading->error;
    ready_ = true;
    // After an error the selection and the save buttons stay disabled, and the message takes the
    // place of the summary.
    if (!error_.empty()) {
        lbSummary->setText(Text(error_));
    } else {
        cbWindow->setEnabled(true);
        btnSaveChart->setEnabled(true);
        btnSaveTable->setEnabled(true);
        ShowWindow();
    }
    // Emitted last, so that a slot already finds IsReady() true and the labels, chart and tables
    // filled.
    emit Ready();
}

// Called for the first result and for each new choice in the combo box; it redraws from the stored
// statistics without reading the sheet.
void TfrmStats::ShowWindow() {
    const stats::GameStats* stats = Shown();
    if (stats == nullptr)
        return;
    lbSummary->setText(Text(FormatText(texts::kStatsSummary, {std::to_string(stats->draws),
                                                              std::to_string(stats->firstDraw),
                                                              std::to_string(stats->lastDraw)})));
    const stats::ChiSquared& chi = stats->chiSquared;
    // Both texts take the same three arguments in the same order. With p = 0.0312 the first is
    // chosen and shows "0,0312".
    lbChiSquared->setText(Text(FormatText(
        chi.p < kSignificance ? texts::kStatsBeyondChance : texts::kStatsWithinChance,
        {WithComma(chi.statistic, 2), std::to_string(chi.degrees), WithComma(chi.p, 4)})));
    FillChart(*stats);
    FillTables(*stats);
}

void TfrmStats::FillChart(const stats::GameStats& stats) {
    auto* chart = new QChart;
    chart->setTitle(Text(texts::kStatsChartTitle));
    chart->setAnimationOptions(QChart::NoAnimation);

    // `least` starts from a real count; starting from 0 it would stay 0 for any data.
    long long most = 0, least = stats.numbers.empty() ? 0 : stats.numbers.front().count;
    for (const stats::NumberStat& number : stats.numbers) {
        most = std::max(most, number.count);
        least = std::min(least, number.count);
    }
    // The numbers drawn most and least often have bar sets of their own, so they stand out
    // in colour and in the legend.
    auto* usual = new QBarSet(Text(texts::kStatsSeriesCounts));
    auto* hot = new QBarSet(Text(texts::kStatsSeriesMost));
    auto* cold = new QBarSet(Text(texts::kStatsSeriesLeast));
    usual->setColor(QColor(0x4a, 0x7e, 0xbb));
    hot->setColor(QColor(0xd9, 0x48, 0x3b));
    cold->setColor(QColor(0x8a, 0xb8, 0xe6));
    QStringList categories;
    for (const stats::NumberStat& number : stats.numbers) {
        const double count = static_cast<double>(number.count);
        // Ties share the colour: counts 12, 15, 9, 15 give two hot bars and one cold. If all
        // counts are equal, nothing stands out and every bar is a usual one.
        const bool isMost = number.count == most && most != least;
        const bool isLeast = number.count == least && most != least;
        // Each set gets a value for every number, zero where the bar belongs to another set;
        // otherwise later bars would slide under the wrong category.
        usual->append(isMost || isLeast ? 0 : count);
        hot->append(isMost ? count : 0);
        cold->append(isLeast ? count : 0);
        categories << QString::number(number.number);
    }
    // Stacked, so that the one non-zero value of the three takes the full column; grouped bars
    // would leave gaps for the zeros.
    auto* bars = new QStackedBarSeries;
    bars->append(usual);
    bars->append(hot);
    bars->append(cold);
    bars->setBarWidth(0.8);
    chart->addSeries(bars);

    auto* expected = new QLineSeries;
    expected->setName(Text(texts::kStatsSeriesExpected));
    // Category k is centred on x = k, so the line runs half a step beyond the outer centres: for
    // 49 numbers from -0.5 to 48.5.
    expected->append(-0.5, stats.expected);
    expected->append(static_cast<double>(stats.numbers.size()) - 0.5, stats.expected);
    QPen pen(QColor(0x20, 0x20, 0x20));
    pen.setStyle(Qt::DashLine);
    pen.setWidth(2);
    expected->setPen(pen);
    chart->addSeries(expected);

    auto* axisX = new QBarCategoryAxis;
    axisX->append(categories);
    QFont small = axisX->labelsFont();
    small.setPointSize(stats.numbers.size() > 50 ? 6 : 7);
    axisX->setLabelsFont(small);
    auto* axisY = new QValueAxis;
    // Leaves room above the tallest bar or the expected line: 15 gives 17.5. The added 1 keeps the
    // range from being empty when everything is zero.
    axisY->setRange(0, std::max<double>(static_cast<double>(most), stats.expected) * 1.1 + 1);
    axisY->setLabelFormat("%d");
    axisY->applyNiceNumbers();
    // The axes and series must belong to the chart before they can be attached to each other.
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    bars->attachAxis(axisX);
    bars->attachAxis(axisY);
    expected->attachAxis(axisX);
    expected->attachAxis(axisY);
    chart->legend()->setAlignment(Qt::AlignBottom);

    // setChart hands the previous chart back to the caller, so it is deleted here, once the view
    // no longer uses it.
    QChart* old = chartView->chart();
    chartView->setChart(chart);
    delete old;
}

void TfrmStats::FillTables(const stats::GameStats& stats) {
    // The row count comes first, because setItem needs an existing row.
    tbNumbers->setRowCount(static_cast<int>(stats.numbers.size() + stats.extras.size()));
    int row = 0;
    // Both loops share `row`, so the extra numbers continue below the main ones; the label tells
    // them apart, as in "E3" against "3".
    auto add = [&](const stats::NumberStat& number, const char* label) {
        tbNumbers->setItem(row, 0, Cell(label + std::to_string(number.number)));
        tbNumbers->setItem(row, 1, Cell(std::to_string(number.count)));
        tbNumbers->setItem(row, 2, Cell(WithComma(number.share, 4)));
        // Blank when no draw of the window holds the number; 0 means that the newest draw holds
        // it.
        tbNumbers->setItem(row, 3, Cell(number.since ? std::to_string(*number.since) : ""));
        ++row;
    };
    for (const stats::NumberStat& number : stats.numbers)
        add(number, "");
    for (const stats::NumberStat& number : stats.extras)
        add(number, "E");
    tbPairs->setRowCount(static_cast<int>(stats.pairs.size()));
    for (std::size_t k = 0; k < stats.pairs.size(); ++k) {
        const stats::PairStat& pair = stats.pairs[k];
        tbPairs->setItem(static_cast<int>(k), 0,
                         Cell(std::to_string(pair.smaller) + " – " + std::to_string(pair.larger)));
        tbPairs->setItem(static_cast<int>(k), 1, Cell(std::to_string(pair.count)));
    }
}

bool TfrmStats::SaveChart(const QString& fileName) {
    if (Shown() == nullptr)
        return false;
    // Any name without the .svg ending, in either case, is written as PNG.
    if (fileName.endsWith(".svg", Qt::CaseInsensitive)) {
        QSvgGenerator generator;
        generator.setFileName(fileName);
        generator.setSize(chartView->size());
        // The view box equals the size, so one drawing unit is one pixel of the view.
        generator.setViewBox(QRect(QPoint(0, 0), chartView->size()));
        generator.setTitle(windowTitle());
        // Declared after the generator so that it is destroyed first, while its device still
        // exists.
        QPainter painter;
        if (!painter.begin(&generator))
            return false;
        chartView->render(&painter);
        // Ending the painter completes the file, so its result is part of whether the save
        // succeeded.
        return painter.end();
    }
    return chartView->grab().save(fileName, "PNG");
}

// Writes the window of draws now chosen, through a temporary file that replaces the target at the
// end; a failed write leaves an existing file as it was.
bool TfrmStats::SaveTable(const QString& fileName) {
    const stats::GameStats* stats = Shown();
    if (stats == nullptr)
        return false;
    try {
        WriteFileAtomically(fileName.toStdString(), stats::FormatStatsTable(*stats));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// An empty name means that the dialog was cancelled, which is not reported as a failure.
void TfrmStats::AskSaveChart() {
    const QString fileName = QFileDialog::getSaveFileName(
        this, Text(texts::kStatsSaveChart), QString(), Text(texts::kStatsChartFilter));
    if (!fileName.isEmpty() && !SaveChart(fileName))
        QMessageBox::warning(this, windowTitle(),
                             Text(FormatText(texts::kStatsSaveFailed, {fileName.toStdString()})));
}

void TfrmStats::AskSaveTable() {
    const QString fileName = QFileDialog::getSaveFileName(
        this, Text(texts::kStatsSaveTable), QString(), Text(texts::kStatsTableFilter));
    if (!fileName.isEmpty() && !SaveTable(fileName))
        QMessageBox::warning(this, windowTitle(),
                             Text(FormatText(texts::kStatsSaveFailed, {fileName.toStdString()})));
}

} // namespace belvora
