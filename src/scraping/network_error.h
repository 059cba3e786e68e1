// Why a request failed on the network's side, as the fetching reports it.
#pragma once

#include <stdexcept>
#include <string>

namespace belvora {

enum class NetworkErrorKind {
    BadAddress,
    UnsupportedProtocol,
    ResolveHost,
    Connect,
    TlsHandshake,
    PeerVerification,
    Send,
    Receive,
    GotNothing,
    WeirdReply,
    Partial,
    BadContentEncoding,
    TimedOut,
    TooManyRedirects,
};

// Raised inside the fetching and turned into an Error naming the address at its top. detail is
// the technical account (a system error text, the TLS library's reason, what was malformed).
class NetworkError : public std::runtime_error {
public:
    NetworkError(NetworkErrorKind kind, const std::string& detail)
        : std::runtime_error(detail), kind_(kind) {}
    NetworkErrorKind Kind() const { return kind_; }

private:
    NetworkErrorKind kind_;
};

// The reason in Russian, worded to follow a colon, then the detail in brackets ("не удалось
// подключиться к серверу (connect to 127.0.0.1 port 80: Connection refused)").
std::string NetworkErrorText(const NetworkError& failure);

} // namespace belvora
