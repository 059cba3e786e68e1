// Tests of the replica's transport: TLS, encodings, redirects, failures, canned routes and the
// request log.
#include "replica_client.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace belvora::replica {
namespace {

TEST(Https, CertificateVerifiesAgainstTheRunsAuthorityOnly) {
    struct Case {
        const char* name;
        std::string certificateHost;
        bool trustCa;
        const char* urlHost;
        CURLcode expected;
    } cases[] = {
        {"trusted", "127.0.0.1", true, "127.0.0.1", CURLE_OK},
        {"trustedByName", "127.0.0.1", true, "localhost", CURLE_OK},
        {"untrusted", "127.0.0.1", false, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
        {"otherName", "otherhost.test", true, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
    };
    // Another run's authority: trusting it must not make this run's certificate valid.
    ArchiveReplica stranger(ReplicaOptions{.https = true});
    // CaFile() is empty before Start, so this replica has to run even though no request is sent to
    // it.
    stranger.Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new replica for each case starts with an empty request log, which the check for
        // refused connections below relies on.
        ArchiveReplica replica(ReplicaOptions{.https = true, .certificateHost = c.certificateHost});
        replica.Start();
        ASSERT_EQ(replica.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
        // BaseUrl() names the host by its IP address, so the URL is put together by hand to let a
        // case connect as localhost.
        const std::string url = "https://" + std::string(c.urlHost) + ":" +
                                std::to_string(replica.Port()) + "/6x45/archive/0001";
        FetchOptions options;
        options.caFile = c.trustCa ? replica.CaFile() : stranger.CaFile();
        const Fetched page = Fetch(url, options);
        EXPECT_EQ(page.code, c.expected) << curl_easy_strerror(page.code);
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(ReadOwnPage(page.body), replica.Draws("6x45")[0].numbers);
        } else {
            EXPECT_TRUE(replica.Requests().empty()) << "nothing reaches the server unverified";
        }
    }
}

TEST(Https, CaFileExistsForTheReplicasLifetime) {
    // Declared outside the block so that the path can still be checked once the replica is
    // destroyed.
    std::string path;
    {
        ArchiveReplica replica(ReplicaOptions{.https = true});
        EXPECT_TRUE(replica.CaFile().empty()) << "made at Start";
        replica.Start();
        path = replica.CaFile();
        ASSERT_FALSE(path.empty());
        std::FILE* file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        // Zero-filled and read one byte short, so head stays terminated whatever the file holds.
        // The 31 bytes read at most are enough for the 27 characters of the PEM marker.
        char head[32] = {};
        EXPECT_GT(std::fread(head, 1, sizeof head - 1, file), 0u);
        std::fclose(file);
        EXPECT_EQ(std::string(head).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

        // A restart keeps the same authority, so clients holding the file still trust it.
        replica.Stop();
        replica.Start();
        EXPECT_EQ(replica.CaFile(), path);
        EXPECT_EQ(Fetch(replica.BaseUrl() + "/top3/archive/1", {.caFile = path}).code, CURLE_OK);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Decompresses a whole body held in memory. A failure is reported through EXPECT rather than
// thrown, and whatever was decoded up to that point is still returned.
std::string Inflate(const std::string& data) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 32), Z_OK); // zlib or gzip wrapper, detected
    std::string out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    // Z_OK means progress with more to come. The loop ends on Z_STREAM_END or on an error; cut-off
    // input also ends it, since inflate returns Z_BUF_ERROR when it can make no progress.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the space left over, so the difference is what this pass produced; the last
        // pass usually fills just part of the buffer.
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

TEST(Encodings, BodiesAreCompressedAsAnnounced) {
    struct Case {
        BodyEncoding encoding;
        const char* token;
    } cases[] = {{BodyEncoding::Gzip, "gzip"}, {BodyEncoding::Deflate, "deflate"}};
    // The range covers 177 draw numbers, which makes the page long and repetitive enough to shrink
    // below half its size, as checked further down.
    const std::string page = "/keno/archive?mode=draw&firstDraw=22224&lastDraw=22400";
    // The length is passed explicitly because the first byte is NUL: built from the literal alone,
    // the string would be empty.
    const std::string binary("\x00\x01\xff\xfe body", 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        ArchiveReplica replica;
        replica.AddRoute("/raw",
                         RawResponse{200, {{"Content-Type", "application/octet-stream"}}, binary});
        // A route that names its own Content-Encoding must be sent untouched, whatever encoding
        // the replica is set to. The body is not real br data, so it is fetched without decoding.
        replica.AddRoute("/precoded", RawResponse{200, {{"Content-Encoding", "br"}}, "as is"});
        replica.Start();
        // Taken before SetEncoding, as the uncompressed reference for the comparisons that follow.
        const std::string identity = Fetch(replica.BaseUrl() + page).body;
        replica.SetEncoding(c.encoding);

        const Fetched raw = Fetch(replica.BaseUrl() + page);
        EXPECT_EQ(HeaderOf(raw, "content-encoding"), c.token);
        // Without the decode option the body stays as it was sent, so Content-Length has to count
        // compressed bytes, not those of the page.
        EXPECT_EQ(HeaderOf(raw, "content-length"), std::to_string(raw.body.size()));
        ASSERT_GE(raw.body.size(), 2u);
        const auto b0 = static_cast<unsigned char>(raw.body[0]);
        const auto b1 = static_cast<unsigned char>(raw.body[1]);
        if (c.encoding == BodyEncoding::Gzip) {
            // The two bytes that open every gzip member.
            EXPECT_TRUE(b0 == 0x1f && b1 == 0x8b);
        } else {
            // A zlib header has method 8 in the low four bits of its first byte, and its first two
            // bytes, read as one big-endian number, divide by 31. For example 0x78 0x9c is 30876,
            // or 31 * 996. This tells "deflate" with its zlib wrapper from a bare deflate stream.
            EXPECT_TRUE((b0 & 0x0f) == 8 && (b0 * 256 + b1) % 31 == 0) << "zlib wrapper";
        }
        EXPECT_LT(raw.body.size(), identity.size() / 2);
        EXPECT_EQ(Inflate(raw.body), identity);
        EXPECT_EQ(Fetch(replica.BaseUrl() + page, {.decode = true}).body, identity);
        EXPECT_EQ(Fetch(replica.BaseUrl() + "/raw", {.decode = true}).body, binary);

        const Fetched precoded = Fetch(replica.BaseUrl() + "/precoded");
        EXPECT_EQ(HeaderOf(precoded, "content-encoding"), "br");
        EXPECT_EQ(precoded.body, "as is");
    }
}

TEST(Redirects, ChainsEndAtTheRequestedPage) {
    ArchiveReplica replica;
    replica.Start();
    const std::string target = "/12x24/archive?mode=draw&firstDraw=0001&lastDraw=0003";
    // Fetched while redirects are still off, so that it is the page itself.
    const std::string expected = Fetch(replica.BaseUrl() + target).body;
    replica.SetRedirects(2);
    replica.ClearRequests();

    const Fetched first = Fetch(replica.BaseUrl() + target);
    EXPECT_EQ(first.status, 302);
    // The hop leads back to the very same URL, so nothing in a request shows how far a chain has
    // got; the replica has to keep count.
    EXPECT_EQ(HeaderOf(first, "location"), replica.BaseUrl() + target);
    replica.ClearRequests();
    // The unfollowed fetch above used up one hop of its chain. Setting the count again gives the
    // first round a full chain of two.
    replica.SetRedirects(2);

    // The second round runs without another SetRedirects, which shows that delivering the page
    // starts the chain over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Fetched followed = Fetch(replica.BaseUrl() + target, {.follow = true});
        EXPECT_EQ(followed.status, 200);
        EXPECT_EQ(followed.body, expected);
        const auto requests = replica.Requests();
        ASSERT_EQ(requests.size(), 3u) << "two hops, then the page; each fetch a new chain";
        for (const RecordedRequest& request : requests) {
            EXPECT_EQ(request.target, target);
        }
        replica.ClearRequests();
    }
}

TEST(Redirects, ToAnotherServer) {
    ArchiveReplica front;
    ArchiveReplica back;
    back.AddRoute("/files/au_loaders/MirellLoaders_AU.cfg", RawResponse{200, {}, "[Update]\n"});
    front.Start();
    back.Start();
    // Called after both servers have started, because the base URL passed on contains the port of
    // the second one.
    front.SetRedirects(1, back.BaseUrl());
    const std::string path = "/files/au_loaders/MirellLoaders_AU.cfg";
    const Fetched hop = Fetch(front.BaseUrl() + path);
    EXPECT_EQ(hop.status, 302);
    EXPECT_EQ(HeaderOf(hop, "location"), back.BaseUrl() + path);
    // This is the second request for the path at the front server, and it must be redirected again
    // rather than answered there. The body can only come from the route added to the other server.
    const Fetched followed = Fetch(front.BaseUrl() + path, {.follow = true});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "[Update]\n");
    // One entry, from the followed fetch; the earlier fetch stopped at the 302 and never got this
    // far.
    ASSERT_EQ(back.Requests().size(), 1u);
    EXPECT_EQ(back.Requests()[0].target, path);
}

TEST(Failures, ChosenRequestsGetTheirStatus) {
    struct Case {
        const char* name;
        void (*arrange)(ArchiveReplica&);
        std::vector<long> statuses;
    } cases[] = {
        {"nextTwo", [](ArchiveReplica& r) { r.FailNextRequests(2, 503); }, {503, 503, 200, 200}},
        {"third", [](ArchiveReplica& r) { r.FailRequestNumber(3, 404); }, {200, 200, 404, 200}},
        {"both",
         [](ArchiveReplica& r) {
             // Called without a status, this gives 500. The request it fails still counts for
             // FailRequestNumber, so the 502 falls on the third request overall, not on the third
             // after the failure.
             r.FailNextRequests(1);
             r.FailRequestNumber(3, 502);
         },
         {500, 200, 502, 200}},
        {"cancelled",
         [](ArchiveReplica& r) {
             // A later call replaces the number still to fail instead of adding to it, so zero
             // cancels all three.
             r.FailNextRequests(3);
             r.FailNextRequests(0);
         },
         {200, 200, 200, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveReplica replica;
        replica.Start();
        // Were this request counted, case "third" would give 200, 404, 200, 200 instead of failing
        // its third request.
        Fetch(replica.BaseUrl() + "/top3/archive/1"); // counts start from the arrangement
        c.arrange(replica);
        std::vector<long> statuses;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            statuses.push_back(Fetch(replica.BaseUrl() + "/top3/archive/1").status);
        }
        EXPECT_EQ(statuses, c.statuses);
    }
}

TEST(Routes, CannedAnswersComeBackByteForByte) {
    ArchiveReplica replica;
    const std::string binary("\x00zero\x00\x80\xff\xd0\x9a", 11);
    replica.AddRoute("/bin?x=1", RawResponse{201, {{"X-Test", "yes"}}, binary});
    replica.AddRoute("/empty", RawResponse{200, {}, ""});
    // This path also has a generated page; the added route must win over it.
    replica.AddRoute("/6x45/archive/0001", RawResponse{200, {}, "override"});
    // The body has 10 bytes but the given Content-Length is sent as it stands, so the client waits
    // for 90 more and sees the transfer break off.
    replica.AddRoute("/short", RawResponse{200, {{"Content-Length", "100"}}, "only ten.."});
    replica.AddRoute("/missing", RawResponse{404, {}, "gone"});
    replica.Start();
    const std::string base = replica.BaseUrl();

    const Fetched bin = Fetch(base + "/bin?x=1");
    EXPECT_EQ(bin.status, 201);
    EXPECT_EQ(bin.body, binary);
    EXPECT_EQ(HeaderOf(bin, "x-test"), "yes");
    EXPECT_EQ(Fetch(base + "/bin").status, 404) << "the query is part of the route";

    const Fetched empty = Fetch(base + "/empty");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(HeaderOf(empty, "content-length"), "0");
    EXPECT_TRUE(empty.body.empty());

    EXPECT_EQ(Fetch(base + "/6x45/archive/0001").body, "override");
    EXPECT_EQ(Fetch(base + "/short").code, CURLE_PARTIAL_FILE) << "a broken transfer";
    const Fetched missing = Fetch(base + "/missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "gone");
}

// Hostile answers for the client's limits: a body that inflates far beyond its size, and one
// that trickles without end.
TEST(Routes, InflatingGzipBodyDecodesToItsSizeInZeros) {
    // Nothing at all, a few bytes, a round 3 MiB, and 3 MiB with an odd remainder, so that a
    // generator working in blocks is also tried on sizes that don't fill one.
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{3} << 20,
                                     (std::uint64_t{3} << 20) + 7}) {
        SCOPED_TRACE(size);
        const std::string body = InflatingGzipBody(size);
        // For 3 MiB the limit is 2048 + 6144 = 8192 bytes. The constant part leaves room for
        // headers when the size is small or zero.
        EXPECT_LT(body.size(), 2048 + size / 512) << "not compact";
        // zlib checks the trailer's CRC-32 and length itself.
        z_stream stream{};
        // Adding 16 accepts the gzip wrapper alone, unlike the detection in Inflate, so a body in
        // a zlib wrapper would fail here.
        ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        stream.avail_in = static_cast<uInt>(body.size());
        // The 16 spare bytes let a body that decodes too long show up in total_out. Filling with
        // ones proves that the zeros compared below were written by inflate and were not there
        // before.
        std::string out(size + 16, '\x01');
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
        EXPECT_EQ(stream.total_out, size);
        EXPECT_EQ(stream.avail_in, 0u) << "data after the gzip member";
        inflateEnd(&stream);
        out.resize(size);
        EXPECT_EQ(out, std::string(size, '\0'));
    }

    ArchiveReplica replica;
    // The body is gzip already and says so in its own header, so the client has a single layer to
    // undo.
    replica.AddRoute("/bomb", RawResponse{200,
                                          {{"Content-Encoding", "gzip"}},
                                          InflatingGzipBody(std::uint64_t{2} << 20)});
    replica.Start();
    const Fetched decoded = Fetch(replica.BaseUrl() + "/bomb", {.decode = true});
    EXPECT_EQ(decoded.code, CURLE_OK);
    EXPECT_EQ(decoded.body, std::string(std::size_t{2} << 20, '\0'));
}

TEST(Routes, TricklingBodyArrivesWholeByteByByteUntilStopped) {
    ArchiveReplica replica;
    replica.AddRoute("/slow", RawResponse{200, {}, "abc", 20});
    replica.AddRoute("/endless", RawResponse{200, {}, std::string(100000, 'e'), 50});
    replica.Start();
    const Fetched slow = Fetch(replica.BaseUrl() + "/slow");
    EXPECT_EQ(slow.code, CURLE_OK);
    EXPECT_EQ(slow.body, "abc");
    EXPECT_EQ(HeaderOf(slow, "content-length"), "3");

    EXPECT_EQ(Fetch(replica.BaseUrl() + "/endless", {.timeoutMs = 300}).code,
              CURLE_OPERATION_TIMEDOUT);
    // Written by the client thread and read after join, which is what makes the unlocked access
    // sound.
    Fetched hung;
    std::thread client([&] { hung = Fetch(replica.BaseUrl() + "/endless"); });
    // The log already holds the two earlier fetches, so a third entry means the thread's request
    // has arrived. Stopping sooner could make the client fail to connect, and the test would pass
    // without a trickle to interrupt.
    while (replica.Requests().size() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    replica.Stop(); // ends the trickle instead of waiting for its hundred thousand bytes
    client.join();
    EXPECT_NE(hung.code, CURLE_OK);
}

TEST(ListPages, ShownDatesReplaceTheDateOfTheirDrawOnly) {
    ArchiveReplica replica;
    replica.Start();
    // Control and non-ASCII bytes, to show that a date is put on the page exactly as given.
    const std::string odd = "\x1b[31m\xef\xbf\xbf\t";
    replica.SetShownDate("7x49", 2, odd);
    const std::vector<ReplicaDraw> draws = replica.Draws("7x49");
    const auto segments =
        ReadList(Fetch(replica.BaseUrl() + "/7x49/archive?mode=draw&firstDraw=1&lastDraw=3").body,
                 "/7x49/archive", false);
    ASSERT_TRUE(segments && segments->size() == 3u);
    // The list runs from the newest draw down while Draws runs up from draw 1: entry 0 is draw 3,
    // which is draws[2]. Draw 2 sits in the middle either way.
    EXPECT_EQ((*segments)[0].date, draws[2].date);
    EXPECT_EQ((*segments)[1].date, odd);
    EXPECT_EQ((*segments)[2].date, draws[0].date);
    EXPECT_NE(draws[1].date, odd) << "Draws keeps the generated date";
    // The replaced date has to appear on the draw's own page as well as in the list.
    EXPECT_NE(Fetch(replica.BaseUrl() + "/7x49/archive/2").body.find("draw_date\">" + odd),
              std::string::npos);
}

TEST(RequestLog, RecordsTargetsMethodsAndHeaders) {
    ArchiveReplica replica;
    replica.Start();
    const std::string target = "/5x50/archive?mode=draw&firstDraw=0001&lastDraw=0002";
    Fetch(replica.BaseUrl() + target,
          {.headers = {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                       "Accept-Encoding: gzip, deflate, sdch", "X-Mixed-CASE: Value Kept"}});
    const auto requests = replica.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, target);
    const auto& headers = requests[0].headers;
    // Names are stored in lower case and values unchanged, so lookups need the lower-case name.
    // at() throws for a missing header, which fails the test.
    EXPECT_EQ(headers.at("accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(headers.at("accept-encoding"), "gzip, deflate, sdch");
    EXPECT_EQ(headers.at("x-mixed-case"), "Value Kept");
    EXPECT_EQ(headers.at("host"), "127.0.0.1:" + std::to_string(replica.Port()));
    replica.ClearRequests();
    EXPECT_TRUE(replica.Requests().empty());
}

// Sends raw bytes on one new connection and reads until the server closes it (or 5 s pass).
struct RawExchange {
    std::string received;
    // True when recv reported an orderly end. A timeout, a reset connection or a failed connect or
    // send leaves it false.
    bool closedByServer = false;
};

// Works on a plain socket because the tests need several requests sent at once and a view of when
// the server closes, which Fetch does not give them.
RawExchange Exchange(std::uint16_t port, const std::string& bytes) {
    RawExchange result;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    timeval wait{5, 0};
    // The limit applies to each recv call, so a server that keeps sending can hold the exchange
    // open for longer than 5 s in total.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // A partial send counts as a failure too. MSG_NOSIGNAL makes sending to a closed connection
    // return an error instead of ending the test process with SIGPIPE.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            result.closedByServer = n == 0;
            break;
        }
        result.received.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return result;
}

// Returns the Connection values in the order received, one for each answer that carries the
// header, so the length of the result also tells how many answers came.
std::vector<std::string> ConnectionHeaders(const std::string& received) {
    std::vector<std::string> values;
    static const std::regex header("\r\nConnection: ([^\r]*)\r\n");
    for (auto it = std::sregex_iterator(received.begin(), received.end(), header);
         it != std::sregex_iterator(); ++it) {
        values.push_back((*it)[1]);
    }
    return values;
}

TEST(RequestLog, ConnectionsAreKeptBetweenAnswersAndNumbered) {
    ArchiveReplica replica;
    replica.Start();
    replica.AddRoute("/broken", RawResponse{200, {{"Content-Length", "100"}}, "short"});
    const std::string get = "GET /7x49/archive/0001 HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string last =
        "GET /7x49/archive/0002 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string broken = "GET /broken HTTP/1.1\r\nHost: x\r\n\r\n";
    const struct {
        const char* name;
        // Zero sets no limit, as the first case shows with three answers on one connection.
        int answersPerConnection;
        std::string requests; // sent at once, one after another
        std::vector<std::string> connectionHeaders;
    } cases[] = {
        {"kept until the client asks to close",
         0,
         get + get + last,
         {"keep-alive", "keep-alive", "close"}},
        {"closed without notice after the allowed answers",
         2,
         get + get + get,
         {"keep-alive", "keep-alive"}},
        {"closed after a canned answer, whose length may be wrong", 0, broken + get, {"close"}},
    };
    // Each case opens exactly one connection, so this is the number the replica should have given
    // it. It keeps rising across cases because ClearRequests must not restart the numbering.
    long long connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replica.SetAnswersPerConnection(c.answersPerConnection);
        replica.ClearRequests();
        const RawExchange exchange = Exchange(replica.Port(), c.requests);
        EXPECT_TRUE(exchange.closedByServer);
        EXPECT_EQ(ConnectionHeaders(exchange.received), c.connectionHeaders);
        const auto requests = replica.Requests();
        // Requests sent after the last answer must not be logged: the second case sends three and
        // expects two entries, the third sends two and expects one.
        ASSERT_EQ(requests.size(), c.connectionHeaders.size());
        ++connection;
        for (const auto& request : requests) {
            EXPECT_EQ(request.connection, connection);
        }
    }
    EXPECT_EQ(replica.ConnectionCount(), connection);
}

} // namespace
} // namespace belvora::replica
