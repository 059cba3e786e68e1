// The download command over a task list: per-task outcomes, error boxes, the summary, and the
// busy level and status line it leaves behind.
#include "loaders/catalogue.h"
#include "loaders/download_pipeline.h"
#include "pipeline_fixture.h"
#include "support/atomic_file.h"
#include "support/ui_helpers.h"

#include <map>
#include <optional>
#include <stdexcept>

namespace belvora::testing {
namespace {

// A task list: loaders with their check boxes, and the outcomes the command showed.
class TaskList : public DownloadRows {
public:
    // Takes ownership of the loader. Its row number is its position in the order of the Add calls,
    // counted from 0, and the tests use that number as the key into the outcome maps.
    void Add(std::unique_ptr<TCustomLoader> loader, bool checked) {
        loader->Active = checked;
        loaders_.push_back(std::move(loader));
    }
    int RowCount() const override { return int(loaders_.size()); }
    // The check box is the loader's own Active flag, so there is no second copy to keep in step. A
    // row outside the list throws std::out_of_range.
    bool IsChecked(int row) const override { return loaders_.at(size_t(row))->Active; }
    // The list keeps ownership. The reference stays valid when more rows are added, because the
    // vector moves the pointers and not the loaders.
    TCustomLoader& Loader(int row) override { return *loaders_.at(size_t(row)); }
    // Keeps three situations apart: a row without an entry was never reported, an empty optional
    // means the task failed, and a value is the result of a task that ran. A failed result is also
    // stored whole in failures, so its reason can be checked.
    void ShowOutcome(int row, const TDownloadResult& result) override {
        outcomes[row] = result.Failed ? std::nullopt : std::optional<TDownloadResult>(result);
        if (result.Failed)
            failures[row] = result;
    }

    std::map<int, std::optional<TDownloadResult>> outcomes;
    std::map<int, TDownloadResult> failures;

private:
    std::vector<std::unique_ptr<TCustomLoader>> loaders_;
};

using DownloadCommandTest = PipelineTest;

// Three checked tasks take three different paths in a single run, which shows that a failure in
// the second does not keep the third from running.
TEST_F(DownloadCommandTest, EachCheckedTaskShowsItsOutcomeAndTheSummaryCountsLoadedOnes) {
    // 6x45 holds draws up to 117 and loads three; 7x49 has a file that is no workbook; 6x36
    // already holds the newest draw; 4x20 is not checked.
    const SheetSeed at117{{{1, 1, std::string("№ тиража")}, {2, 1, 117LL}}, {}, {}};
    // Cells are given as row, column and value: the heading is in row 1 and the last held draw in
    // row 2. No date is seeded beside it, which matters for the result expected of 6x36.
    const SheetSeed at120{{{1, 1, std::string("№ тиража")}, {2, 1, 120LL}}, {}, {}};
    TaskList list;
    list.Add(MakeTask<TldrBelvora6x45>("6x45.xlsx"), true);
    list.Add(MakeTask<TldrBelvora7x49>("7x49.xlsx"), true);
    list.Add(MakeTask<TldrBelvora6x36>("6x36.xlsx"), true);
    list.Add(MakeTask<TldrBelvora4x20>("4x20.xlsx"), false);
    WriteSheetWithOpenpyxl(dir / "6x45.xlsx", "6x45", at117);
    WriteFileAtomically(dir / "7x49.xlsx", "not a workbook");
    WriteSheetWithOpenpyxl(dir / "6x36.xlsx", "6x36", at120);

    // Counts just the task that gained draws. The failed one and the one already up to date add
    // nothing.
    EXPECT_EQ(ExecuteDownloadCommand(list), 1);

    EXPECT_EQ(list.outcomes.size(), 3u); // the unchecked row is left as it was
    // The sheet held draws up to 117, so 118, 119 and 120 are the three new ones.
    EXPECT_EQ(list.outcomes.at(0), (TDownloadResult{3, 120, DrawOf("6x45", 120).date}));
    EXPECT_EQ(list.outcomes.at(1), std::nullopt);
    // The failed task's result carries the reason its error box gave.
    ASSERT_EQ(list.failures.count(1), 1u);
    EXPECT_NE(host.boxes[0].text.find(list.failures.at(1).FailureReason), std::string::npos);
    EXPECT_FALSE(list.failures.at(1).FailureReason.empty());
    // Nothing was loaded, so the last draw comes from the sheet. The dash stands for the date that
    // the seeded sheet lacks.
    EXPECT_EQ(list.outcomes.at(2), (TDownloadResult{0, 120, "-"}));

    // The failed task's error box comes first and the summary second. The task that is up to date
    // gets no box of its own.
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].caption, "Ошибка");
    EXPECT_EQ(host.boxes[0].style, (BoxStyle{BoxButtons::Ok, BoxIcon::Stop}));
    const std::string failed = "Ошибка загрузки тиражей для \"Гослото «7 из 49»\":\r\r";
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the text without fixing the reason that follows.
    EXPECT_EQ(host.boxes[0].text.rfind(failed, 0), 0u) << host.boxes[0].text;
    EXPECT_GT(host.boxes[0].text.size(), failed.size());
    // One failed, so the summary warns, and the task that was only up to date is no failure.
    const std::string summary = "Новые тиражи загружены для 1 лотереи из 4; новых тиражей нет "
                                "для 1 лотереи; не удалось загрузить тиражи для 1 лотереи.";
    EXPECT_EQ(host.boxes[1].caption, "Внимание!");
    EXPECT_EQ(host.boxes[1].style, (BoxStyle{BoxButtons::Ok, BoxIcon::Exclamation}));
    EXPECT_EQ(host.boxes[1].text, summary);

