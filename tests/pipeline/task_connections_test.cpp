// The connections a task's downloads use: its chunk requests share one, a connection the server
// closes is opened again without the task noticing, and no task inherits another's.
#include "loaders/catalogue.h"
#include "loaders/download_pipeline.h"
#include "pipeline_fixture.h"

#include <set>

namespace belvora::testing {
namespace {

std::set<long long> ConnectionsOf(const std::vector<replica::RecordedRequest>& requests) {
    std::set<long long> connections;
    for (const auto& request : requests)
        connections.insert(request.connection);
    return connections;
}

using TaskConnectionsTest = PipelineTest;

TEST_F(TaskConnectionsTest, OneTasksChunksArriveOnOneConnectionReopenedWhenTheServerCloses) {
    // Chunks of 50 draws: 20 full ones and the short one that ends the download.
    constexpr int kLastDraw = 1000;
    constexpr std::size_t kChunks = 21;
    replica.SetLastDraw("6x45", kLastDraw);
    const struct {
        const char* name;
        int answersPerConnection;
        std::size_t connections;
    } cases[] = {
        {"a server that keeps it open", 0, 1},
        {"a server that closes after every 4 answers", 4, (kChunks + 3) / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "chunks.xlsx");
        replica.ClearRequests();
        replica.SetAnswersPerConnection(c.answersPerConnection);
        auto task = MakeTask<TldrBelvora6x45>("chunks.xlsx");
        TDownloadResult result;
        DownloadDraws(*task, result);
        EXPECT_EQ(result.Count, kLastDraw);
        const auto requests = replica.Requests();
        EXPECT_EQ(requests.size(), kChunks);
        EXPECT_EQ(ConnectionsOf(requests).size(), c.connections);
        // Every draw once, in order, whatever connection brought it.
        const auto rows = ReadSheetRows(task->FileName, "6x45");
        EXPECT_EQ(LastRow(rows), kLastDraw + 1);
        EXPECT_EQ(rows.size(), std::size_t{kLastDraw + 1});
    }
}

TEST_F(TaskConnectionsTest, EachTaskOpensItsOwnConnection) {
    replica.SetLastDraw("6x45", 120);
    replica.SetLastDraw("5x36", replica.FirstDraw("5x36") + 60);
    auto first = MakeTask<TldrBelvora6x45>("first.xlsx");
    auto second = MakeTask<TldrBelvora5x36>("second.xlsx");
    TDownloadResult result;
    DownloadDraws(*first, result);
    const std::size_t firstRequests = replica.Requests().size();
    DownloadDraws(*second, result);
    const auto requests = replica.Requests();
    ASSERT_GT(firstRequests, 1u);
    ASSERT_GT(requests.size(), firstRequests + 1);
    const std::vector<replica::RecordedRequest> ofFirst(requests.begin(),
                                                        requests.begin() + firstRequests);
    const std::vector<replica::RecordedRequest> ofSecond(requests.begin() + firstRequests,
                                                         requests.end());
    EXPECT_EQ(ConnectionsOf(ofFirst).size(), 1u);
    EXPECT_EQ(ConnectionsOf(ofSecond).size(), 1u);
    EXPECT_NE(ofFirst.front().connection, ofSecond.front().connection);
}

} // namespace
} // namespace belvora::testing
