// The replica's HTTP(S) server: loopback sockets, a thread per connection, routing to pages.
#include "archive_replica.h"

#include "game_catalogue.h"
#include "http_message.h"
#include "page_builder.h"
#include "tls_identity.h"
#include "update_set.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace belvora::replica {
namespace {

// Bounds the bytes Serve gathers while looking for the end of a request head. The limit is tested
// between reads of up to 16 KiB, so the buffer can run past it by one read before the request is
// answered with 431.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
constexpr int kSocketTimeoutSeconds = 30;
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Filled by Decide and consumed by Respond. It is built by brace initialisation in field order, so
// a new field belongs at the end or every such list must be changed.
struct Answer {
    int status = 200;
    HeaderList headers;
    std::string body;
    bool encodable = true; // false: the body goes out exactly as it stands
    int trickleMs = 0;
};

// Takes the reason from errno, so a caller that cleans up first must save errno before close or
// unlink and put it back.
[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(),
                            std::string("archive replica: ") + what);
}

const GameSpec& GameOrThrow(std::string_view code) {
    const GameSpec* game = FindGame(code);
    if (game == nullptr) {
        throw std::invalid_argument("archive replica: unknown game code \"" + std::string(code) +
                                    "\"");
    }
    return *game;
}

// Works by pointer distance, so game must refer to an element of AllGames() itself; a copy of a
// GameSpec would give a meaningless index.
std::size_t GameIndex(const GameSpec& game) {
    return static_cast<std::size_t>(&game - AllGames().data());
}

// A draw number as the site's addresses write it: decimal digits, leading zeros allowed.
std::optional<int> ParseDrawNumber(std::string_view text) {
    // Ten digits are enough for the largest int, 2147483647. An empty text is refused here too,
    // which is how a missing query parameter ends up as a bad request in ArchiveAnswer.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "12a" is caught by the end
    // check, and a value too large for int by the error. It does accept a minus sign, hence the
    // separate test. "0007269" gives 7269.
    if (error != std::errc{} || end != text.data() + text.size() || text.front() == '-') {
        return std::nullopt;
    }
    return value;
}

// Value of the first parameter called name, in any position of the query.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
    // Each pass cuts one pair off the front. For "mode=draw&firstDraw=5" and the name firstDraw,
    // the first pass leaves "firstDraw=5" and the second returns "5". Values come back undecoded,
    // as views into the caller's text.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            // A name without "=" counts as present with an empty value, unlike a name that is
            // absent.
            return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        }
    }
    return std::nullopt;
}

// Reads and writes one accepted connection, through TLS or not.
class Stream {
public:
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    // Returns the number of bytes read, or zero or less when the peer has closed, the socket
    // timeout has passed or the read failed. Serve treats these cases alike.
    long Read(char* buffer, std::size_t size) {
        if (ssl_ != nullptr) {
            return SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        }
        for (;;) {
            const ssize_t n = recv(fd_, buffer, size, 0);
            if (n >= 0 || errno != EINTR) {
                return static_cast<long>(n);
            }
        }
    }