    // One text for each checked task in row order, then the summary, then an empty text that
    // clears the status line. The unchecked 4x20 does not appear.
    EXPECT_EQ(host.statusTexts, (std::vector<std::string>{
                                    "Загрузка тиражей лотереи \"Гослото «6 из 45»\"...",
                                    "Загрузка тиражей лотереи \"Гослото «7 из 49»\"...",
                                    "Загрузка тиражей лотереи \"Белвора «6 из 36»\"...",
                                    summary,
                                    "",
                                }));
    EXPECT_TRUE(IsNotBusy());
    EXPECT_EQ(host.cursor, UiCursor::Default);
    EXPECT_EQ(ReadWholeFile(dir / "7x49.xlsx"), "not a workbook");
    EXPECT_FALSE(std::filesystem::exists(dir / "4x20.xlsx"));
    // The heading and draws 117 to 120 fill five rows, so the new draws were added below the old
    // one.
    EXPECT_EQ(LastRow(ReadSheetRows(dir / "6x45.xlsx", "6x45")), 5);
}

TEST_F(DownloadCommandTest, AStopEndsTheTaskAtASavedChunkAndLeavesTheNextOnesAlone) {
    // With 50 draws in a chunk, 160 draws need four chunks. A stop during the second therefore
    // leaves work undone in this task as well as the whole of the next one.
    replica.SetLastDraw("6x45", 160);
    TaskList list;
    list.Add(MakeTask<TldrBelvora6x45>("6x45.xlsx"), true);
    list.Add(MakeTask<TldrBelvora7x49>("7x49.xlsx"), true);
    // The user presses Отмена while the second chunk is being fetched.
    host.stopWhen = [&] {
        // Becomes true once the second request has been recorded. That chunk is still completed
        // and saved, which gives 2 times 50, or 100 draws.
        return replica.Requests().size() >= 2;
    };

    // The stopped task is not counted in the return value, although the summary text below
    // includes it among the lotteries with new draws.
    EXPECT_EQ(ExecuteDownloadCommand(list), 0);

    EXPECT_EQ(replica.Requests().size(), 2u) << "no request after the stop";
    // Row 1 has no entry because it was never started. The check is fatal since the next line
    // reads the outcome of row 0.
    ASSERT_EQ(list.outcomes.size(), 1u);
    const TDownloadResult& first = *list.outcomes.at(0);
    EXPECT_EQ(first.Count, 100);
    EXPECT_EQ(first.LastDraw, 100);
    EXPECT_TRUE(first.Stopped);
    EXPECT_FALSE(first.Abandoned);
    const auto rows = ReadSheetRows(dir / "6x45.xlsx", "6x45");
    EXPECT_EQ(LastRow(rows), 101) << "the header and two whole chunks";
    EXPECT_FALSE(std::filesystem::exists(dir / "7x49.xlsx"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].style, (BoxStyle{BoxButtons::Ok, BoxIcon::Information}));
    EXPECT_EQ(host.boxes[0].text, "Загрузка остановлена. Новые тиражи загружены для 1 лотереи "
                                  "из 2; не загружались тиражи для 1 лотереи.");
    EXPECT_EQ(host.events.front(), "step:1/2:Гослото «6 из 45»");
    EXPECT_TRUE(IsNotBusy());
}

