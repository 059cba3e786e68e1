/*
 * Opens a non-blocking TCP connection, puts TLS over it for https, and sends and receives bytes
 * while holding one request to its time limits. Opening resolves the host, tries its addresses in
 * turn and runs the handshake before handing the connection out. Calls that would block end in a
 * short poll followed by a clock check, so the caller's tick keeps running and a passed limit
 * leaves as an exception. The connection only borrows its clock, so a connection reused for
 * another request must be given that request's clock first. TLS reaches the socket through a small
 * adapter that reports "try again" back to the same waiting code.
 */
#include "scraping/http_connection.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <dirent.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace belvora {

namespace {

[[noreturn]] void Fail(NetworkErrorKind kind, const std::string& detail) {
    throw NetworkError(kind, detail);
}

// The TLS library's account of the last failure on this thread, or what the socket said.
std::string TlsErrorText(int savedErrno, const char* otherwise) {
    // The newest entry of the thread's error queue wins over errno. The queue is then emptied, so
    // that the entry cannot be taken for the cause of a later failure.
    if (const unsigned long code = ERR_peek_last_error(); code != 0) {
        std::array<char, 256> text{};
        ERR_error_string_n(code, text.data(), text.size());
        ERR_clear_error();
        return text.data();
    }
    return savedErrno != 0 ? CLibraryErrnoText(savedErrno) : otherwise;
}

// ---------------------------------------------------------------------------------------------
// The socket under TLS is driven through a BIO of its own, so that a write to a server that
// has gone fails with EPIPE instead of ending the process with SIGPIPE.

int DescriptorOf(BIO* bio) {
    // The descriptor number itself is stored in the BIO's data pointer by Handshake; nothing is
    // allocated behind it, so nothing has to be freed.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// The retry flag is what makes SSL_get_error answer SSL_ERROR_WANT_WRITE, and so what sends the
// caller to WaitForTls. A failure without the flag counts as final.
int SocketBioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent =
        ::send(DescriptorOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

// Mirrors the write side: a would-block or interrupted read sets the retry flag, which surfaces as
// SSL_ERROR_WANT_READ.
int SocketBioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(DescriptorOf(bio), data, static_cast<std::size_t>(size), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

// Nothing is buffered here, so a flush has nothing to do, but it must report success: the TLS
// library flushes during the handshake and takes 0 for a failure.
long SocketBioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketBioCreate(BIO* bio) {
    // BIO_read and BIO_write refuse a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// Built once, on first use, and shared by the connections of all threads for the life of the
// process. If building it throws, the next call tries again.
BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* created =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "belvora socket");
        if (created == nullptr || BIO_meth_set_write(created, SocketBioWrite) != 1 ||
            BIO_meth_set_read(created, SocketBioRead) != 1 ||
            BIO_meth_set_ctrl(created, SocketBioControl) != 1 ||
            BIO_meth_set_create(created, SocketBioCreate) != 1)
            throw std::bad_alloc();
        return created;
    }();
    return method;
}

// ---------------------------------------------------------------------------------------------
// The system's roots

// A folder of roots each named by its subject's hash (as OpenSSL looks them up), so that a
// connection reads the one root it needs instead of parsing a bundle of hundreds.
bool IsHashedRootsFolder(const char* path) {
    DIR* folder = ::opendir(path);
    if (folder == nullptr)
        return false;
    bool hashed = false;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        // Eight lowercase hex digits and ".0", as in "0a1b2c3d.0": ten characters, the first one
        // that is not a hex digit being the dot at index 8. One such name is enough to take the
        // folder as hashed.
        if (name.size() == 10 && name.substr(8) == ".0" &&
            name.find_first_not_of("0123456789abcdef") == 8) {
            hashed = true;
            break;
        }
    }
    ::closedir(folder);
    return hashed;
}

void LoadSystemRoots(X509_STORE* store) {
    // Chosen once per process, so later changes to the environment have no effect. A hashed folder
    // is preferred to a bundle file, and for both the environment variable comes before the
    // library's built-in path.
    static const std::pair<std::string, bool> source = [] {
        const char* folder = std::getenv(X509_get_default_cert_dir_env());
        if (folder == nullptr)
            folder = X509_get_default_cert_dir();
        if (IsHashedRootsFolder(folder))
            return std::pair<std::string, bool>(folder, true);
        const char* file = std::getenv(X509_get_default_cert_file_env());
        return std::pair<std::string, bool>(file != nullptr ? file : X509_get_default_cert_file(),
                                            false);
    }();
    // A system without roots fails every check later, with the reason named there.
    if (source.second)
        X509_STORE_load_path(store, source.first.c_str());
    else
        X509_STORE_load_file(store, source.first.c_str());
    // Errors of a failed load would otherwise stay queued and be reported as the cause of some
    // later TLS failure.
    ERR_clear_error();
}

// ---------------------------------------------------------------------------------------------
// Name lookup, on a thread of its own: the C library's lookup cannot be interrupted, and the
// request must still keep to its limits and answer its window while it runs.

struct AddressFreer {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressFreer>;

// Shared by the waiting request and the lookup's thread through a shared_ptr, so whichever
// finishes last destroys it. The mutex guards all the other fields.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int result = 0;
    int systemError = 0; // errno of the lookup's thread, for EAI_SYSTEM
    AddressList addresses;
};

// Returns the addresses found for the host, or raises ResolveHost. The limits and the tick can
// also end the wait by throwing, which leaves the thread to finish alone.
AddressList Resolve(const HttpUrl& url, TransferClock& clock) {
    const std::string service = std::to_string(url.port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // With these flags getaddrinfo only parses text and asks no name server, so a host given as a
    // numeric address is settled here without starting a thread.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(url.host.c_str(), service.c_str(), &hints, &found) == 0)
        return AddressList(found);

    auto lookup = std::make_shared<PendingLookup>();
    std::thread lookupThread;
    try {
        // Host and service are captured by value because the thread may outlive the request and
        // its url.
        lookupThread = std::thread([lookup, host = url.host, service] {
            addrinfo named{};
            named.ai_socktype = SOCK_STREAM;
            // Asks only for address families that this machine has an address configured for.
            named.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
            addrinfo* addresses = nullptr;
            const int result = ::getaddrinfo(host.c_str(), service.c_str(), &named, &addresses);
            // errno belongs to the thread that set it, so it is copied here, before locking can
            // change it, for the waiting thread to read.
            const int systemError = errno;
            const std::lock_guard lock(lookup->mutex);
            lookup->result = result;
            lookup->systemError = systemError;
            lookup->addresses.reset(addresses);
            lookup->done = true;
            lookup->finished.notify_all();
        });
    } catch (const std::system_error& error) {
        Fail(NetworkErrorKind::ResolveHost,
             "could not start the lookup of " + url.host + ": " + error.what());
    }
    // A lookup outlasting the request finishes on its own and frees what it found.
    lookupThread.detach();
    for (;;) {
        // Runs before the mutex is taken, so a slow tick never holds up the lookup's thread. For a
        // lookup of 120 ms the checks come at about 0, 50 and 100 ms, and the third wait ends
        // early.
        clock.Check();
        std::unique_lock lock(lookup->mutex);
        // The predicate is tested before waiting too, so a lookup that finished between two waits
        // is not missed.
        if (lookup->finished.wait_for(lock, std::chrono::milliseconds(TransferClock::kTickMs),
                                      [&] { return lookup->done; }))
            break;
    }
    const std::lock_guard lock(lookup->mutex);
    if (lookup->result != 0 || !lookup->addresses)
        Fail(NetworkErrorKind::ResolveHost,
             "could not resolve " + url.host + ": " +
                 (lookup->result == EAI_SYSTEM ? CLibraryErrnoText(lookup->systemError)
                                               : std::string(::gai_strerror(lookup->result))));
    return std::move(lookup->addresses);
}

// Waits until fd is ready for events, running the clock's checks between short waits.
void WaitForDescriptor(int fd, short events, TransferClock& clock) {
    for (;;) {
        clock.Check();
        pollfd entry{fd, events, 0};
        // A result of 0 means that the short wait ran out, and EINTR that a signal cut it off;
        // both go round again through the clock's check.
        const int ready = ::poll(&entry, 1, TransferClock::kTickMs);
        if (ready > 0)
            return; // ready, or an error the next call on fd reports
        if (ready < 0 && errno != EINTR)
            Fail(NetworkErrorKind::Receive, CLibraryErrnoText(errno));
    }
}

// Decides how the certificate is checked: against an address or against a host name. inet_pton
// accepts only the full four-part dotted form for IPv4.
bool IsIpAddress(const HttpUrl& url) {
    in_addr v4{};
    return url.ipv6 || ::inet_pton(AF_INET, url.host.c_str(), &v4) == 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TlsContext::TlsContext(const std::string& extraRootsFile) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr)
        throw std::bad_alloc();
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // Makes the handshake itself fail when the certificate does not lead to a root in the store;
    // the match with the host is set up for each connection in Handshake.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // A server that closes without TLS's closing message ends the stream like any other close:
    // the body's framing (its length, its last chunk) tells whether it came whole.
    SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // Borrowed: the store belongs to the context and is freed with it. System and extra roots go
    // into this same store, so either kind can end a chain.
    X509_STORE* store = SSL_CTX_get_cert_store(context_);
    LoadSystemRoots(store);
    if (!extraRootsFile.empty() && X509_STORE_load_file(store, extraRootsFile.c_str()) != 1) {
        ERR_clear_error();
        // A constructor that throws never reaches its destructor, so the context has to be freed
        // here.
        SSL_CTX_free(context_);
        throw ExtraRootsUnusable();
    }
}

TlsContext::~TlsContext() {
    SSL_CTX_free(context_);
}

// ---------------------------------------------------------------------------------------------

TransferClock::TransferClock(const Limits& limits, std::function<void()> tick)
    : limits_(limits), tick_(std::move(tick)), start_(Clock::now()), speedWindowStart_(start_) {}

void TransferClock::StartConnecting() {
    connecting_ = true;
    connectStart_ = Clock::now();
}

void TransferClock::Connected() {
    connecting_ = false;
}

// Only adds up; the total is judged by the next Check that finds the low-speed window full.
void TransferClock::Received(std::size_t bytes) {
    speedWindowBytes_ += bytes;
}

void TransferClock::Check() {
    // The tick may carry a call to the window's thread and back: not for every piece of a fast
    // body.
    if (tick_ && Clock::now() - lastTick_ >= std::chrono::milliseconds(kTickMs)) {
        lastTick_ = Clock::now();
        tick_();
    }
    // Read after the tick, so time spent in the caller's code counts against the limits as well.
    const Clock::time_point now = Clock::now();
    const auto seconds = [now](Clock::time_point since) {
        return std::chrono::duration<double>(now - since).count();
    };
    // Tested first: when several limits have passed at once, the whole allowance is the one
    // reported.
    if (limits_.requestTimeoutSec > 0 &&
        seconds(start_) >= static_cast<double>(limits_.requestTimeoutSec))
        throw WholeRequestTimedOut();
    if (connecting_ && limits_.connectTimeoutSec > 0 &&
        seconds(connectStart_) >= static_cast<double>(limits_.connectTimeoutSec))
        Fail(NetworkErrorKind::TimedOut,
             "no connection within " + std::to_string(limits_.connectTimeoutSec) + " s");
    if (limits_.lowSpeedTimeSec > 0 && limits_.lowSpeedLimitBytes > 0) {
        const double window = seconds(speedWindowStart_);
        if (window >= static_cast<double>(limits_.lowSpeedTimeSec)) {
            // Average over the window. With 100 bytes a second for 30 s, 2999 bytes in 30 s give
            // 99.97 and fail, while 3000 give exactly 100 and pass.
            if (static_cast<double>(speedWindowBytes_) / window <
                static_cast<double>(limits_.lowSpeedLimitBytes))
                Fail(NetworkErrorKind::TimedOut,
                     "less than " + std::to_string(limits_.lowSpeedLimitBytes) +
                         " bytes a second for " + std::to_string(limits_.lowSpeedTimeSec) + " s");
            // Each full window is judged alone, so a fast start cannot make up for a later stall.
            speedWindowStart_ = now;
            speedWindowBytes_ = 0;
        }
    }
}

// ---------------------------------------------------------------------------------------------

HttpConnection::HttpConnection(UniqueFd fd, HttpUrl origin, TransferClock& clock)
    : fd_(std::move(fd)), origin_(std::move(origin)), clock_(&clock) {}

HttpConnection::~HttpConnection() {
    if (ssl_ != nullptr) {
        // OpenSSL forbids SSL_shutdown after a fatal error, and before the handshake is finished
        // there is no session to close.
        if (!broken_ && SSL_is_init_finished(ssl_) == 1)
            SSL_shutdown(ssl_); // the closing message, when the socket takes it at once
        SSL_free(ssl_);
        ERR_clear_error();
    }
}

std::unique_ptr<HttpConnection> HttpConnection::Open(const HttpUrl& url, const TlsContext* tls,
                                                     TransferClock& clock) {
    // The connect limit runs from here to Connected below, so it covers the lookup, all addresses
    // tried and the TLS handshake together, not each one separately.
    clock.StartConnecting();
    const AddressList addresses = Resolve(url, clock);
    // Replaced by each address that fails, so the final message gives the reason of the last one
    // tried.
    int lastError = ECONNREFUSED;
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        // Non-blocking, so that connect, send and receive return at once and the waiting is left
        // to WaitForDescriptor. Close-on-exec keeps the socket out of programs started by this
        // process.
        UniqueFd fd(::socket(address->ai_family,
                             address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address->ai_protocol));
        if (!fd.Valid()) {
            lastError = errno;
            continue;
        }
        if (::connect(fd.Get(), address->ai_addr, address->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = errno;
                continue;
            }
            WaitForDescriptor(fd.Get(), POLLOUT, clock);
            int error = 0;
            socklen_t length = sizeof error;
            // Writable means only that the attempt has ended, not that it succeeded; SO_ERROR
            // holds the outcome, 0 for a connection made.
            if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error != 0) {
                lastError = error;
                continue;
            }
        }
        // Sends small pieces at once instead of holding them for an acknowledgement. A failure
        // here costs only speed, so the result is not looked at.
        const int on = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::unique_ptr<HttpConnection> connection(new HttpConnection(std::move(fd), url, clock));
        // A handshake failure leaves the loop as an exception: the remaining addresses are tried
        // only when the TCP connection fails.
        if (url.https)
            connection->Handshake(*tls);
        clock.Connected();
        return connection;
    }
    Fail(NetworkErrorKind::Connect, "connect to " + url.host + " port " + std::to_string(url.port) +
                                        ": " + CLibraryErrnoText(lastError));
}

