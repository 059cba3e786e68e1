// One HTTP(S) GET per call over HTTP/1.1, presented to the server as an ordinary desktop
// browser.
#include "scraping/http_fetch.h"

#include "scraping/http_connection.h"
#include "scraping/http_message.h"
#include "scraping/network_error.h"
#include "scraping/texts.h"
#include "support/ascii_case.h"
#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "support/posix_file.h"
#include "support/ui_port.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace belvora {

namespace {

constexpr const char* kBrowserHeaders =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Encoding: gzip, deflate, sdch\r\n"
    "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/47.0.2526.80 Safari/537.36\r\n";

// A redirect's own body is read past (so that its connection can carry the next request) only
// up to this much; beyond it the connection is closed instead.
constexpr std::uint64_t kMaxSkippedBody = 64 * 1024;
// A redirect limit below zero means "no limit" in the settings; loops still end here.
constexpr long kRedirectsWithoutLimit = 50;

std::mutex settingsMutex;
HttpSettings currentSettings;

thread_local HttpLimitsScope::Limits threadLimits;
thread_local bool stopWithHost = false;

HttpSettings SettingsSnapshot() {
    HttpSettings settings;
    {
        std::lock_guard lock(settingsMutex);
        settings = currentSettings;
    }
    if (threadLimits.requestTimeoutSec)
        settings.requestTimeoutSec = *threadLimits.requestTimeoutSec;
    if (threadLimits.maxBodyBytes)
        settings.maxBodyBytes = *threadLimits.maxBodyBytes;
    return settings;
}

// Thrown through the transfer's own calls, and turned into the request's error at its top.
struct Stopped {};
struct TooLarge {};
struct SkippedBodyTooLong {};

bool IsFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

struct HttpSession::State {
    // What the connection and the roots below were made under; nothing before the first request.
    std::optional<HttpSettings> settings;
    std::shared_ptr<TlsContext> tls;
    std::unique_ptr<HttpConnection> connection;
    bool inUse = false;
};

namespace {

thread_local HttpSession::State* currentSession = nullptr;

// What one request works with: the open session's roots and kept connection, or ones of its
// own that end with it.
class RequestResources {
public:
    explicit RequestResources(const HttpSettings& settings) : settings_(settings) {
        session_ = currentSession != nullptr && !currentSession->inUse ? currentSession : nullptr;
        if (session_ == nullptr)
            return;
        if (!session_->settings || !(*session_->settings == settings)) {
            // Connections made under other settings (other roots, other limits) are not carried
            // over.
            session_->connection.reset();
            session_->tls.reset();
            session_->settings = settings;
        }
        session_->inUse = true;
    }
    ~RequestResources() {
        if (session_ != nullptr)
            session_->inUse = false;
    }
    RequestResources(const RequestResources&) = delete;
    RequestResources& operator=(const RequestResources&) = delete;

    const TlsContext& Tls() {
        std::shared_ptr<TlsContext>& tls = session_ != nullptr ? session_->tls : ownTls_;
        if (!tls)
            tls = std::make_shared<TlsContext>(settings_.caFile);
        return *tls;
    }

    // The session's connection to url's server while it is still open; null otherwise.
    std::unique_ptr<HttpConnection> KeptConnection(const HttpUrl& url) {
        if (session_ == nullptr || !session_->connection)
            return nullptr;
        std::unique_ptr<HttpConnection> connection = std::move(session_->connection);
        if (!connection->Origin().SameOrigin(url) || !connection->StillOpen())
            return nullptr;
        return connection;
    }

    void Keep(std::unique_ptr<HttpConnection> connection) {
        if (session_ != nullptr)
            session_->connection = std::move(connection);
    }

private:
    HttpSettings settings_;
    HttpSession::State* session_ = nullptr;
    std::shared_ptr<TlsContext> ownTls_;
};

// Where a body goes: counted against the limits first.
class BodyTarget {
public:
    BodyTarget(std::int64_t limit, std::function<void(const char*, std::size_t)> write)
        : limit_(limit), write_(std::move(write)) {}

