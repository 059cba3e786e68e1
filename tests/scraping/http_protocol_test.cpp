// The HTTP/1.1 client against servers that answer with exactly the bytes a test gives: framings
// and codings the replica never sends, and answers no server should send.
#include "scraping/http_fetch.h"
#include "scraping/http_message.h"
#include "support/errors.h"

#include <arpa/inet.h>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace belvora {
namespace {

using namespace std::string_literals;

// Answers every connection on loopback with one script of bytes once the request's header has
// arrived, then closes it.
class ScriptedServer {
public:
    explicit ScriptedServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback socket");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string Url(const std::string& target = "/page") const {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            for (std::size_t sent = 0; sent < answer_.size();) {
                const ssize_t n =
                    ::send(client, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(client, SHUT_WR);
            // Drains until the client closes, so that the close is orderly and no reset
            // overtakes the answer.
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(client);
        }
    }

    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string Compressed(const std::string& data, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string WithBody(const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST(HttpProtocolTest, AnswersInEveryFramingAndCodingReadBack) {
    const std::string page = "<html>" + std::string(3000, 'x') + "</html>";
    const struct {
        const char* name;
        std::string answer;
        std::string body;
    } cases[] = {
        {"length", WithBody("", "ok"), "ok"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "ok"},
        {"HTTP/1.0 until the server closes", "HTTP/1.0 200 OK\r\n\r\n" + page, page},
        {"interim answers first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
             WithBody("", "ok"),
         "ok"},
        {"chunks with extensions and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;name=value\r\nabc\r\n"
         "A\r\n0123456789\r\n0\r\nX-Checksum: 1\r\n\r\n",
         "abc0123456789"},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nok\r\n0\r\n\r\n",
         "ok"},
        {"gzip", WithBody("Content-Encoding: gzip\r\n", Compressed(page, 15 + 16)), page},
        {"deflate in zlib's format",
         WithBody("Content-Encoding: deflate\r\n", Compressed(page, 15)), page},
        {"deflate without zlib's header",
         WithBody("Content-Encoding: deflate\r\n", Compressed(page, -15)), page},
        {"gzip in chunks of one byte",
         [&] {
             std::string answer = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n";
             for (const char c : Compressed(page, 15 + 16))
                 answer += "1\r\n"s + c + "\r\n";
             return answer + "0\r\n\r\n";
         }(),
         page},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptedServer server(c.answer);
        EXPECT_EQ(HttpGetString(server.Url(), false, true), c.body);
    }
}

TEST(HttpProtocolTest, MalformedAnswersFailWithTheirReason) {
    const std::string gzipped = Compressed(std::string(5000, 'y'), 15 + 16);
    const struct {
        const char* name;
        std::string answer;
        const char* reason;
    } cases[] = {
        {"nothing at all", "", "сервер закрыл соединение, ничего не ответив ("},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", "сервер прислал непонятный ответ ("},
        {"HTTP/2's preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
         "сервер прислал непонятный ответ ("},
        {"a status of letters", "HTTP/1.1 2OO OK\r\n\r\n", "сервер прислал непонятный ответ ("},
        {"the header cut short", "HTTP/1.1 200 OK\r\nContent-Len",
         "ответ сервера получен не полностью ("},
        {"the body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "ответ сервера получен не полностью ("},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc",
         "ответ сервера получен не полностью ("},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n",
         "ответ сервера получен не полностью ("},
        {"a chunk size of letters", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "сервер прислал непонятный ответ ("},
        {"a chunk size past 64 bits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n",
         "сервер прислал непонятный ответ ("},
        {"a chunk longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokay\r\n0\r\n\r\n",
         "сервер прислал непонятный ответ ("},
        {"a transfer coding other than chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc",
         "сервер прислал непонятный ответ ("},
        {"two different lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
         "сервер прислал непонятный ответ ("},
        {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc",
         "сервер прислал непонятный ответ ("},
        {"a folded header line", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  2\r\nContent-Length: 0\r\n\r\n",
         "сервер прислал непонятный ответ ("},
        {"a header line without end",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
         "сервер прислал непонятный ответ ("},
        {"a header without end",
         "HTTP/1.1 200 OK\r\n" +
             [] {
                 std::string lines;
                 for (int i = 0; i < 20000; ++i)
                     lines += "X-" + std::to_string(i) + ": value\r\n";
                 return lines;
             }() +
             "\r\n",
         "сервер прислал непонятный ответ ("},
        {"an unknown content coding", WithBody("Content-Encoding: br\r\n", "abc"),
         "ответ сервера сжат с ошибкой ("},
        {"gzip that is not", WithBody("Content-Encoding: gzip\r\n", "plain text"),
         "ответ сервера сжат с ошибкой ("},
        {"gzip cut short",
         WithBody("Content-Encoding: gzip\r\n", gzipped.substr(0, gzipped.size() / 2)),
         "ответ сервера сжат с ошибкой ("},
        {"a redirect to another protocol",
         "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/page\r\nContent-Length: 0\r\n\r\n",
         "протокол адреса не поддерживается ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptedServer server(c.answer);
        const std::string url = server.Url();
        EXPECT_THAT([&] { HttpGetString(url, false, true); },
                    ::testing::ThrowsMessage<Error>(
                        ::testing::StartsWith("Ошибка загрузки \"" + url + "\": " + c.reason)));
    }
}

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(HttpUrlTest, AddressesAreTakenApartOrRefused) {
    const struct {
        const char* url;
        const char* written; // the address as the request makes it; empty: refused
        const char* target;
    } cases[] = {
        {"http://example.test", "http://example.test/", "/"},
        {"HTTPS://Example.Test:443/a/b?c=d#frag", "https://Example.Test/a/b?c=d", "/a/b?c=d"},
        {"http://example.test:8080?q", "http://example.test:8080/?q", "/?q"},
        {"https://[::1]:8443/x", "https://[::1]:8443/x", "/x"},
        {"http://127.0.0.1/a b/\xd0\x96\r\nX: y", "http://127.0.0.1/a%20b/%D0%96%0D%0AX:%20y",
         "/a%20b/%D0%96%0D%0AX:%20y"},
        {"http://user:secret@example.test/", "", ""},
        {"http://exa mple.test/", "", ""},
        {"http://example.test\r\nHost: other/", "", ""},
        {"http://example.test:0/", "", ""},
        {"http://example.test:65536/", "", ""},
        {"http://example.test:8x/", "", ""},
        {"http://[::1/", "", ""},
        {"http:///path", "", ""},
        {"example.test/page", "", ""},
        {"ftp://example.test/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        if (*c.written == '\0') {
            EXPECT_THROW(ParseHttpUrl(c.url), NetworkError);
            continue;
        }
        const HttpUrl url = ParseHttpUrl(c.url);
        EXPECT_EQ(url.ToString(), c.written);
        EXPECT_EQ(url.target, c.target);
    }
}

TEST(HttpUrlTest, RedirectTargetsResolveAgainstTheAnsweringAddress) {
    const HttpUrl base = ParseHttpUrl("https://host.test:8443/archive/draws?page=2");
    const struct {
        const char* location;
        const char* resolved;
    } cases[] = {
        {"https://other.test/x", "https://other.test/x"},
        {"http://other.test/x", "http://other.test/x"},
        {"//cdn.test/x", "https://cdn.test/x"},
        {"/top?a=1", "https://host.test:8443/top?a=1"},
        {"next", "https://host.test:8443/archive/next"},
        {"../up/./here", "https://host.test:8443/up/here"},
        {"../../../../root", "https://host.test:8443/root"},
        {"sub/..", "https://host.test:8443/archive/"},
        {"?page=3", "https://host.test:8443/archive/draws?page=3"},
        {"  /spaced  ", "https://host.test:8443/spaced"},
        {"/with#fragment", "https://host.test:8443/with"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveLocation(base, c.location), c.resolved) << c.location;
}

} // namespace
} // namespace belvora
