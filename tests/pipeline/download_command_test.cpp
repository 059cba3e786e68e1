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
class TaskList : public TDownloadRows {
public:
    void Add(std::unique_ptr<TCustomLoader> loader, bool checked) {
        loader->Active = checked;
        loaders_.push_back(std::move(loader));
    }
    int RowCount() const override { return int(loaders_.size()); }
    bool IsChecked(int row) const override { return loaders_.at(size_t(row))->Active; }
    TCustomLoader& Loader(int row) override { return *loaders_.at(size_t(row)); }
    void ShowOutcome(int row, const TDownloadResult* result) override {
        outcomes[row] = result ? std::optional<TDownloadResult>(*result) : std::nullopt;
    }

    std::map<int, std::optional<TDownloadResult>> outcomes;

private:
    std::vector<std::unique_ptr<TCustomLoader>> loaders_;
};

using DownloadCommandTest = PipelineTest;

TEST_F(DownloadCommandTest, EachCheckedTaskShowsItsOutcomeAndTheSummaryCountsLoadedOnes) {
    // 6x45 holds draws up to 117 and loads three; 7x49 has a file that is no workbook; 6x36
    // already holds the newest draw; 4x20 is not checked.
    const SheetSeed at117{{{1, 1, std::string("№ тиража")}, {2, 1, 117LL}}, {}, {}};
    const SheetSeed at120{{{1, 1, std::string("№ тиража")}, {2, 1, 120LL}}, {}, {}};
    TaskList list;
    list.Add(MakeTask<TldrBelvora6x45>("6x45.xlsx"), true);
    list.Add(MakeTask<TldrBelvora7x49>("7x49.xlsx"), true);
    list.Add(MakeTask<TldrBelvora6x36>("6x36.xlsx"), true);
    list.Add(MakeTask<TldrBelvora4x20>("4x20.xlsx"), false);
    WriteSheetWithOpenpyxl(dir / "6x45.xlsx", "6x45", at117);
    WriteFileAtomically(dir / "7x49.xlsx", "not a workbook");
    WriteSheetWithOpenpyxl(dir / "6x36.xlsx", "6x36", at120);

    EXPECT_EQ(ExecuteDownloadCommand(list), 1);

    EXPECT_EQ(list.outcomes.size(), 3u); // the unchecked row is left as it was
    EXPECT_EQ(list.outcomes.at(0), (TDownloadResult{3, 120, DrawOf("6x45", 120).date}));
    EXPECT_EQ(list.outcomes.at(1), std::nullopt);
    EXPECT_EQ(list.outcomes.at(2), (TDownloadResult{0, 120, "-"}));

    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].caption, "Ошибка");
    EXPECT_EQ(host.boxes[0].style, 0x10u);
    const std::string failed = "Ошибка загрузки тиражей для \"Гослото «7 из 49»\":\r\r";
    EXPECT_EQ(host.boxes[0].text.rfind(failed, 0), 0u) << host.boxes[0].text;
    EXPECT_GT(host.boxes[0].text.size(), failed.size());
    EXPECT_EQ(host.boxes[1].caption, "Информация");
    EXPECT_EQ(host.boxes[1].style, 0x40u);
    EXPECT_EQ(host.boxes[1].text, "Успешно загружены тиражи для 1 лотерей из 4");

    EXPECT_EQ(host.statusTexts, (std::vector<std::string>{
                                    "Загрузка тиражей лотереи \"Гослото «6 из 45»\"...",
                                    "Загрузка тиражей лотереи \"Гослото «7 из 49»\"...",
                                    "Загрузка тиражей лотереи \"Белвора «6 из 36»\"...",
                                    "Успешно загружены тиражи для 1 лотерей из 4",
                                    "",
                                }));
    EXPECT_TRUE(IsNotBusy());
    EXPECT_EQ(host.cursor, UiCursor::Default);
    EXPECT_EQ(ReadWholeFile(dir / "7x49.xlsx"), "not a workbook");
    EXPECT_FALSE(std::filesystem::exists(dir / "4x20.xlsx"));
    EXPECT_EQ(LastRow(ReadSheetRows(dir / "6x45.xlsx", "6x45")), 5);
}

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
    class BrokenList : public TaskList {
    public:
        bool IsChecked(int) const override { throw std::runtime_error("list gone"); }
    } list;
    list.Add(MakeTask<TldrBelvora6x45>("a.xlsx"), true);

    EXPECT_THROW(ExecuteDownloadCommand(list), std::runtime_error);

    EXPECT_TRUE(IsNotBusy());
    EXPECT_EQ(host.cursor, UiCursor::Default);
    EXPECT_EQ(host.statusTexts, std::vector<std::string>{""});
}

} // namespace
} // namespace belvora::testing