    // Loops because one call may take only part of the data. After false, some of the data may
    // already have gone out, so the connection cannot be used for another answer.
    bool WriteAll(std::string_view data) {
        while (!data.empty()) {
            // SSL_write takes its length as an int, so the data is handed over in pieces of at
            // most 1 MiB.
            const std::size_t piece = std::min<std::size_t>(data.size(), 1 << 20);
            long written = 0;
            if (ssl_ != nullptr) {
                written = SSL_write(ssl_, data.data(), static_cast<int>(piece));
            } else {
                written = static_cast<long>(send(fd_, data.data(), piece, MSG_NOSIGNAL));
                if (written < 0 && errno == EINTR) {
                    continue;
                }
            }
            if (written <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
};

// The serving thread keeps a reference to this object, so it lives on the heap and is destroyed
// only after the thread is joined. The descriptor is closed after that join as well, so Stop
// cannot shut down a number the system has already given to another socket.
struct Connection {
    int fd = -1;
    long long number = 0; // in the order of acceptance
    std::thread thread;
    std::atomic<bool> finished{false};
};

} // namespace

// Two locks divide the state: mutex covers the switches, counters and records, connectionsMutex
// only the list of connections. They are never held together, so they need no order between them.
struct ArchiveReplica::Impl {
    explicit Impl(ReplicaOptions opts) : options(std::move(opts)) {
        // Filled in the order of AllGames(), which is what lets GameIndex address this vector.
        for (const GameSpec& game : AllGames()) {
            lastDraws.push_back(game.defaultLastDraw);
        }
    }

    // Fixed at construction: https, certificateHost, seed. The switches live in options too and
    // are guarded by mutex like the rest of the state below.
    ReplicaOptions options;

    mutable std::mutex mutex;
    // Notified only by Stop, to cut short the waits in WaitDelay.
    std::condition_variable wake;
    bool stopping = false;
    std::vector<int> lastDraws; // by game index
    std::map<std::pair<std::size_t, int>, QuirkMask> quirks;
    std::map<std::pair<std::size_t, int>, std::string> shownDates;
    int delayMs = 0;
    int failNextCount = 0;
    int failNextStatus = 500;
    // The keys are absolute request numbers, and an entry is removed when its request arrives.
    std::map<long long, int> failAt; // request ordinal -> status
    long long requestCount = 0;
    int redirectHops = 0;
    std::string redirectBase;
    std::map<std::string, int> redirectsGiven; // target -> hops already answered in its chain
    std::map<std::string, RawResponse> routes;
    std::unique_ptr<UpdateSet> updateSet;
    std::vector<RecordedRequest> requests;
    long long connectionCount = 0;
    int answersPerConnection = 0;

    std::unique_ptr<TlsIdentity> tls;
    std::string caFile;
    int listenFd = -1;
    int wakeFd = -1;
    // Atomic rather than guarded by mutex, because Decide calls BaseUrl while it already holds
    // that mutex, and locking it twice would deadlock.
    std::atomic<std::uint16_t> port{0};
    // Read and written without a lock, so Start and Stop must not be called from several threads
    // at once.
    bool running = false;
    std::thread acceptThread;
    std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;

    std::string BaseUrl() const {
        return (options.https ? "https://127.0.0.1:" : "http://127.0.0.1:") +
               std::to_string(port.load());
    }

    QuirkMask QuirksOf(std::size_t gameIndex, int number) const {
        const auto it = quirks.find({gameIndex, number});
        return it == quirks.end() ? 0 : it->second;
    }

    // The draw is generated anew from the seed for each call, and the quirks and the replaced date
    // are laid over that copy. Both maps are read here, so the caller holds mutex.
    ShownDraw Shown(const GameSpec& game, int number) const {
        ShownDraw shown{GenerateDraw(game, options.seed, number),
                        QuirksOf(GameIndex(game), number)};
        if (const auto it = shownDates.find({GameIndex(game), number}); it != shownDates.end()) {
            shown.draw.date = it->second;
        }
        return shown;
    }

    // Reads switches that can change while the server runs, so the caller holds mutex. The same
    // goes for StatusAnswer, which calls this.
    PageStyle Style() const { return PageStyle{options.upperCaseTags, options.nbspInNumbers}; }

    Answer StatusAnswer(int status) const {
        return Answer{status,
                      {{"Content-Type", std::string(kHtmlType)}},
                      BuildStatusPage(status, ReasonPhrase(status), Style())};
    }

    Answer PageAnswer(std::string page) const {
        return Answer{200, {{"Content-Type", std::string(kHtmlType)}}, std::move(page)};
    }

    // Caller holds mutex.
    Answer ArchiveAnswer(std::string_view target) const {
        const std::size_t question = target.find('?');
        const std::string_view path = target.substr(0, question);
        const std::string_view query =
            question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

        for (const GameSpec& game : AllGames()) {
            const int lastDraw = lastDraws[GameIndex(game)];
            for (const ArchiveSpec& archive : game.archives) {
                // The draws on show are those inside the archive's own range, the game's range and
                // the current last draw. An archive for 100 to 200 of a game now at draw 150 shows
                // 100 to 150.
                const int low = std::max(archive.fromDraw, game.firstDraw);
                const int high = std::min(archive.toDraw, lastDraw);
                if (path == archive.path) {
                    const auto mode = QueryValue(query, "mode");
                    const auto first = ParseDrawNumber(QueryValue(query, "firstDraw").value_or(""));
                    const auto last = ParseDrawNumber(QueryValue(query, "lastDraw").value_or(""));
                    if (mode != "draw" || !first || !last) {
                        return StatusAnswer(400);
                    }
                    const DrawSource source = [&](int number) {
                        return Shown(game, number);
                    };
                    // A list request is trimmed to the range rather than refused: with 100 to 150
                    // on show, a request for 90 to 170 lists 100 to 150. A request for 300 to 400
                    // passes 300 and 150, a lower bound above the upper one. The source is called
                    // while the page is built, still under the caller's lock.
                    return PageAnswer(BuildListPage(game, archive, std::max(*first, low),
                                                    std::min(*last, high), source, Style()));
                }
                // At least one character must follow the slash. Testing for the slash itself keeps
                // "/ab/5" from being taken for a draw page of an archive at "/a".
                if (path.size() > archive.path.size() + 1 && path.starts_with(archive.path) &&
                    path[archive.path.size()] == '/') {
                    const auto number = ParseDrawNumber(path.substr(archive.path.size() + 1));
                    // Unlike the list, a single draw outside the range has nothing to trim to and
                    // is answered with 404.
                    if (!number || *number < low || *number > high) {
                        return StatusAnswer(404);
                    }
                    return PageAnswer(BuildDrawPage(game, archive, Shown(game, *number), Style()));
                }
            }
        }
        return StatusAnswer(404);
    }

    // Records the request and decides the answer; the delay comes back in delay.
    Answer Decide(const HttpRequest& request, long long connection, int& delay) {
        // One lock covers the whole decision, so the record, the request number and the counters
        // agree even when several connections ask at once. The order of the steps below is the
        // order of precedence: failures, redirects, routes, update set, method check, archive
        // pages.
        std::lock_guard lock(mutex);
        // Recorded before anything is decided, so requests that are failed or redirected also
        // appear in Requests.
        requests.push_back(
            RecordedRequest{request.target, request.headers, request.method, connection});
        if (options.logRequests) {
            std::fprintf(stderr, "connection %lld: %s %s\n", connection, request.method.c_str(),
                         request.target.c_str());
        }
        const long long ordinal = ++requestCount;
        // Only copied here; Serve does the waiting after the lock is released, so a delayed answer
        // does not hold up other connections.
        delay = delayMs;

        int failure = 0;
        if (failNextCount > 0) {
            --failNextCount;
            failure = failNextStatus;
        }
        // A request that both switches select uses up both, and FailNextRequests decides the
        // status. After FailNextRequests(2, 503) and FailRequestNumber(2, 404), the second request
        // gets 503 and the 404 is never sent.
        if (const auto it = failAt.find(ordinal); it != failAt.end()) {
            failure = failure != 0 ? failure : it->second;
            failAt.erase(it);
        }
        // Returning here means that a failed request does not count as a hop in the redirect chain
        // below.
        if (failure != 0) {
            return StatusAnswer(failure);
        }

        if (redirectHops > 0) {
            std::string location;
            // With hops at 2 and no base, the first two requests for a target get a 302. The third
            // finds its count at 2, drops the entry and goes on to the page, so a fourth request
            // starts a new chain.
            if (!redirectBase.empty()) {
                location = redirectBase + request.target;
            } else if (int& given = redirectsGiven[request.target]; given < redirectHops) {
                ++given;
                location = BaseUrl() + request.target;
            } else {
                redirectsGiven.erase(request.target);
            }
            if (!location.empty()) {
                Answer answer = StatusAnswer(302);
                answer.headers.emplace_back("Location", std::move(location));
                return answer;
            }
        }

        // The lookup compares path and query as one string, so a different order of parameters
        // does not match. It stands before the method check, so a route answers any method.
        if (const auto it = routes.find(request.target); it != routes.end()) {
            Answer answer{it->second.status, it->second.headers, it->second.body, true,
                          it->second.trickleMs};
            for (const auto& [name, value] : answer.headers) {
                if (EqualsIgnoringCase(name, "Content-Encoding") ||
                    EqualsIgnoringCase(name, "Content-Length")) {
                    // Encoding the body would contradict a length or an encoding the route has set
                    // itself. The flag also makes KeepsConnection close the connection after this
                    // answer.
                    answer.encodable = false;
                }
            }
            return answer;
        }
        if (updateSet != nullptr) {
            if (auto body = updateSet->Answer(request.target))
                return Answer{200, {{"Content-Type", "application/octet-stream"}}, *body, false};
        }

        if (request.method != "GET" && request.method != "HEAD") {
            Answer answer = StatusAnswer(405);
            answer.headers.emplace_back("Allow", "GET, HEAD");
            return answer;
        }
        return ArchiveAnswer(request.target);
    }

    // False when the server is stopping.
    bool WaitDelay(int ms) {
        std::unique_lock lock(mutex);
        if (ms > 0) {
            // The wait releases mutex, so other requests go on being decided. The predicate
            // ignores spurious wakeups and ends the wait early when Stop sets stopping. With ms at
            // 0 the method only reports whether the server is stopping.
            wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
        }
        return !stopping;
    }

    // False when the connection cannot carry another answer.
    bool Respond(Stream& stream, const std::string& method, Answer answer) {
        // The encoding is read when the answer is sent, after the delay, so a change made during
        // the delay still applies.
        BodyEncoding encoding = BodyEncoding::Identity;
        {
            std::lock_guard lock(mutex);
            encoding = options.encoding;
        }
        // Must come before the head is built, because the size passed to ResponseHead is that of
        // the encoded body.
        if (answer.encodable && encoding != BodyEncoding::Identity) {
            answer.body = EncodeBody(answer.body, encoding);
            answer.headers.emplace_back("Content-Encoding", std::string(EncodingToken(encoding)));
        }
        std::string message = ResponseHead(answer.status, answer.headers, answer.body.size());
        if (answer.trickleMs > 0) {
            // The head goes out on its own, before the first pause. A trickled answer ends the
            // connection in each case, so false is returned even when all of it was sent.
            if (!stream.WriteAll(message) || method == "HEAD") {
                return false;
            }
            for (const char byte : answer.body) {
                // The pause comes before each byte, so 100 bytes at 50 ms take about five seconds.
                // Going through WaitDelay lets Stop interrupt the trickle between bytes.
                if (!WaitDelay(answer.trickleMs) || !stream.WriteAll(std::string_view(&byte, 1))) {
                    return false;
                }
            }
            return false;
        }
        // An answer to HEAD has the same head as one to GET, including the size of the body that
        // is left out.
        if (method != "HEAD") {
            // One buffer, so that head and body leave in the same segments.
            message += answer.body;
        }
        return stream.WriteAll(message);
    }

    // Whether the connection stays open after this answer: not when the client asks to close,
    // sends a body, or the answer is canned (its length may be wrong on purpose) or trickles.
    bool KeepsConnection(const HttpRequest& request, const Answer& answer) const {
        // Request header names are looked up in lower case, and an absent header reads as empty.
        const auto header = [&](const char* name) {
            const auto it = request.headers.find(name);
            return it == request.headers.end() ? std::string_view{} : std::string_view(it->second);
        };
        // Serve never reads a request body, so its bytes would be taken for the head of the next
        // request; closing the connection prevents that.
        if (EqualsIgnoringCase(header("connection"), "close") ||
            !header("content-length").empty() || !header("transfer-encoding").empty() ||
            !answer.encodable || answer.trickleMs > 0) {
            return false;
        }
        // An answer that brings its own Connection header keeps it as the only one, since Serve
        // adds "keep-alive" only when this returns true.
        return std::none_of(answer.headers.begin(), answer.headers.end(), [](const auto& field) {
            return EqualsIgnoringCase(field.first, "Connection");
        });
    }

    // Past the answers allowed per connection the server closes it, though it announced none.
    bool AnswersUsedUp(int answered) const {
        std::lock_guard lock(mutex);
        return answersPerConnection > 0 && answered >= answersPerConnection;
    }

    // Runs on the connection's own thread, from the handshake to the last answer. It leaves fd
    // open on each way out, because ReapFinished or Stop closes it after joining the thread.
    void Serve(Connection& connection) {
        const int fd = connection.fd;
        SSL* ssl = nullptr;
        // The handshake takes place here rather than in the accept loop, so a slow client holds up
        // only itself. tls is set before the accept thread starts and not replaced afterwards, so
        // it is read without a lock.
        if (tls) {
            ssl = SSL_new(tls->Context());
            if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                return;
            }
        }
        Stream stream(fd, ssl);

        // Requests follow one another on the connection; bytes of the next one that came with
        // the previous one stay in data.
        std::string data;
        char buffer[16 * 1024];
        int answered = 0;
        for (;;) {
            std::size_t headEnd = std::string::npos;
            // Looks at the bytes already held before reading more. If a client sends two requests
            // together, the second is found here without a read, which might otherwise wait for
            // data that never comes.
            while ((headEnd = FindHeadEnd(data)) == std::string::npos &&
                   data.size() <= kMaxRequestHead) {
                const long n = stream.Read(buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                data.append(buffer, static_cast<std::size_t>(n));
            }
            if (headEnd == std::string::npos && data.size() <= kMaxRequestHead) {
                break; // the client closed or went quiet
            }

            std::optional<HttpRequest> request;
            // A head that is complete but longer than the limit is not parsed and falls into the
            // refusal below.
            if (headEnd != std::string::npos && headEnd <= kMaxRequestHead) {
                request = ParseRequestHead(std::string_view(data).substr(0, headEnd));
            }
            if (!request) {
                Answer answer;
                {
                    std::lock_guard lock(mutex);
                    answer = StatusAnswer(data.size() > kMaxRequestHead ? 431 : 400);
                }
                // The method is unknown when the head could not be parsed; passing GET makes
                // Respond send the body of the status page.
                Respond(stream, "GET", std::move(answer));
                break;
            }
            data.erase(0, headEnd);

            int delay = 0;
            Answer answer = Decide(*request, connection.number, delay);
            // Decided before the header below is added, since KeepsConnection refuses an answer
            // that already has a Connection header, and before the answer is moved into Respond.
            const bool keep = KeepsConnection(*request, answer);
            if (keep) {
                answer.headers.emplace_back("Connection", "keep-alive");
            }
            // Evaluated from left to right: nothing is sent once the server is stopping, and
            // answered grows only for answers sent in full on a connection that stays open. With a
            // limit of 2, the second such answer ends the loop.
            if (!WaitDelay(delay) || !Respond(stream, request->method, std::move(answer)) ||
                !keep || AnswersUsedUp(++answered)) {
                break;
            }
        }

        // The TLS closing message has to be written before the sending side of the socket is shut
        // down below.
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
        }
        // Read what the client still sends until it closes, so that closing does not reset the
        // connection under an answer that has not been read yet.
        shutdown(fd, SHUT_WR);
        timeval shortWait{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
        // Bounded so that a client that keeps sending cannot hold the thread for good: at most 64
        // reads of 16 KiB, 1 MiB in all, each waiting no longer than a second.
        for (int i = 0; i < 64 && recv(fd, buffer, sizeof buffer, 0) > 0; ++i) {
        }
        SSL_free(ssl);
    }

    void ReapFinished() {
        std::lock_guard lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            // The flag is the last thing a connection thread sets, so the join hardly waits.
            // Connections still being served are passed over.
            if ((*it)->finished.load()) {
                (*it)->thread.join();
                close((*it)->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void AcceptLoop() {
        // A client that hangs up before its answer is written must not kill the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Threads inherit the signal mask of the thread that creates them, so this also covers the
        // connection threads. SSL_write needs it, as it has no counterpart to the MSG_NOSIGNAL
        // used for plain sends.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Tested before the listening socket, so a stop wins over clients still waiting to be
            // accepted.
            if (fds[1].revents != 0) {
                return;
            }
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // The waiting client stays in the queue when descriptors or memory run out, so
                // poll would return at once and the loop would spin. Reaping may free descriptors,
                // and the short sleep limits the retries.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    ReapFinished();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                continue;
            }
            ReapFinished();
            const int one = 1;
            // Without this the system may hold back small writes to join them, which would blur
            // the timing of trickled bytes.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Also sets how long a kept connection may stay idle: after 30 seconds without data
            // the read fails and Serve closes it.
            timeval timeout{kSocketTimeoutSeconds, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            {
                std::lock_guard lock(mutex);
                connection->number = ++connectionCount;
            }
            Connection& ref = *connection;
            std::lock_guard lock(connectionsMutex);
            try {
                ref.thread = std::thread([this, &ref] {
                    try {
                        Serve(ref);
                    } catch (...) {
                        // One failed answer must not take the server down.
                    }
                    // Stands outside the try block, so a connection that ended with an exception
                    // is reaped like the others.
                    ref.finished = true;
                });
            } catch (const std::system_error&) {
                close(fd);
                continue;
            }
            connections.push_back(std::move(connection));
        }
    }

    void WriteCaFile() {
        const char* dir = std::getenv("TMPDIR");
        std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                           "/belvora-replica-ca-XXXXXX.pem";
        // Replaces the XXXXXX in path with a unique name; 4 is the length of the ".pem" that
        // follows them.
        const int fd = mkstemps(path.data(), 4);
        if (fd < 0) {
            ThrowSystemError("creating the CA file");
        }
        std::string_view pem = tls->CaPem();
        while (!pem.empty()) {
            const ssize_t n = write(fd, pem.data(), pem.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const int saved = errno;
                close(fd);
                unlink(path.c_str());
                errno = saved;
                ThrowSystemError("writing the CA file");
            }
            pem.remove_prefix(static_cast<std::size_t>(n));
        }
        close(fd);
        // Set only after the whole certificate is written, so CaFile never names a partial file. A
        // failed write removes its file above.
        caFile = path;
    }

    void Start(std::uint16_t wantedPort) {
        if (running) {
            throw std::logic_error("archive replica: already started");
        }
        // Skipped on a restart, so a client that loaded the CA file after the first Start can go
        // on using it.
        if (options.https && !tls) {
            tls = std::make_unique<TlsIdentity>(options.certificateHost);
            WriteCaFile();
        }

        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ThrowSystemError("socket");
        }
        const int one = 1;
        // Allows a restart on the same port while connections of the previous run still linger in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(wantedPort);
        socklen_t length = sizeof address;
        // With wantedPort at 0 the system picks a free port during bind, and getsockname then
        // overwrites address with the one chosen, which is published in port below.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, SOMAXCONN) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            ThrowSystemError("binding 127.0.0.1");
        }
        const int event = eventfd(0, EFD_CLOEXEC);
        if (event < 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            ThrowSystemError("eventfd");
        }
        // The descriptors are stored only after every call above has succeeded, so a failed setup
        // leaves the members as they were and Start can be tried again.
        listenFd = fd;
        wakeFd = event;
        port = ntohs(address.sin_port);
        {
            std::lock_guard lock(mutex);
            // Cleared before the accept thread starts; left over from an earlier Stop, it would
            // make WaitDelay refuse each answer.
            stopping = false;
        }
        acceptThread = std::thread([this] { AcceptLoop(); });
        running = true;
    }

    // The order matters: waiting answers are released first, then the accept loop ends, and only
    // then are the connections taken down, when no new one can join the list. Calling it on a
    // stopped replica does nothing.
    void Stop() {
        if (!running) {
            return;
        }
        {
            std::lock_guard lock(mutex);
            // Set under the mutex so that a thread in WaitDelay cannot test the flag, miss the
            // notification and then sleep for its full delay.
            stopping = true;
        }
        wake.notify_all();
        const std::uint64_t one = 1;
        // Makes the eventfd readable, which ends the poll in AcceptLoop even though it has no
        // timeout.
        [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
        acceptThread.join();

        std::list<std::unique_ptr<Connection>> left;
        {
            std::lock_guard lock(connectionsMutex);
            left.swap(connections);
        }
        for (const auto& connection : left) {
            // Shutting down wakes a thread blocked in a read or write while its descriptor stays
            // valid. All connections are shut down before the first join, so they wind up side by
            // side rather than one after another.
            shutdown(connection->fd, SHUT_RDWR);
        }
        for (const auto& connection : left) {
            connection->thread.join();
            close(connection->fd);
        }
        close(listenFd);
        close(wakeFd);
        listenFd = -1;
        wakeFd = -1;
        running = false;
    }
};

ArchiveReplica::ArchiveReplica(ReplicaOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

ArchiveReplica::~ArchiveReplica() {
    // The threads have to end before the members they use are destroyed.
    Stop();
    if (!impl_->caFile.empty()) {
        unlink(impl_->caFile.c_str());
    }
}

void ArchiveReplica::Start(std::uint16_t port) {
    impl_->Start(port);
}
void ArchiveReplica::Stop() {
    impl_->Stop();
}
std::uint16_t ArchiveReplica::Port() const {
    return impl_->port.load();
}
std::string ArchiveReplica::BaseUrl() const {
    return impl_->BaseUrl();
}
std::string ArchiveReplica::CaFile() const {
    return impl_->caFile;
}

void ArchiveReplica::SetLastDraw(std::string_view gameCode, int lastDraw) {
    // The game is looked up before the lock is taken; an unknown code throws without touching any
    // state.
    const std::size_t index = GameIndex(GameOrThrow(gameCode));
    std::lock_guard lock(impl_->mutex);
    impl_->lastDraws[index] = lastDraw;
}

int ArchiveReplica::FirstDraw(std::string_view gameCode) const {
    return GameOrThrow(gameCode).firstDraw;
}

int ArchiveReplica::LastDraw(std::string_view gameCode) const {
    const std::size_t index = GameIndex(GameOrThrow(gameCode));
    std::lock_guard lock(impl_->mutex);
    return impl_->lastDraws[index];
}

std::vector<ReplicaDraw> ArchiveReplica::Draws(std::string_view gameCode) const {
    const GameSpec& game = GameOrThrow(gameCode);
    // LastDraw takes the mutex itself, so this method must not hold it here.
    const int last = LastDraw(gameCode);
    std::vector<ReplicaDraw> draws;
    if (last >= game.firstDraw) {
        draws.reserve(static_cast<std::size_t>(last - game.firstDraw + 1));
    }
    // Counts in long long because the last draw can be set to the largest int, where an int
    // counter would overflow on its final step. A last draw below the first gives an empty list.
    for (long long number = game.firstDraw; number <= last; ++number) {
        draws.push_back(GenerateDraw(game, impl_->options.seed, static_cast<int>(number)));
    }
    return draws;
}

void ArchiveReplica::SetQuirk(std::string_view gameCode, int drawNumber, DrawQuirk quirk) {
    const std::size_t index = GameIndex(GameOrThrow(gameCode));
    std::lock_guard lock(impl_->mutex);
    // Quirks add up: a new key starts at 0 and each call sets one more bit, so NoListNumbers and
    // NoOwnPage can be combined on one draw.
    impl_->quirks[{index, drawNumber}] |= QuirkBit(quirk);
}

void ArchiveReplica::SetShownDate(std::string_view gameCode, int drawNumber, std::string date) {
    const std::size_t index = GameIndex(GameOrThrow(gameCode));
    std::lock_guard lock(impl_->mutex);
    impl_->shownDates[{index, drawNumber}] = std::move(date);
}

void ArchiveReplica::SetEncoding(BodyEncoding encoding) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.encoding = encoding;
}

void ArchiveReplica::SetUpperCaseTags(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.upperCaseTags = on;
}

void ArchiveReplica::SetNbspInNumbers(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.nbspInNumbers = on;
}

void ArchiveReplica::SetDelayMs(int delayMs) {
    std::lock_guard lock(impl_->mutex);
    // A negative delay counts as none. Requests already decided keep the delay they were given.
    impl_->delayMs = std::max(delayMs, 0);
}

void ArchiveReplica::FailNextRequests(int count, int status) {
    std::lock_guard lock(impl_->mutex);
    // Replaces what is left of an earlier call rather than adding to it; a count of 0 cancels it.
    impl_->failNextCount = std::max(count, 0);
    impl_->failNextStatus = status;
}

void ArchiveReplica::FailRequestNumber(int n, int status) {
    if (n < 1) {
        throw std::invalid_argument("archive replica: request numbers start at 1");
    }
    std::lock_guard lock(impl_->mutex);
    // Turns the relative number into an absolute one: after 10 requests, n = 1 marks request 11,
    // the very next. A second call for the same request replaces its status.
    impl_->failAt[impl_->requestCount + n] = status;
}

void ArchiveReplica::SetRedirects(int hops, std::string redirectBase) {
    std::lock_guard lock(impl_->mutex);
    impl_->redirectHops = std::max(hops, 0);
    impl_->redirectBase = std::move(redirectBase);
    // Chains that were under way start again from zero under the new setting.
    impl_->redirectsGiven.clear();
}

void ArchiveReplica::AddRoute(std::string target, RawResponse response) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.insert_or_assign(std::move(target), std::move(response));
}

void ArchiveReplica::SetAnswersPerConnection(int answers) {
    std::lock_guard lock(impl_->mutex);
    impl_->answersPerConnection = std::max(answers, 0);
}

long long ArchiveReplica::ConnectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connectionCount;
}

UpdateSet& ArchiveReplica::ServeUpdateSet(std::filesystem::path folder) {
    std::lock_guard lock(impl_->mutex);
    // Destroys the previous set, so a reference returned by an earlier call must no longer be
    // used.
    impl_->updateSet = std::make_unique<UpdateSet>(std::move(folder));
    return *impl_->updateSet;
}

std::vector<RecordedRequest> ArchiveReplica::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void ArchiveReplica::ClearRequests() {
    std::lock_guard lock(impl_->mutex);
    // Clears only the records. The running request number goes on, so failures already scheduled
    // by FailRequestNumber still hit the intended requests.
    impl_->requests.clear();
}

} // namespace belvora::replica