    void Put(const char* data, std::size_t size, std::int64_t announced) {
        if (!started_) {
            started_ = true;
            if (threadLimits.checkAnnouncedSize)
                threadLimits.checkAnnouncedSize(announced);
        }
        if (static_cast<std::int64_t>(size) > limit_ - received_)
            throw TooLarge();
        received_ += static_cast<std::int64_t>(size);
        write_(data, size);
    }

private:
    std::int64_t limit_;
    std::function<void(const char*, std::size_t)> write_;
    std::int64_t received_ = 0;
    bool started_ = false;
};

std::string RequestText(const HttpUrl& url) {
    return "GET " + url.target + " HTTP/1.1\r\nHost: " + url.Authority() + "\r\n" +
           kBrowserHeaders + "\r\n";
}

// Sends the request and reads the head of its answer. A kept connection that the server closed
// as the request went out costs one more try on a new connection; nothing was answered on it.
ResponseHead Exchange(const HttpUrl& url, RequestResources& resources, TransferClock& clock,
                      std::unique_ptr<HttpConnection>& connection,
                      std::optional<ResponseReader>& reader) {
    connection = resources.KeptConnection(url);
    for (;;) {
        const bool kept = connection != nullptr;
        if (!kept)
            connection = HttpConnection::Open(url, url.https ? &resources.Tls() : nullptr, clock);
        connection->UseClock(clock);
        reader.emplace(*connection);
        try {
            connection->Send(RequestText(url));
            return reader->ReadHead();
        } catch (const NetworkError& failure) {
            const NetworkErrorKind kind = failure.Kind();
            if (!kept || reader->BytesReceived() > 0 ||
                (kind != NetworkErrorKind::Send && kind != NetworkErrorKind::Receive &&
                 kind != NetworkErrorKind::GotNothing))
                throw;
            connection.reset();
        }
    }
}

// Reads a redirect's body past, so that its connection may carry the next request.
void SkipBody(const ResponseHead& head, ResponseReader& reader, RequestResources& resources,
              std::unique_ptr<HttpConnection> connection) {
    ResponseHead undecoded = head;
    undecoded.coding = ContentCoding::Identity;
    std::uint64_t skipped = 0;
    try {
        reader.ReadBody(undecoded, [&skipped](const char*, std::size_t size) {
            skipped += size;
            if (skipped > kMaxSkippedBody)
                throw SkippedBodyTooLong();
        });
    } catch (const SkippedBodyTooLong&) {
        return;
    } catch (const NetworkError&) {
        return; // the redirect itself has arrived; the next request goes over a new connection
    }
    if (reader.Reusable() && !reader.HasUnreadBytes())
        resources.Keep(std::move(connection));
}

void Perform(const std::string& url, bool useTls, bool followRedirects,
             const std::function<void(const char*, std::size_t)>& write) {
    const bool https = IsHttpsUrl(url);
    if (https && !useTls)
        throw Error(FormatText(texts::kFetchTlsRequired, {url}));
    if (!https && useTls)
        throw Error(FormatText(texts::kFetchTlsNotApplicable, {url}));

    const HttpSettings settings = SettingsSnapshot();
    const long maxRedirects =
        settings.maxRedirects < 0 ? kRedirectsWithoutLimit : settings.maxRedirects;
    try {
        RequestResources resources(settings);
        TransferClock clock({settings.connectTimeoutSec, settings.lowSpeedLimitBytes,
                             settings.lowSpeedTimeSec, settings.requestTimeoutSec},
                            [] {
                                ProcessMessages();
                                if (stopWithHost && CurrentUiHost()->StopRequested())
                                    throw Stopped();
                            });
        BodyTarget target(settings.maxBodyBytes, write);
        std::string address = url;
        for (long redirects = 0;; ++redirects) {
            const HttpUrl parsed = ParseHttpUrl(address);
            std::unique_ptr<HttpConnection> connection;
            std::optional<ResponseReader> reader;
            const ResponseHead head = Exchange(parsed, resources, clock, connection, reader);

            if (followRedirects && IsFollowedRedirect(head.status) && head.location) {
                const std::string next = ResolveLocation(parsed, *head.location);
                // A request begun over TLS never continues in the clear.
                if (https && !IsHttpsUrl(next))
                    throw Error(FormatText(texts::kFetchInsecureRedirect, {url, next}));
                if (redirects >= maxRedirects)
                    throw NetworkError(NetworkErrorKind::TooManyRedirects,
                                       "more than " + std::to_string(maxRedirects) + " redirects");
                SkipBody(head, *reader, resources, std::move(connection));
                address = next;
                continue;
            }
            if (head.status >= 400)
                throw Error(
                    FormatText(texts::kFetchHttpStatus, {url, std::to_string(head.status)}));
            // A length announced over the limit is refused before any of the body is read.
            if (head.contentLength && *head.contentLength > settings.maxBodyBytes)
                throw TooLarge();
            const std::int64_t announced = head.contentLength.value_or(-1);
            reader->ReadBody(head, [&](const char* data, std::size_t size) {
                target.Put(data, size, announced);
            });
            if (reader->Reusable() && !reader->HasUnreadBytes())
                resources.Keep(std::move(connection));
            return;
        }
    } catch (const NetworkError& failure) {
        throw Error(FormatText(texts::kFetchFailed, {url, NetworkErrorText(failure)}));
    } catch (const Stopped&) {
        throw Error(FormatText(texts::kFetchStopped, {url}));
    } catch (const ExtraRootsUnusable&) {
        throw Error(FormatText(texts::kFetchCaFileUnusable, {url, settings.caFile}));
    } catch (const TooLarge&) {
        throw Error(FormatText(texts::kFetchTooLarge,
                               {url, std::to_string(settings.maxBodyBytes),
                                threadLimits.maxBodyBytes && threadLimits.maxBodyLimit != nullptr
                                    ? threadLimits.maxBodyLimit
                                    : texts::kPageSizeLimit}));
    } catch (const WholeRequestTimedOut&) {
        throw Error(
            FormatText(texts::kFetchTimedOut, {url, std::to_string(settings.requestTimeoutSec)}));
    }
}

} // namespace

HttpSession::HttpSession() : state_(std::make_unique<State>()), previous_(currentSession) {
    currentSession = state_.get();
}

HttpSession::~HttpSession() {
    currentSession = previous_;
}

HttpLimitsScope::HttpLimitsScope(std::optional<long> requestTimeoutSec,
                                 std::optional<std::int64_t> maxBodyBytes, const char* maxBodyLimit,
                                 std::function<void(std::int64_t)> checkAnnouncedSize)
    : previous_(threadLimits) {
    if (checkAnnouncedSize)
        threadLimits.checkAnnouncedSize = std::move(checkAnnouncedSize);
    if (requestTimeoutSec)
        threadLimits.requestTimeoutSec = requestTimeoutSec;
    if (maxBodyBytes) {
        threadLimits.maxBodyBytes = maxBodyBytes;
        threadLimits.maxBodyLimit = maxBodyLimit;
    }
}

HttpLimitsScope::~HttpLimitsScope() {
    threadLimits = previous_;
}

HttpStopScope::HttpStopScope() : previous_(stopWithHost) {
    stopWithHost = true;
}

HttpStopScope::~HttpStopScope() {
    stopWithHost = previous_;
}

void SetHttpSettings(const HttpSettings& settings) {
    std::lock_guard lock(settingsMutex);
    currentSettings = settings;
}

HttpSettings GetHttpSettings() {
    std::lock_guard lock(settingsMutex);
    return currentSettings;
}

bool IsHttpsUrl(std::string_view url) {
    return StartsWithIgnoringAsciiCase(url, "https://");
}

std::string ExtractUrlPath(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(url.substr(0, slash + 1));
}

std::string HttpGetString(const std::string& url, bool useTls, bool handleRedirects) {
    std::string body;
    Perform(url, useTls, handleRedirects,
            [&body](const char* data, std::size_t size) { body.append(data, size); });
    return body;
}

void HttpGetFile(const std::string& url, const std::string& fileName, bool useTls) {
    // The body goes to a temporary file beside the target, which takes the target's place only
    // when the transfer is complete: a failed or cut-off download leaves the old file as it was.
    // The temporary file comes first, so that a file that cannot be written costs no request.
    std::optional<AtomicFile> file;
    try {
        std::error_code error;
        if (std::filesystem::is_directory(fileName, error))
            throw FileWriteError(fileName, ErrnoText(EISDIR));
        file.emplace(fileName);
    } catch (const FileWriteError& error) {
        throw Error(FormatText(texts::kFileOpenFailed, {fileName, error.Reason()}));
    }
    const int fd = file->Descriptor();
    Perform(url, useTls, true, [fd, &fileName](const char* data, std::size_t size) {
        if (const IoResult written = WriteFully(fd, data, size); written.error != 0)
            throw Error(FormatText(texts::kFileWriteFailed, {fileName, ErrnoText(written.error)}));
    });
    try {
        file->Commit();
    } catch (const FileWriteError& error) {
        throw Error(FormatText(texts::kFileWriteFailed, {fileName, error.Reason()}));
    }
}

} // namespace belvora
