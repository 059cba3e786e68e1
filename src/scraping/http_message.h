// HTTP/1.1 as the fetching speaks it: addresses, redirect targets, and the reading of a
// response from a stream of bytes. Nothing here touches a socket, so all of it can be fed
// hostile bytes directly.
#pragma once

#include "scraping/network_error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace belvora {

// An http:// or https:// address taken apart.
struct HttpUrl {
    bool https = false;
    std::string host; // as written, without the brackets of an IPv6 literal
    bool ipv6 = false;
    std::uint16_t port = 0;
    std::string target; // path and query, never empty; bytes a request line cannot carry escaped

    // The value of the Host header: the port only when it is not the scheme's own.
    std::string Authority() const;
    // The address written out again, without a fragment.
    std::string ToString() const;
    bool SameOrigin(const HttpUrl& other) const {
        return https == other.https && port == other.port && host == other.host;
    }
};

// Raises NetworkError (BadAddress, or UnsupportedProtocol for another scheme) for an address
// that is not one of these: user names, passwords and host names beyond letters, digits,
// '-', '.' and '_' are refused rather than guessed at.
HttpUrl ParseHttpUrl(std::string_view url);

// The absolute address a Location header names, relative to the address that answered.
std::string ResolveLocation(const HttpUrl& base, std::string_view location);

// Where a response's bytes come from. Receive returns 0 only at the end of the stream and
// raises NetworkError when the bytes cannot be had.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t Receive(char* buffer, std::size_t size) = 0;
};

enum class ContentCoding { Identity, Gzip, Deflate };

// What the header block of a final response says.
struct ResponseHead {
    int status = 0;
    bool keepAlive = true; // the server lets the connection carry another request
    bool hasBody = true;   // false for 204 and 304
    bool chunked = false;  // otherwise the length below, or until the server closes
    std::optional<std::int64_t> contentLength;
    ContentCoding coding = ContentCoding::Identity;
    std::optional<std::string> location;
};

// Reads one response after another from a source. Any departure from the protocol raises
// NetworkError; every line, header block and chunk-size line has a bound.
class ResponseReader {
public:
    explicit ResponseReader(ByteSource& source);
    ~ResponseReader();
    ResponseReader(const ResponseReader&) = delete;
    ResponseReader& operator=(const ResponseReader&) = delete;

    // Skips interim (1xx) responses and returns the head of the final one. GotNothing when the
    // stream ends before its first byte.
    ResponseHead ReadHead();

    // The body of the response whose head was just read, decoded, handed over in pieces.
    // What the sink raises ends the reading and passes through.
    void ReadBody(const ResponseHead& head,
                  const std::function<void(const char* data, std::size_t size)>& sink);

    // True when the body was read to its framed end and the server keeps the connection open.
    bool Reusable() const { return reusable_; }
    // Bytes received past the end of the last response: the server is out of step.
    bool HasUnreadBytes() const { return end_ > begin_; }
    // Bytes taken from the source so far.
    std::uint64_t BytesReceived() const { return received_; }

private:
    bool Fill();
    std::optional<std::string_view> ReadLine(std::size_t limit);
    // The next line of a header block or trailer; nullopt at the empty line that ends it.
    // blockBytes counts the block's bytes against its bound.
    std::optional<std::string_view> ReadFieldLine(std::size_t& blockBytes);
    void ReadFramed(std::uint64_t length, const std::function<void(const char*, std::size_t)>& out);
    void ReadChunked(const std::function<void(const char*, std::size_t)>& out);
    void ReadUntilClosed(const std::function<void(const char*, std::size_t)>& out);

    ByteSource& source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool reusable_ = false;
    std::uint64_t received_ = 0;
};

} // namespace belvora
