// Page fetching against the archive replica on loopback: bodies, headers, redirects, errors, TLS.
#include "archive_replica.h"
#include "peak_memory.h"
#include "scraping/http_fetch.h"
#include "scripted_ui_host.h"
#include "settings_override.h"
#include "support/atomic_file.h"
#include "support/errors.h"
#include "temp_dir.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace belvora {
namespace {

using namespace std::string_literals;
using replica::ArchiveReplica;
using replica::BodyEncoding;
using replica::RawResponse;
using replica::ReplicaOptions;

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(IsHttpsUrl, ComparesSchemeIgnoringCase) {
    const struct {
        const char* url;
        bool https;
    } cases[] = {
        {"https://", true},     {"HTTPS://host/", true},
        {"hTtPs://x", true},    {"http://host/", false},
        {"ftp://host/", false}, {"https:/", false},
        {"https:\\\\x", false}, {"", false},
        {" https://x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHttpsUrl(c.url), c.https) << c.url;
}

TEST(ExtractUrlPath, KeepsEverythingUpToTheLastSlash) {
    const struct {
        const char* url;
        const char* path;
    } cases[] = {
        {"https://host/files/au/manifest.cfg", "https://host/files/au/"},
        {"https://host/files/", "https://host/files/"},
        {"http://", "http://"},
        {"http:/", "http:/"},
        {"manifest.cfg", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractUrlPath(c.url), c.path) << c.url;
}

// ---------------------------------------------------------------------------------------------
// Fixture: a fresh plain-http replica per test; the process-wide settings are restored after.

class FetchTest : public ::testing::Test {
protected:
    // Derived fixtures that override this must call it first, or their tests would run without the
    // plain server.
    void SetUp() override { server_.Start(); }

    // The target carries its own leading slash, since it is simply appended to the base address.
    std::string Url(const std::string& target) const { return server_.BaseUrl() + target; }

    // The frame shared by the fetch errors: the address in quotes, then the reason. With an empty
    // reason it serves as a prefix for StartsWith, where a test leaves the reason open.
    static std::string FetchError(const std::string& url, const std::string& reason) {
        return "Ошибка загрузки \"" + url + "\": " + reason;
    }

    ArchiveReplica server_;
    testing::TempDir dir_;
    // Declared last and so destroyed first, before the folder and the server go.
    testing::SettingsOverride settings_;
};

// Bodies of every kind come back byte for byte, whatever the content encoding on the wire.

struct BodyCase {
    const char* name;
    std::string body;
};
void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds each of the 256 byte values and begins and ends with bytes that text handling tends to
// spoil. Reading it as a C string, or converting its line ends, would change it.
std::string BinaryBody() {
    std::string body;
    for (int i = 0; i < 256; ++i)
        body.push_back(static_cast<char>(i));
    return "\0\0head\0"s + body + "\xd0\xa2\xd0\xb8\xd1\x80\xd0\xb0\xd0\xb6\xff\0"s;
}

// Stops at the first row that reaches 600 KiB, so it stays below the 700 KiB file that BodyTest
// puts in its way.
std::string LargePage() {
    std::string page;
    for (int i = 0; page.size() < 600 * 1024; ++i)
        page += "<div class=\"elem\"><b>" + std::to_string(i % 81) + "</b></div>\r\n";
    return page;
}

// FetchTest has no parameter of its own, so the parameter interface is added beside it. The tuple
// matches what Combine produces.
class BodyTest : public FetchTest,
                 public ::testing::WithParamInterface<std::tuple<BodyCase, BodyEncoding>> {};

TEST_P(BodyTest, ArrivesUnchangedAsStringAndFile) {
    const auto& [c, encoding] = GetParam();
    server_.SetEncoding(encoding);
    // The route holds the plain body while the encoding is set apart from it, so c.body is also
    // the result expected after decoding.
    server_.AddRoute("/body", RawResponse{200, {{"Content-Type", "text/html"}}, c.body});

    EXPECT_EQ(HttpGetString(Url("/body"), false, true), c.body);

    const auto file = dir_ / "body.bin";
    // If the download wrote over the old contents without replacing them, their longer tail would
    // remain and the comparison below would fail.
    WriteFileAtomically(file, std::string(700 * 1024, 'x')); // longer than any body
    HttpGetFile(Url("/body"), file.string(), false);
    EXPECT_EQ(ReadWholeFile(file), c.body);
}

std::string BodyCaseName(const ::testing::TestParamInfo<BodyTest::ParamType>& info) {
    // Indexed by the numeric value of BodyEncoding, so the order must follow the enum and a new
    // encoding needs an entry here. The row Empty with Gzip becomes "EmptyGzip"; without the
    // second part the three encodings would give duplicate names, which GoogleTest rejects.
    static const char* const encodings[] = {"Identity", "Gzip", "Deflate"};
    return std::string(std::get<0>(info.param).name) +
           encodings[static_cast<int>(std::get<1>(info.param))];
}

// Three bodies times three encodings make nine tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyTest,
    ::testing::Combine(
        ::testing::Values(BodyCase{"Empty", ""}, BodyCase{"ZeroAndHighBytes", BinaryBody()},
                          BodyCase{"LargePage", LargePage()}),
        ::testing::Values(BodyEncoding::Identity, BodyEncoding::Gzip, BodyEncoding::Deflate)),
    BodyCaseName);

TEST_F(FetchTest, SendsExactlyTheBrowserHeaders) {
    server_.AddRoute("/page", RawResponse{200, {}, "ok"});
    ASSERT_EQ(HttpGetString(Url("/page"), false, true), "ok");
    const auto requests = server_.Requests();
    // ASSERT, since requests[0] is read right below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/page");
    const auto& headers = requests[0].headers;
    std::set<std::string> names;
    for (const auto& [name, value] : headers)
        names.insert(name);
    // The sets are compared whole, so a header added by the client library fails the test just as
    // a missing one does.
    EXPECT_EQ(names, (std::set<std::string>{"host", "accept", "accept-encoding", "user-agent"}));
    // Values joined with ", " here would mean the header was sent twice.
    EXPECT_EQ(headers.at("accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(headers.at("accept-encoding"), "gzip, deflate, sdch");
    EXPECT_EQ(headers.at("user-agent"),
              "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/47.0.2526.80 Safari/537.36");
}

// ---------------------------------------------------------------------------------------------
// Redirects

TEST_F(FetchTest, FollowsRedirectsToTheFinalPage) {
    server_.AddRoute("/moved", RawResponse{200, {}, "final page"});
    server_.SetRedirects(3);
    EXPECT_EQ(HttpGetString(Url("/moved"), false, true), "final page");
    // Three redirects and the final page make four requests.
    EXPECT_EQ(server_.Requests().size(), 4u);

    const auto file = dir_ / "moved.txt";
    // HttpGetFile has no argument for following redirects, yet the file must hold the final page
    // and not a redirect answer.
    HttpGetFile(Url("/moved"), file.string(), false);
    EXPECT_EQ(ReadWholeFile(file), "final page");
}

TEST_F(FetchTest, LeavesRedirectAloneWhenNotAskedToFollow) {
    server_.AddRoute("/moved", RawResponse{200, {}, "final page"});
    server_.SetRedirects(1);
    // The call must return and not throw. What the redirect answer itself contains is left open,
    // as long as it is not the final page.
    EXPECT_NE(HttpGetString(Url("/moved"), false, false), "final page");
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(FetchTest, StopsAtTheRedirectLimit) {
    // The settings are taken whole, changed in one field and put back, so the others keep their
    // values. The tests below do the same.
    HttpSettings settings = GetHttpSettings();
    settings.maxRedirects = 2;
    settings_.Http(settings);
    server_.AddRoute("/loop", RawResponse{200, {}, "never"});
    // One redirect more than the limit allows, so the page behind them is never reached.
    server_.SetRedirects(3);
    EXPECT_THAT(
        [&] { HttpGetString(Url("/loop"), false, true); },
        ::testing::ThrowsMessage<Error>(::testing::StartsWith(FetchError(Url("/loop"), ""))));
    // The first request and the two permitted redirects make three; the third answer is again a
    // redirect and ends the fetch.
    EXPECT_EQ(server_.Requests().size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(FetchTest, ErrorStatusNamesStatusAndAddress) {
    // The last row meets its error behind two redirects, and the message must still name the
    // address that was asked for.
    const struct {
        int status;
        int redirects;
    } cases[] = {{404, 0}, {500, 0}, {503, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server_.SetRedirects(c.redirects);
        server_.AddRoute("/err", RawResponse{c.status, {}, "error page"});
        const std::string expected =
            FetchError(Url("/err"), "сервер ответил кодом HTTP " + std::to_string(c.status));
        EXPECT_THAT([&] { HttpGetString(Url("/err"), false, true); },
                    ::testing::ThrowsMessage<Error>(expected));
        // A failed download leaves the old file whole, and nothing of the error page or of a
        // temporary file behind.
        const auto file = dir_ / "err.txt";
        // Written afresh in each round, so that the check below cannot pass on a file left by the
        // round before.
        WriteFileAtomically(file, "old contents");
        EXPECT_THROW(HttpGetFile(Url("/err"), file.string(), false), Error);
        EXPECT_EQ(ReadWholeFile(file), "old contents");
        // Counts the entries of the folder. The old file is the one expected; a forgotten
        // temporary file would make it two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST_F(FetchTest, FileThatCannotBeOpenedFailsBeforeTheRequest) {
    // Two ways for the opening to fail: the parent folder does not exist, or the path names a
    // folder itself.
    const std::string cases[] = {
        (dir_ / "missing-folder" / "file.txt").string(),
        dir_.path().string(), // a folder
    };
    for (const std::string& target : cases) {
        // The address has no route, which does not matter because no request may go out. The
        // system's reason after the colon is left open.
        EXPECT_THAT([&] { HttpGetFile(Url("/any"), target, false); },
                    ::testing::ThrowsMessage<Error>(::testing::StartsWith(
                        "Не удалось открыть файл \"" + target + "\" для записи: ")));
    }
    // The file is opened before anything is sent, so a bad target costs no request.
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FetchTest, SchemeAndTlsFlagMustAgree) {
    // The flag must match the scheme in both directions. The first row points https at the plain
    // server's port, the second asks for TLS on a plain address.
    const struct {
        std::string url;
        bool useTls;
        const char* reason;
    } cases[] = {
        {"https://127.0.0.1:" + std::to_string(server_.Port()) + "/x", false,
         "адрес https:// требует защищённого соединения"},
        {Url("/x"), true, "защищённое соединение возможно только для адреса https://"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT([&] { HttpGetString(c.url, c.useTls, true); },
                    ::testing::ThrowsMessage<Error>(FetchError(c.url, c.reason)));
    }
    // The second address would be answered if the fetch went ahead, so the empty log shows that
    // the check comes before the request.
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FetchTest, UnreachableServerReportsTheAddress) {
    const std::string url = Url("/gone");
    // Nothing listens on the port from here on, so the connection is refused at once and the test
    // need not wait for a timeout.
    server_.Stop();
    try {
        HttpGetString(url, false, true);
        // Without this line a fetch that returned normally would pass the test unnoticed.
        FAIL() << "no error";
    } catch (const Error& e) {
        const std::string message = e.what();
        // The reason in Russian, the technical account after it in brackets.
        EXPECT_EQ(message,
                  FetchError(url, "не удалось подключиться к серверу (connect to "
                                  "127.0.0.1 port " +
                                      std::to_string(server_.Port()) + ": Connection refused)"));
    }
}

TEST_F(FetchTest, AbandonsAServerThatDoesNotAnswer) {
    HttpSettings settings = GetHttpSettings();
    // Together with the next line: a transfer that stays below 1 byte per second for 1 second is
    // given up.
    settings.lowSpeedLimitBytes = 1;
    settings.lowSpeedTimeSec = 1;
    settings_.Http(settings);
    server_.AddRoute("/slow", RawResponse{200, {}, "late"});
    // The server does answer in the end, after 30 seconds. A fetch that waited for it would return
    // the body and fail the check below.
    server_.SetDelayMs(30000);
    EXPECT_THROW(HttpGetString(Url("/slow"), false, true), Error);
}

// ---------------------------------------------------------------------------------------------
// Limits: a body may not grow past maxBodyBytes once decoded, a request may not outlast
// requestTimeoutSec however steadily it trickles.

class LimitTest : public FetchTest {
protected:
    // 65,536 bytes. The error text prints the number in full, so TooLarge builds it from this
    // constant.
    static constexpr std::int64_t kLimit = 64 * 1024;

    // The base class comes first so that the server is running; the limit then applies to each
    // test of this fixture.
    void SetUp() override {
        FetchTest::SetUp();
        HttpSettings settings = GetHttpSettings();
        settings.maxBodyBytes = kLimit;
        settings_.Http(settings);
    }
    // The message names the limit and the parameter that sets it, and the tests compare it whole.
    std::string TooLarge(const std::string& url) const {
        return FetchError(url, "ответ сервера больше " + std::to_string(kLimit) +
                                   " байт (параметр MaxPageSize)");
    }
};

TEST_F(LimitTest, ABodyOverTheLimitFailsWhateverItsEncodingAndAnnouncedLength) {
    // The limit itself still fits and one byte more does not. A run of one letter shrinks far
    // below the limit when compressed, so in the gzip and deflate rows only the decoded size can
    // exceed it.
    const std::string atLimit(kLimit, 'a');
    const std::string overLimit(kLimit + 1, 'a');
    // Marks a body that is compressed already. Its row sets the replica to Identity, so that it is
    // not encoded a second time.
    const std::pair<std::string, std::string> gzip{"Content-Encoding", "gzip"};
    const struct {
        const char* name;
        RawResponse response;
        BodyEncoding encoding;
        bool fits;
    } cases[] = {
        {"exactly the limit", {200, {}, atLimit}, BodyEncoding::Identity, true},
        {"exactly the limit, gzip", {200, {}, atLimit}, BodyEncoding::Gzip, true},
        {"one byte over, announced", {200, {}, overLimit}, BodyEncoding::Identity, false},
        {"one byte over once inflated", {200, {}, overLimit}, BodyEncoding::Gzip, false},
        {"one byte over once inflated, deflate",
         {200, {}, overLimit},
         BodyEncoding::Deflate,
         false},
        {"inflates to a megabyte",
         {200, {gzip}, replica::InflatingGzipBody(1 << 20)},
         BodyEncoding::Identity,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.SetEncoding(c.encoding);
        server_.AddRoute("/big", c.response);
        // The same file serves all rows, so a failing row finds the contents left by an earlier
        // one.
        const auto file = dir_ / "big.bin";
        if (c.fits) {
            EXPECT_EQ(HttpGetString(Url("/big"), false, true), atLimit);
            HttpGetFile(Url("/big"), file.string(), false);
            EXPECT_EQ(ReadWholeFile(file), atLimit);
            continue;
        }
        EXPECT_THAT([&] { HttpGetString(Url("/big"), false, true); },
                    ::testing::ThrowsMessage<Error>(TooLarge(Url("/big"))));
        EXPECT_THAT([&] { HttpGetFile(Url("/big"), file.string(), false); },
                    ::testing::ThrowsMessage<Error>(TooLarge(Url("/big"))));
        // The rows that fit come first and leave the file behind, so file_size has something to
        // measure; it would throw if there were none. A failed download must not leave more than
        // the limit on disk.
        EXPECT_LE(std::filesystem::file_size(file), std::uintmax_t{kLimit});
    }
}

TEST_F(LimitTest, ABodyThatInflatesToHundredsOfMegabytesCostsLittleMemory) {
    // 256 MiB, or 268,435,456 bytes once decoded.
    constexpr std::int64_t kInflated = std::int64_t{256} << 20;
    server_.AddRoute(
        "/bomb",
        RawResponse{200, {{"Content-Encoding", "gzip"}}, replica::InflatingGzipBody(kInflated)});
    // Taken after the route is built, so that the memory spent on making the body is not charged
    // to the fetch. A peak does not fall again, so the difference below is the growth beyond
    // everything used before.
    const std::int64_t before = testing::PeakResidentBytes();
    EXPECT_THROW(HttpGetString(Url("/bomb"), false, true), Error);
    // A quarter is 64 MiB. Holding the whole decoded body in memory would go well past it.
    EXPECT_LT(testing::PeakResidentBytes() - before, kInflated / 4);
}

TEST_F(FetchTest, ARequestThatTricklesPastTheTimeLimitFails) {
    HttpSettings settings = GetHttpSettings();
    // The time limit covers the whole request, unlike the low-speed rule, which a steady trickle
    // satisfies.
    settings.requestTimeoutSec = 1;
    settings_.Http(settings);
    // A byte every 100 ms keeps clear of the low-speed limit but would take ten minutes.
    server_.AddRoute("/trickle", RawResponse{200, {}, std::string(6000, 't'), 100});
    // The figure in the message is the one second set above.
    EXPECT_THAT(
        [&] { HttpGetString(Url("/trickle"), false, true); },
        ::testing::ThrowsMessage<Error>(FetchError(
            Url("/trickle"), "ответ сервера не получен целиком за 1 с (параметр RequestTimeout)")));
    // A download to a file is bound by the same time limit.
    EXPECT_THROW(HttpGetFile(Url("/trickle"), (dir_ / "t.txt").string(), false), Error);
}

// ---------------------------------------------------------------------------------------------
// The window stays painted while a request waits

class ThrowingHost : public UiHost {
public:
    // Registers itself for as long as it lives. The destructor clears the registration whoever
    // holds it, so two such hosts must not overlap.
    ThrowingHost() { SetUiHost(this); }
    ~ThrowingHost() override { SetUiHost(nullptr); }
    // The registered pointer is the address of this very object, and the destructor of a copy
    // would unregister the original.
    ThrowingHost(const ThrowingHost&) = delete;
    ThrowingHost& operator=(const ThrowingHost&) = delete;

    void ProcessMessages() override { throw Error("cancelled by the window"); }
};

TEST_F(FetchTest, ProcessesMessagesWhileWaiting) {
    server_.AddRoute("/slow", RawResponse{200, {}, "late"});
    // Long enough for the waiting loop to turn several times before the answer arrives.
    server_.SetDelayMs(300);
    {
        // The braces end this host before ThrowingHost takes over below.
        testing::ScriptedUiHost host;
        EXPECT_EQ(HttpGetString(Url("/slow"), false, true), "late");
        // The exact number depends on timing, so the test asks only that messages were processed
        // at all.
        EXPECT_GT(host.processed, 0);
    }
    // An exception thrown by the host ends the request and reaches the caller unchanged.
    ThrowingHost host;
    // The text is compared whole and has no address in front of it: the exception passes through
    // without being turned into a fetch error.
    EXPECT_THAT([&] { HttpGetString(Url("/slow"), false, true); },
                ::testing::ThrowsMessage<Error>("cancelled by the window"));
}

// ---------------------------------------------------------------------------------------------
// HTTPS against the replica's own certificate authority

class HttpsTest : public FetchTest {
protected:
    // Both servers are started once and shared by the tests of the suite, so whatever a test
    // changes on them lasts until something sets it back.
    static void SetUpTestSuite() {
        trusted_ = new ArchiveReplica(ReplicaOptions{.https = true});
        trusted_->Start();
        ReplicaOptions otherHost{.https = true};
        // The certificate names a host other than the one the tests connect to, so the name check
        // must fail even when its authority is accepted.
        otherHost.certificateHost = "otherhost.test";
        wrongName_ = new ArchiveReplica(otherHost);
        wrongName_->Start();
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete wrongName_;
    }
    // Clears what an earlier test may have left on trusted_: redirects, encoding and the request
    // log. wrongName_ is not reset; the tests that use it expect that no request ever reaches it.
    void SetUp() override {
        FetchTest::SetUp();
        trusted_->SetRedirects(0);
        trusted_->SetEncoding(BodyEncoding::Identity);
        trusted_->ClearRequests();
        Trust(trusted_->CaFile());
    }
    // Replaces the extra authorities and leaves the other settings alone. Tests call it again to
    // withdraw or exchange the trust given in SetUp.
    void Trust(const std::string& caFile) {
        HttpSettings settings = GetHttpSettings();
        settings.caFile = caFile;
        settings_.Http(settings);
    }

    // Static, because the suite-wide set-up is static and the servers outlive each test object.
    static ArchiveReplica* trusted_;
    static ArchiveReplica* wrongName_;
};

ArchiveReplica* HttpsTest::trusted_ = nullptr;
ArchiveReplica* HttpsTest::wrongName_ = nullptr;

TEST_F(HttpsTest, FetchesFromATrustedServer) {
    const std::string body = BinaryBody();
    trusted_->AddRoute("/secure", RawResponse{200, {}, body});
    // Compression and TLS are combined, so the binary body has to survive decryption and inflation
    // together.
    trusted_->SetEncoding(BodyEncoding::Gzip);
    EXPECT_EQ(HttpGetString(trusted_->BaseUrl() + "/secure", true, true), body);
    const auto file = dir_ / "secure.bin";
    HttpGetFile(trusted_->BaseUrl() + "/secure", file.string(), true);
    EXPECT_EQ(ReadWholeFile(file), body);
    // One request for the string and one for the file.
    ASSERT_EQ(trusted_->Requests().size(), 2u);
    EXPECT_EQ(trusted_->Requests()[0].headers.at("accept-encoding"), "gzip, deflate, sdch");
}

TEST_F(HttpsTest, RefusesServersItCannotVerify) {
    trusted_->AddRoute("/secure", RawResponse{200, {}, "secret"});
    wrongName_->AddRoute("/secure", RawResponse{200, {}, "secret"});
    // Each row breaks one link: no authority that vouches for the server, an authority that did
    // not sign its certificate, or the right authority with a certificate for another name.
    const struct {
        const char* name;
        ArchiveReplica* server;
        std::string caFile;
    } cases[] = {
        {"unknown authority", trusted_, ""},
        {"another server's authority", trusted_, wrongName_->CaFile()},
        {"certificate for another host name", wrongName_, wrongName_->CaFile()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overrides the trust set in SetUp, which would let trusted_ pass.
        Trust(c.caFile);
        const std::string url = c.server->BaseUrl() + "/secure";
        EXPECT_THAT([&] { HttpGetString(url, true, true); },
                    ::testing::ThrowsMessage<Error>(::testing::StartsWith(FetchError(url, ""))));
    }
    // Verification fails during the handshake, so the request with its path is never sent.
    EXPECT_TRUE(wrongName_->Requests().empty());
}

// By name: the lookup, every address it gives until one answers, the name sent to the server
// and checked against its certificate.
TEST_F(HttpsTest, AServerReachedByNameIsCheckedByThatName) {
    trusted_->AddRoute("/secure", RawResponse{200, {}, "secret"});
    wrongName_->AddRoute("/secure", RawResponse{200, {}, "secret"});
    // Puts localhost in place of the host in BaseUrl and keeps the port, so the fetch has to look
    // the name up.
    const auto byName = [](const ArchiveReplica& server) {
        return "https://localhost:" + std::to_string(server.Port()) + "/secure";
    };
    EXPECT_EQ(HttpGetString(byName(*trusted_), true, true), "secret");

    Trust(wrongName_->CaFile()); // a certificate for otherhost.test only
    const std::string url = byName(*wrongName_);
    EXPECT_THAT([&] { HttpGetString(url, true, true); },
                ::testing::ThrowsMessage<Error>(::testing::StartsWith(
                    FetchError(url, "сертификат сервера не прошёл проверку ("))));
    // The refusal comes before the request, by name as well.
    EXPECT_TRUE(wrongName_->Requests().empty());
}

TEST_F(HttpsTest, UnreadableExtraRootsAreNamed) {
    // The folder is fresh and nothing creates this file, so reading it must fail.
    const std::string missing = (dir_ / "no-such-ca.pem").string();
    Trust(missing);
    const std::string url = trusted_->BaseUrl() + "/secure";
    // An authority file that cannot be read is an error of its own, with its path in the message.
    // It must not be skipped, or the user would see only a failed verification.
    EXPECT_THAT(
        [&] { HttpGetString(url, true, true); },
        ::testing::ThrowsMessage<Error>(FetchError(
            url, "не удалось прочитать доверенные сертификаты из файла \"" + missing + "\"")));
}

TEST_F(HttpsTest, NeverFollowsARedirectToPlainHttp) {
    // The plain server has a page ready under the same path, so following the redirect would
    // succeed and return this text.
    server_.AddRoute("/secure", RawResponse{200, {}, "in the clear"});
    // Sends the client from the https server to the plain one, with the path kept.
    trusted_->SetRedirects(1, server_.BaseUrl());
    const std::string url = trusted_->BaseUrl() + "/secure";
    EXPECT_THAT([&] { HttpGetString(url, true, true); },
                ::testing::ThrowsMessage<Error>(
                    FetchError(url, "переадресация с защищённого адреса на незащищённый \"" +
                                        server_.BaseUrl() + "/secure\" запрещена")));
    // The refusal comes before the second request, so nothing of it travels unencrypted.
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpsTest, FollowsARedirectFromPlainHttpToHttps) {
    trusted_->AddRoute("/upgrade", RawResponse{200, {}, "secure page"});
    // The opposite direction is allowed, since the connection only gains protection on the way.
    server_.SetRedirects(1, trusted_->BaseUrl());
    // The TLS flag describes the first address, hence false. The second leg is still verified,
    // against the authority set in SetUp.
    EXPECT_EQ(HttpGetString(server_.BaseUrl() + "/upgrade", false, true), "secure page");
}

// ---------------------------------------------------------------------------------------------
// Sessions: the requests of one task share a connection, never their limits or trust

std::set<long long> ConnectionsOf(const std::vector<replica::RecordedRequest>& requests) {
    // Collects the distinct connection numbers, so the size of the set is the number of
    // connections that carried a request.
    std::set<long long> connections;
    for (const auto& request : requests)
        connections.insert(request.connection);
    return connections;
}

TEST_F(HttpsTest, ASessionCarriesItsRequestsOverOneConnectionReopenedWhenTheServerCloses) {
    // Deliberately no multiple of 5, so the last connection of the third row carries a remainder:
    // 5 + 5 + 5 + 5 + 1.
    constexpr int kChunks = 21;
    // Each body carries its own number, so an answer handed to the wrong request would show.
    for (int i = 1; i <= kChunks; ++i)
        trusted_->AddRoute("/chunk/" + std::to_string(i),
                           RawResponse{200, {}, "chunk " + std::to_string(i)});
    const struct {
        const char* name;
        bool session;
        // Zero sets no limit, as the single connection expected for the whole session shows.
        int answersPerConnection;
        // Requests divided by answers per connection, rounded up: (21 + 4) / 5 = 5.
        std::size_t connections;
    } cases[] = {
        {"one request per handle", false, 0, kChunks},
        {"one session", true, 0, 1},
        {"a server that closes after every 5 answers", true, 5, (kChunks + 4) / 5},
        {"a server that closes after every answer", true, 1, kChunks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trusted_->SetAnswersPerConnection(c.answersPerConnection);
        trusted_->ClearRequests();
        {
            // Stays empty in the first row. The session is not passed to HttpGetString, which
            // picks it up by itself, so its lifetime alone decides whether connections are kept.
            std::optional<HttpSession> session;
            if (c.session)
                session.emplace();
            for (int i = 1; i <= kChunks; ++i) {
                const std::string n = std::to_string(i);
                EXPECT_EQ(HttpGetString(trusted_->BaseUrl() + "/chunk/" + n, true, true),
                          "chunk " + n);
            }
        }
        // Read after the braces have ended the session, so the log is complete.
        const auto requests = trusted_->Requests();
        // A request that meets a closed connection has to be sent again on a new one, and this
        // count shows that it reaches the server exactly once.
        ASSERT_EQ(requests.size(), std::size_t{kChunks}) << "a request was sent twice or lost";
        EXPECT_EQ(ConnectionsOf(requests).size(), c.connections);
        // The server's order: each connection carries a run of consecutive requests.
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_GE(requests[i].connection, requests[i - 1].connection);
        // The headers go out on every request of a kept handle, not only on its first.
        for (const auto& request : requests)
            EXPECT_EQ(request.headers.count("user-agent"), 1u) << request.target;
    }
    // SetUp does not reset this, and the server is shared, so the limit would otherwise carry over
    // into later tests.
    trusted_->SetAnswersPerConnection(0);

    // Nothing outlives its session: the next task starts on a connection of its own.
    trusted_->ClearRequests();
    // Two tasks of two requests each must use two connections: shared within a task, not between
    // tasks.
    for (int task = 0; task < 2; ++task) {
        const HttpSession session;
        HttpGetString(trusted_->BaseUrl() + "/chunk/1", true, true);
        HttpGetString(trusted_->BaseUrl() + "/chunk/2", true, true);
    }
    EXPECT_EQ(ConnectionsOf(trusted_->Requests()).size(), 2u);
}

TEST_F(HttpsTest, AConnectionIsNeverCarriedAcrossChangedSettings) {
    trusted_->AddRoute("/secure", RawResponse{200, {}, "secret"});
    const std::string url = trusted_->BaseUrl() + "/secure";
    // A single session spans the whole test, so a new connection below can only come from the
    // change of settings.
    const HttpSession session;
    EXPECT_EQ(HttpGetString(url, true, true), "secret");

    // Trust withdrawn: the connection verified under the old roots must not answer.
    Trust("");
    EXPECT_THROW(HttpGetString(url, true, true), Error);
    // Still the one request from before: the refused attempt must not have reached the server by
    // way of the open connection.
    EXPECT_EQ(trusted_->Requests().size(), 1u) << "a request went over the trusted connection";

    // The original trust returns, but the first connection is not taken up again; the checks at
    // the end expect a new one.
    Trust(trusted_->CaFile());
    EXPECT_EQ(HttpGetString(url, true, true), "secret");
    HttpSettings shorter = GetHttpSettings();
    // A change unrelated to trust also ends the reuse of the connection.
    shorter.requestTimeoutSec = 100;
    settings_.Http(shorter);
    EXPECT_EQ(HttpGetString(url, true, true), "secret");
    // Nothing has changed since the call before, so this one must share its connection.
    EXPECT_EQ(HttpGetString(url, true, true), "secret");

    const auto requests = trusted_->Requests();
    // Five fetches and four requests, because the one made without trust left none.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[1].connection, requests[0].connection);
    EXPECT_NE(requests[2].connection, requests[1].connection);
    EXPECT_EQ(requests[3].connection, requests[2].connection);
}

TEST_F(LimitTest, EveryRequestOfASessionKeepsItsOwnLimitsAndRules) {
    server_.AddRoute("/small", RawResponse{200, {}, "small"});
    server_.AddRoute("/large", RawResponse{200, {}, std::string(kLimit + 1, 'x')});
    server_.AddRoute(
        "/inflating",
        RawResponse{200, {{"Content-Encoding", "gzip"}}, replica::InflatingGzipBody(kLimit * 4)});
    // A redirect written as an ordinary route. Its Location has no host and is resolved against
    // the address of the request.
    server_.AddRoute("/moved", RawResponse{302, {{"Location", "/small"}}, ""});
    // All rows run in this one session, so a setting left over from one request would show in the
    // next.
    const HttpSession session;
    const struct {
        const char* name;
        std::string target;
        bool useTls;
        bool follow;
        // For a failing row an empty text means that the message is not compared.
        std::string expected; // the body, or the error text
        bool fails;
    } cases[] = {
        {"too large", "/large", false, true, TooLarge(Url("/large")), true},
        {"inflates past the limit", "/inflating", false, true, TooLarge(Url("/inflating")), true},
        {"missing page", "/none", false, true, "", true},
        {"redirect followed", "/moved", false, true, "small", false},
        {"redirect not followed", "/moved", false, false, "", false},
        {"TLS asked of plain http", "/small", true, true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const std::string body = HttpGetString(Url(c.target), c.useTls, c.follow);
            // Reached when the fetch returned normally, so a row that should fail is reported
            // here.
            EXPECT_FALSE(c.fails) << "no error";
            EXPECT_EQ(body, c.expected);
        } catch (const Error& e) {
            EXPECT_TRUE(c.fails) << e.what();
            // The rows with an exact text are the two over the limit; the others only have to
            // fail.
            if (!c.expected.empty()) {
                EXPECT_EQ(e.what(), c.expected);
            }
        }
        // The failure costs the task nothing: the next request of the session succeeds.
        EXPECT_EQ(HttpGetString(Url("/small"), false, true), "small");
    }
}

// A window message handled during a request may fetch a page itself.
class FetchingHost : public UiHost {
public:
    // The members are set before the host registers, so ProcessMessages never sees them half made.
    explicit FetchingHost(std::string url) : url_(std::move(url)) { SetUiHost(this); }
    ~FetchingHost() override { SetUiHost(nullptr); }
    FetchingHost(const FetchingHost&) = delete;
    FetchingHost& operator=(const FetchingHost&) = delete;

    // The inner fetch may call back into this method while it waits. fetching_ is set before that
    // call, or the nesting would not end, and it is not cleared again, so one host makes one fetch
    // in its life.
    void ProcessMessages() override {
        if (fetched.empty() && !fetching_) {
            fetching_ = true;
            fetched = HttpGetString(url_, false, true);
        }
    }

    // Holds the inner page for the test to read, and stays empty until that fetch has returned.
    std::string fetched;

private:
    std::string url_;
    bool fetching_ = false;
};

TEST_F(FetchTest, ARequestMadeWhileAnotherOfItsSessionRunsUsesAHandleOfItsOwn) {
    server_.AddRoute("/outer", RawResponse{200, {}, "outer"});
    server_.AddRoute("/inner", RawResponse{200, {}, "inner"});
    // Both pages are delayed, so the outer request is still waiting when the host starts the inner
    // one.
    server_.SetDelayMs(200);
    const HttpSession session;
    // Declared after the session and so destroyed before it: no message can start a fetch once the
    // session is gone.
    FetchingHost host(Url("/inner"));
    // The inner request runs from start to end inside this call. If both used one handle, the
    // inner one would disturb the transfer under way.
    EXPECT_EQ(HttpGetString(Url("/outer"), false, true), "outer");
    EXPECT_EQ(host.fetched, "inner");
    // The session's handle is free again afterwards.
    EXPECT_EQ(HttpGetString(Url("/outer"), false, true), "outer");
}

} // namespace
} // namespace belvora
