// The statistics window on the offscreen platform: opened from the task list for the selected
// task, read on a worker thread, its window of draws changed, and its chart and table exported
// to files that read back; the table equals what belvora-cli stats prints.
#include "cli/cli_app.h"
#include "stats/gui/stats_window.h"
#include "support/atomic_file.h"
#include "window_fixture.h"
#include "workbook/xlsx/xlsx_workbook.h"

#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

namespace belvora::testing {
namespace {

// Every test starts with a settings file holding one active 6x45 task that points at draws.xlsx in
// the test folder. The workbook itself is not created here: a test that needs draws calls
// WriteDraws before OpenStats, and the missing-workbook test relies on its absence.
class StatsWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        processSettings.RestoreWhatTheProgramSets();
        book = dir / "draws.xlsx";
        // These keys must agree with the layout WriteDraws produces: first_column=2 is the column
        // of the draw number, sorted=1 matches the ascending numbers and summa=1 matches the sum
        // in the last column.
        WriteFileAtomically(settings, "[BELVORA_6x45]\nactive=1\nfile=" + book.string() +
                                          "\nsheet=6x45\ntype=0\nfirst_column=2\nsorted=1\n"
                                          "summa=1\n");
    }

    // Draws 1..700 and 751..1250 of 6 of 45, sorted, with their sums, as the engine writes them.
    void WriteDraws() {
        auto workbook = xlsx::Workbook::CreateNew();
        xlsx::Worksheet& sheet = workbook->Sheet(1);
        sheet.Rename("6x45");
        sheet.SetValue(1, 2, std::string("№ тиража"));
        // The fixed seed repeats the same draws from run to run. The tests check only counts and
        // agreement with the command line, so no expected value depends on which numbers come up.
        std::mt19937 random(45);
        std::vector<int> numbers(45);
        // Row 1 holds the header, so data starts in row 2. The row advances only for a draw that
        // is written, so the gap in draw numbers leaves no blank rows: draw 700 is in row 701 and
        // draw 751 in row 702.
        int row = 2;
        for (int draw = 1; draw <= 1250; ++draw) {
            if (draw > 700 && draw <= 750)
                continue;
            // Refilling with 1..45 and shuffling makes the first six elements distinct numbers, as
            // in a real draw. Only those six are then sorted, summed and written.
            std::iota(numbers.begin(), numbers.end(), 1);
            std::shuffle(numbers.begin(), numbers.end(), random);
            std::sort(numbers.begin(), numbers.begin() + 6);
            std::vector<xlsx::CellValue> values{double(draw), std::string("01.01.2024")};
            for (int k = 0; k < 6; ++k)
                values.emplace_back(double(numbers[static_cast<std::size_t>(k)]));
            values.emplace_back(double(std::accumulate(numbers.begin(), numbers.begin() + 6, 0)));
            // Nine values, namely the draw number, the date, six numbers and the sum, fill columns
            // 2 to 10 exactly. Adding a value means widening this range too.
            sheet.SetValues({row, 2, row, 10}, values);
            ++row;
        }
        workbook->SaveAs(book);
    }

    // Opens the statistics of the first task through the command and waits for the reading.
    TfrmStats* OpenStats(TfrmBelvora& window) {
        // The command is enabled only while a task is selected, so the row is made current first.
        window.lvLoaders->setCurrentItem(window.lvLoaders->topLevelItem(0));
        auto* action = window.findChild<QAction*>("actStats");
        EXPECT_NE(action, nullptr);
        if (action == nullptr)
            return nullptr;
        // The enabled state follows the selection through the event loop, so it is waited for and
        // not read at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return action->isEnabled(); }));
        action->trigger();
        auto* stats = window.findChild<TfrmStats*>();
        EXPECT_NE(stats, nullptr);
        if (stats != nullptr) {
            // The wait keeps events running, which lets the worker's result arrive. Ready also
            // covers a failed reading: the missing-workbook test comes through here and then looks
            // at ErrorText. The pointer belongs to the main window's object tree, so it must not
            // be used after that window is gone.
            EXPECT_TRUE(QTest::qWaitFor([&] { return stats->IsReady(); }, 60000));
        }
        return stats;
    }

    // Runs the command line inside the test process on the same settings file as the window, so
    // both read the same task and workbook. The extra arguments go after the game name; on a
    // nonzero exit code the error output becomes the failure message.
    std::string CliStats(const std::vector<std::string>& more) {
        const auto config = dir / "belvora-loader.cfg";
        WriteFileAtomically(config, "[Installation]\nSiteUrl=https://unused.example\n");
        std::vector<std::string> args{"--config",        config.string(), "--settings",
                                      settings.string(), "stats",         "6x45"};
        args.insert(args.end(), more.begin(), more.end());
        std::ostringstream out, err;
        EXPECT_EQ(cli::RunCli(args, out, err), 0) << err.str();
        return out.str();
    }

    // Binary mode keeps line endings as they are on disk, so comparisons are byte for byte. A file
    // that cannot be opened reads as an empty string.
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::filesystem::path book;
};

TEST_F(StatsWindowTest, TheCommandSitsAfterTheDownloadInTheMenusAndOnTheToolBar) {
    auto window = OpenWindow();
    auto* action = window->findChild<QAction*>("actStats");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_F4));
    for (QWidget* holder :
         std::initializer_list<QWidget*>{window->menuLoaders, window->PopupMenu, window->ToolBar}) {
        const auto actions = holder->actions();
        const auto at = actions.indexOf(window->actDownload);
        // indexOf gives -1 for a missing action, and the next check makes sure there is a
        // neighbour, so actions[at + 1] stays within the list.
        ASSERT_GE(at, 0);
        ASSERT_LT(at + 1, actions.size());
        EXPECT_EQ(actions[at + 1], action) << holder->objectName().toStdString();
    }
    EXPECT_NE(window->findChild<QToolButton*>("btnStats"), nullptr);
    // Without a selected task there is nothing to show.
    window->lvLoaders->clearSelection();
    // A tree widget keeps its current item apart from its selection, so both are cleared.
    window->lvLoaders->setCurrentItem(nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !action->isEnabled(); }));
}

