// A connection to one server, in the clear or over TLS, that never blocks past the limits of
// the request using it and lets the caller's window breathe while it waits.
#pragma once

#include "scraping/http_message.h"
#include "support/posix_file.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;

namespace belvora {

// The roots a server's certificate must lead to: the system's, and the extra ones of a file.
class TlsContext {
public:
    // Raises ExtraRootsUnusable when the file of extra roots cannot be read.
    explicit TlsContext(const std::string& extraRootsFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* Get() const { return context_; }

private:
    SSL_CTX* context_ = nullptr;
};

struct ExtraRootsUnusable {};

// The clocks of one request: the connect limit, the low-speed limit and the whole allowance,
// checked between waits of at most kTickMs and as data arrives; the caller's tick (the window's
// messages, a stop) runs at most once in kTickMs.
class TransferClock {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kTickMs = 50;

    struct Limits {
        long connectTimeoutSec = 0;
        long lowSpeedLimitBytes = 0;
        long lowSpeedTimeSec = 0;
        long requestTimeoutSec = 0; // 0: none
    };

    // tick runs at every moment above; what it raises ends the request.
    TransferClock(const Limits& limits, std::function<void()> tick);

    void StartConnecting();
    void Connected();
    // Counts bytes for the low-speed limit.
    void Received(std::size_t bytes);
    // Runs the tick, then raises NetworkError (TimedOut) if a limit has passed; the whole
    // allowance raises WholeRequestTimedOut instead.
    void Check();

private:
    Limits limits_;
    std::function<void()> tick_;
    Clock::time_point start_;
    Clock::time_point lastTick_; // the epoch: the first check runs the tick
    Clock::time_point connectStart_;
    bool connecting_ = false;
    Clock::time_point speedWindowStart_;
    std::uint64_t speedWindowBytes_ = 0;
};

struct WholeRequestTimedOut {};

// One TCP connection, with TLS over it for https. Every wait goes through the clock set for the
// request in progress.
class HttpConnection : public ByteSource {
public:
    // Resolves, connects and (for https) completes the handshake, checking the server's
    // certificate and name against tls's roots.
    static std::unique_ptr<HttpConnection> Open(const HttpUrl& url, const TlsContext* tls,
                                                TransferClock& clock);
    ~HttpConnection() override;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    void UseClock(TransferClock& clock) { clock_ = &clock; }
    void Send(std::string_view data);
    std::size_t Receive(char* buffer, std::size_t size) override;
    // False when the server has closed its side (or sent something unasked) since the last
    // answer: the connection cannot carry another request.
    bool StillOpen();

    const HttpUrl& Origin() const { return origin_; }

private:
    HttpConnection(UniqueFd fd, HttpUrl origin, TransferClock& clock);
    void Handshake(const TlsContext& tls);
    void WaitFor(short events);
    // Waits for what an unfinished TLS call needs (SSL_get_error's error); false for any other
    // outcome of the call.
    bool WaitForTls(int error);

    UniqueFd fd_;
    SSL* ssl_ = nullptr;  // freed before the socket closes
    bool broken_ = false; // a TLS failure: no closing message may be sent
    HttpUrl origin_;
    TransferClock* clock_;
};

} // namespace belvora