void HttpConnection::Handshake(const TlsContext& tls) {
    // Stored in the member at once, so the destructor frees it whichever step below throws.
    ssl_ = SSL_new(tls.Get());
    BIO* bio = ssl_ != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr)
        throw std::bad_alloc();
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_.Get())));
    // The TLS object takes over the BIO, used for both directions, and frees it with itself. The
    // descriptor stays with fd_.
    SSL_set_bio(ssl_, bio, bio);
    // Without the name or address to check against, any certificate of a trusted root would
    // pass: a failure to set them ends the request.
    bool checked = false;
    if (IsIpAddress(origin_)) {
        checked = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), origin_.host.c_str()) == 1;
    } else {
        // A wildcard must stand for a whole label: "*.example" may match, "f*.example" may not.
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // Two separate uses of the name: the first tells the server which certificate to present,
        // the second is what that certificate is compared with.
        checked = SSL_set_tlsext_host_name(ssl_, origin_.host.c_str()) == 1 &&
                  SSL_set1_host(ssl_, origin_.host.c_str()) == 1;
    }
    if (!checked)
        Fail(NetworkErrorKind::TlsHandshake,
             TlsErrorText(0, "the server's name cannot be checked"));
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so a leftover entry could turn a
        // plain "try again" into a failure. The same clearing comes before each TLS read and
        // write.
        ERR_clear_error();
        // A value still at 0 afterwards shows that the socket reported nothing, and TlsErrorText
        // then uses the fixed wording.
        errno = 0;
        const int result = SSL_connect(ssl_);
        if (result == 1)
            return;
        const int error = SSL_get_error(ssl_, result);
        const int savedErrno = errno;
        if (WaitForTls(error))
            continue;
        broken_ = true;
        // Separates a rejected certificate, reported with its own reason, from any other handshake
        // failure.
        if (const long verified = SSL_get_verify_result(ssl_); verified != X509_V_OK) {
            ERR_clear_error();
            Fail(NetworkErrorKind::PeerVerification, X509_verify_cert_error_string(verified));
        }
        Fail(NetworkErrorKind::TlsHandshake,
             TlsErrorText(savedErrno, "the server closed the connection in the TLS handshake"));
    }
}