// The sheet is seeded with a date this time, so the result can be checked for both the draw and
// the date it already held.
TEST_F(DownloadCommandTest, AnAbandonedTaskKeepsTheSheetsLastDrawAndCountsAsFailed) {
    const SheetSeed at117{
        {{1, 1, std::string("№ тиража")}, {2, 1, 117LL}, {2, 2, std::string("01.02.2020 10:00")}},
        {},
        {}};
    WriteSheetWithOpenpyxl(dir / "6x45.xlsx", "6x45", at117);
    TaskList list;
    list.Add(MakeTask<TldrBelvora6x45>("6x45.xlsx"), true);
    // Makes one request fail, which is enough because the command asks before trying again and the
    // answer is No.
    replica.FailNextRequests(1);

    EXPECT_EQ(ExecuteDownloadCommand(list), 0); // the retry question is answered No

    // Reading a value here relies on an abandoned task having Failed unset; otherwise ShowOutcome
    // would have stored an empty optional. The summary still counts the task among the failures.
    const TDownloadResult& result = *list.outcomes.at(0);
    EXPECT_TRUE(result.Abandoned);
    EXPECT_EQ(result.Count, 0);
    EXPECT_EQ(result.LastDraw, 117);
    EXPECT_EQ(result.LastDate, "01.02.2020 10:00");
    EXPECT_NE(result.FailureReason.find("500"), std::string::npos) << result.FailureReason;
    // The retry question is the first box and the summary the second.
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[1].caption, "Внимание!");
    EXPECT_EQ(host.boxes[1].text,
              "Новые тиражи загружены для 0 лотерей из 1; не удалось загрузить тиражи для 1 "
              "лотереи.");
}

// The tally lists all tasks, those loaded, those with nothing new, those that failed and those not
// attempted, followed by the stop flag. The noun follows the last digits of its number: 1 and 21
// take "лотереи", while 0, 2, 5, 11 and 12 take "лотерей", so 11 must not be treated like 21.
// Parts with a count of zero are left out, and the short sentence is used when nothing but the
// loaded count needs reporting.
TEST(DownloadSummaryTest, CountsEachKindWithTheAgreeingNounForm) {
    const struct {
        DownloadTally tally;
        const char* expected;
    } cases[] = {
        // Every checked task loaded: the sentence the program always showed.
        {{3, 2, 0, 0, 0, false}, "Успешно загружены тиражи для 2 лотерей из 3"},
        {{2, 0, 0, 0, 0, false}, "Успешно загружены тиражи для 0 лотерей из 2"},
        {{3, 1, 2, 0, 0, false},
         "Новые тиражи загружены для 1 лотереи из 3; новых тиражей нет для 2 лотерей."},
        {{30, 21, 0, 5, 0, false},
         "Новые тиражи загружены для 21 лотереи из 30; не удалось загрузить тиражи для 5 "
         "лотерей."},
        {{12, 11, 0, 0, 1, true},
         "Загрузка остановлена. Новые тиражи загружены для 11 лотерей "
         "из 12; не загружались тиражи для 1 лотереи."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadSummary(c.tally), c.expected);
}

// With no task to run, the command still shows its summary and clears the status line, but sends
// no request to the archive.
TEST_F(DownloadCommandTest, WithNoRowCheckedTheSummaryCountsNone) {
    TaskList list;
    list.Add(MakeTask<TldrBelvora6x45>("a.xlsx"), false);
    list.Add(MakeTask<TldrBelvora7x49>("b.xlsx"), false);

    EXPECT_EQ(ExecuteDownloadCommand(list), 0);

    EXPECT_TRUE(list.outcomes.empty());
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Успешно загружены тиражи для 0 лотерей из 2");
    EXPECT_EQ(host.statusTexts.back(), "");
    EXPECT_TRUE(replica.Requests().empty());
}

TEST_F(DownloadCommandTest, AnExceptionLeavingTheCommandStillEndsTheBusyLevel) {
    // Throws from the list itself, outside the work of any single task, so the command cannot turn
    // the exception into a failed row.
    class BrokenList : public TaskList {
    public:
        bool IsChecked(int) const override { throw std::runtime_error("list gone"); }
    } list;
    list.Add(MakeTask<TldrBelvora6x45>("a.xlsx"), true);

    // The exception has to reach the caller with its type unchanged.
    EXPECT_THROW(ExecuteDownloadCommand(list), std::runtime_error);

    EXPECT_TRUE(IsNotBusy());
    EXPECT_EQ(host.cursor, UiCursor::Default);
    // The empty text is the clean-up on the way out. No task text comes before it because the list
    // failed before any task was announced.
    EXPECT_EQ(host.statusTexts, std::vector<std::string>{""});
}

} // namespace
} // namespace belvora::testing