TEST_F(StatsWindowTest, ShowsTheDrawsChangesTheWindowAndExportsChartAndTable) {
    WriteDraws();
    auto window = OpenWindow();
    TfrmStats* stats = OpenStats(*window);
    ASSERT_NE(stats, nullptr);
    ASSERT_EQ(stats->ErrorText(), "");
    ASSERT_NE(stats->Shown(), nullptr);
    // 1250 draw numbers less the 50 skipped ones, 701 to 750, leave 1200.
    EXPECT_EQ(stats->Shown()->draws, 1200);
    EXPECT_EQ(stats->tbNumbers->rowCount(), 45);
    EXPECT_FALSE(stats->lbChiSquared->text().isEmpty());
    EXPECT_TRUE(stats->lbNoPrediction->isVisible());
    EXPECT_EQ(stats->chartView->chart()->series().size(), 2);

    stats->cbWindow->setCurrentIndex(1);
    ASSERT_NE(stats->Shown(), nullptr);
    EXPECT_EQ(stats->Shown()->draws, 100);
    // The last 100 draws end at 1250, so they start at 1250 - 100 + 1 = 1151, well past the gap.
    EXPECT_EQ(stats->Shown()->firstDraw, 1151);
    long long drawn = 0;
    for (int row = 0; row < stats->tbNumbers->rowCount(); ++row)
        drawn += stats->tbNumbers->item(row, 1)->text().toLongLong();
    // Column 1 counts how often each number came up. Every draw adds six to the total, so 100
    // draws give 600 over the 45 rows.
    EXPECT_EQ(drawn, 600);
    EXPECT_NE(stats->lbSummary->text().toStdString().find("1151"), std::string::npos);

    const auto png = dir / "chart.png";
    const auto svg = dir / "chart.svg";
    const auto csv = dir / "table.csv";
    ASSERT_TRUE(stats->SaveChart(QString::fromStdString(png.string())));
    ASSERT_TRUE(stats->SaveChart(QString::fromStdString(svg.string())));
    ASSERT_TRUE(stats->SaveTable(QString::fromStdString(csv.string())));
    const QImage image(QString::fromStdString(png.string()));
    EXPECT_FALSE(image.isNull());
    // The picture is saved in device pixels, so on a scaled display it is larger than the widget's
    // logical size by the pixel ratio.
    EXPECT_EQ(image.size(), stats->chartView->size() * stats->chartView->devicePixelRatio());
    QSvgRenderer renderer(QString::fromStdString(svg.string()));
    EXPECT_TRUE(renderer.isValid());
    EXPECT_EQ(ReadFile(csv), CliStats({"--last", "100"}));

    // Back to the whole history, written over the same file. The command line is now run without
    // --last, so the two defaults are compared as well.
    stats->cbWindow->setCurrentIndex(0);
    ASSERT_TRUE(stats->SaveTable(QString::fromStdString(csv.string())));
    EXPECT_EQ(ReadFile(csv), CliStats({}));
    // Reading never touched the workbook.
    EXPECT_FALSE(std::filesystem::exists(dir / "~$draws.xlsx"));
}

TEST_F(StatsWindowTest, AMissingWorkbookIsShownInTheWindowAndNothingCanBeSaved) {
    // WriteDraws is not called, so the task names a file that does not exist.
    auto window = OpenWindow();
    TfrmStats* stats = OpenStats(*window);
    ASSERT_NE(stats, nullptr);
    EXPECT_NE(stats->ErrorText().find("draws.xlsx"), std::string::npos) << stats->ErrorText();
    EXPECT_EQ(stats->lbSummary->text().toStdString(), stats->ErrorText());
    EXPECT_FALSE(stats->btnSaveChart->isEnabled());
    EXPECT_FALSE(stats->SaveTable(QString::fromStdString((dir / "t.csv").string())));
    EXPECT_FALSE(std::filesystem::exists(dir / "t.csv"));
}

// Renders the statistics window for the README; BELVORA_UPDATE_SCREENSHOT=1 also replaces the
// picture in docs/.
TEST_F(StatsWindowTest, RendersTheStatisticsWindow) {
    WriteDraws();
    auto window = OpenWindow();
    TfrmStats* stats = OpenStats(*window);
    ASSERT_NE(stats, nullptr);
    stats->resize(1100, 680);
    stats->cbWindow->setCurrentIndex(2);
    // Pending resize and layout events are handled before the grab, so the picture shows the final
    // size.
    QApplication::processEvents();

    const QPixmap picture = stats->grab();
    ASSERT_FALSE(picture.isNull());
    const std::filesystem::path output =
        std::filesystem::path(BELVORA_TEST_OUTPUT_DIR) / "stats-window.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(output.string()), "PNG"));
    const char* update = std::getenv("BELVORA_UPDATE_SCREENSHOT");
    // The picture always goes to the test output folder; the source tree is touched only when the
    // variable is exactly "1". Without overwrite_existing the copy would fail on the picture
    // already in docs.
    if (update != nullptr && std::string(update) == "1") {
        const std::filesystem::path docs = std::filesystem::path(BELVORA_SOURCE_DIR) / "docs";
        std::filesystem::copy_file(output, docs / "stats-window.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

} // namespace
} // namespace belvora::testing