void HttpConnection::WaitFor(short events) {
    WaitForDescriptor(fd_.Get(), events, *clock_);
}

// A read may need the socket writable and a write may need it readable, since TLS exchanges
// messages of its own; so the error, not the calling method, picks the event.
bool HttpConnection::WaitForTls(int error) {
    if (error == SSL_ERROR_WANT_READ)
        WaitFor(POLLIN);
    else if (error == SSL_ERROR_WANT_WRITE)
        WaitFor(POLLOUT);
    else
        return false;
    return true;
}

// Returns only when all of data is sent. If 300 of 500 bytes are taken, the view shrinks to the
// last 200 and the loop goes on.
void HttpConnection::Send(std::string_view data) {
    while (!data.empty()) {
        if (ssl_ == nullptr) {
            const ssize_t sent = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
            if (sent >= 0) {
                data.remove_prefix(static_cast<std::size_t>(sent));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                WaitFor(POLLOUT);
            } else if (errno != EINTR) {
                Fail(NetworkErrorKind::Send, CLibraryErrnoText(errno));
            }
            continue;
        }
        ERR_clear_error();
        errno = 0;
        std::size_t sent = 0;
        // After a wait the call is repeated with the same pointer and size, as OpenSSL requires of
        // a retried write; data moves on only after success.
        const int result = SSL_write_ex(ssl_, data.data(), data.size(), &sent);
        if (result == 1) {
            data.remove_prefix(sent);
            continue;
        }
        const int error = SSL_get_error(ssl_, result);
        const int savedErrno = errno;
        if (!WaitForTls(error)) {
            broken_ = true;
            Fail(NetworkErrorKind::Send, TlsErrorText(savedErrno, "the connection is closed"));
        }
    }
}

