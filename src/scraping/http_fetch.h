// One HTTP(S) GET per call, presented to the server as an ordinary desktop browser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace belvora {

// Process-wide settings of the fetching operations, set once at start from the installation
// settings (tests point them at the replica's certificate authority).
struct HttpSettings {
    std::string caFile;          // extra trusted roots (PEM), besides the system's; may be empty
    long connectTimeoutSec = 30; // a server that does not answer the connection
    long lowSpeedLimitBytes = 1; // a transfer slower than this ...
    long lowSpeedTimeSec = 60;   // ... for this long is abandoned
    long maxRedirects = 10;
    // A request that has not ended after this long is abandoned, however steadily it trickles.
    long requestTimeoutSec = 300;
    // Decoded body bytes beyond this end the request: a small compressed answer may inflate
    // without limit.
    std::int64_t maxBodyBytes = std::int64_t{64} << 20;

    bool operator==(const HttpSettings&) const = default;
};

void SetHttpSettings(const HttpSettings& settings);
// A copy taken under the lock: a request on another thread may be setting them meanwhile.
HttpSettings GetHttpSettings();

// While one is open, the requests of its thread share one kept transfer handle: a connection
// to a server stays open between requests (and is opened again when the server has closed
// it), with its TLS session and the certificate store loaded for it. The download of a task
// opens one, so that its chunk requests go over one connection. Every request still checks
// its own address, limits and redirects; a change of the settings ends the kept connections
// before the next request. Sessions nest (the inner one is used until it closes); a request
// made from within another request's callbacks gets a handle of its own.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
    State* previous_;
};

// Other limits for the requests of the calling thread while it lives, for transfers whose
// limits are not a page's: the update check's cap on its whole time, a package's own size
// cap. A limit not given stays as set; scopes nest. maxBodyLimit is what the error of a body
// over the size limit calls that limit ("параметр MaxPageSize" unless given).
class HttpLimitsScope {
public:
    HttpLimitsScope(std::optional<long> requestTimeoutSec, std::optional<std::int64_t> maxBodyBytes,
                    const char* maxBodyLimit = nullptr,
                    std::function<void(std::int64_t)> checkAnnouncedSize = {});
    ~HttpLimitsScope();
    HttpLimitsScope(const HttpLimitsScope&) = delete;
    HttpLimitsScope& operator=(const HttpLimitsScope&) = delete;

    struct Limits {
        std::optional<long> requestTimeoutSec;
        std::optional<std::int64_t> maxBodyBytes;
        const char* maxBodyLimit = nullptr;
        // Told the length the server announced (-1: none) before the first byte of a body is
        // written; what it raises ends the request.
        std::function<void(std::int64_t)> checkAnnouncedSize;
    };

private:
    Limits previous_;
};

// While one is open, a request of the calling thread ends as soon as its UI host's
// StopRequested answers true (the update check of a window that is closing), instead of
// running to its end; the request fails with a text of its own. Scopes nest.
class HttpStopScope {
public:
    HttpStopScope();
    ~HttpStopScope();
    HttpStopScope(const HttpStopScope&) = delete;
    HttpStopScope& operator=(const HttpStopScope&) = delete;

private:
    bool previous_;
};

bool IsHttpsUrl(std::string_view url);
std::string ExtractUrlPath(std::string_view url);

// The decoded response body, bytes unchanged. Raises belvora::Error on any failure, with the
// status and the address for an HTTP error status; a body over maxBodyBytes and a request over
// requestTimeoutSec each fail with a text of their own.
std::string HttpGetString(const std::string& url, bool useTls, bool handleRedirects);

// Writes the decoded response body into fileName, through a temporary file beside it that
// replaces it only when the whole body has arrived (made before any request is sent, so a
// folder that cannot be written costs no request); always follows redirects.
void HttpGetFile(const std::string& url, const std::string& fileName, bool useTls);

} // namespace belvora