// Returns whatever one read yields, which may be less than size; 0 means the end of the stream.
std::size_t HttpConnection::Receive(char* buffer, std::size_t size) {
    for (;;) {
        std::size_t got = 0;
        if (ssl_ == nullptr) {
            const ssize_t result = ::recv(fd_.Get(), buffer, size, 0);
            if (result < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    WaitFor(POLLIN);
                else if (errno != EINTR)
                    Fail(NetworkErrorKind::Receive, CLibraryErrnoText(errno));
                continue;
            }
            got = static_cast<std::size_t>(result);
        } else {
            ERR_clear_error();
            errno = 0;
            const int result = SSL_read_ex(ssl_, buffer, size, &got);
            if (result != 1) {
                const int error = SSL_get_error(ssl_, result);
                const int savedErrno = errno;
                if (WaitForTls(error))
                    continue;
                // The server's closing message: a regular end, reported as 0 just like a plain
                // socket's.
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                broken_ = true;
                Fail(NetworkErrorKind::Receive,
                     TlsErrorText(savedErrno, "the connection broke off"));
            }
        }
        // A fast body may never have to wait, so the limits and the tick are also run here. The
        // bytes are counted first, so that this check includes them.
        if (got > 0) {
            clock_->Received(got);
            clock_->Check();
        }
        return got;
    }
}

// Meant for between requests, when no bytes are due. It does not wait: the poll has a zero
// timeout.
bool HttpConnection::StillOpen() {
    pollfd entry{fd_.Get(), POLLIN, 0};
    const bool readable = ::poll(&entry, 1, 0) > 0;
    if (ssl_ == nullptr) {
        if (!readable)
            return true;
        char byte = 0;
        const ssize_t got = ::recv(fd_.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // Only "would block" means open and silent. A result of 0 is a closed connection, 1 is
        // unasked data, and any other error makes it unusable.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // Bytes already decrypted sit inside the TLS object, where poll on the socket cannot see them.
    if (SSL_pending(ssl_) > 0)
        return false;
    if (!readable)
        return true;
    // TLS 1.3 servers send session tickets after the handshake, which may still be waiting;
    // they carry no data. Anything else, or the end of the stream, retires the connection.
    char byte = 0;
    std::size_t got = 0;
    ERR_clear_error();
    const int result = SSL_read_ex(ssl_, &byte, 1, &got);
    // The read consumes waiting tickets and then asks for more input, which is the one outcome
    // that leaves the connection usable.
    const bool open = result != 1 && SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ;
    ERR_clear_error();
    // Keeps the destructor from sending a closing message on a connection just given up.
    if (!open)
        broken_ = true;
    return open;
}

} // namespace belvora
