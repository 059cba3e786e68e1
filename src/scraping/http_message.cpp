/*
 * Takes http and https addresses apart, resolves redirect targets against them, and turns the
 * bytes of a connection into response heads and decoded bodies. A ResponseReader pulls bytes from
 * its ByteSource into one fixed buffer; ReadHead parses a head from it, and ReadBody then needs
 * that same head to know how the body is framed and coded. The framing methods cut out the body's
 * bytes and BodyDecoder hands them, inflated if need be, to the caller's sink. Bytes received
 * beyond one answer stay buffered for the next, so a reader belongs to one connection. Malformed
 * or cut input is thrown as a NetworkError.
 */
#include "scraping/http_message.h"

#include "support/ascii_case.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>
#include <zlib.h>

namespace belvora {

namespace {

// This is also the size of the reader's one buffer, and a line must lie in it whole, its newline
// included. Raising kMaxLine alone would therefore admit no longer lines.
constexpr std::size_t kBufferSize = 64 * 1024;
// A header line or a chunk-size line longer than this is not a server we talk to; the whole
// header block of one response has its own bound, and so has the count of interim responses.
constexpr std::size_t kMaxLine = kBufferSize;
// Counts the text of the lines without their ends. The trailer after a chunked body gets a fresh
// budget of the same size.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;
constexpr int kMaxInterimResponses = 20;
// The piece lies on the stack of Inflate and bounds what the sink gets at once from a compressed
// body. An identity body comes in pieces of up to the reader's whole buffer.
constexpr std::size_t kDecodedPiece = 16 * 1024;

[[noreturn]] void Fail(NetworkErrorKind kind, const std::string& detail) {
    throw NetworkError(kind, detail);
}

// For bytes that break the protocol; a stream that merely stops too soon is reported as Partial or
// GotNothing instead.
[[noreturn]] void Weird(const std::string& detail) {
    Fail(NetworkErrorKind::WeirdReply, detail);
}

bool IsHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A request line carries no blanks, controls or bytes above ASCII: they go escaped, as a
// browser sends them. A '%' is left alone, since the address may already be escaped.
std::string EscapeTarget(std::string_view target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(target.size());
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast to unsigned matters here: as a signed char, a byte above 0x7f would be negative
        // and give a wrong index into kHex. A blank (0x20) becomes "%20", the byte 0xD0 becomes
        // "%D0".
        if (byte <= 0x20 || byte >= 0x7f) {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The path with its "." and ".." segments taken out, as an address resolver does.
std::string RemoveDotSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t pos = 1; // past the leading '/'
    bool endsInFolder = false;
    // The round at pos == size is wanted: for "/a/" it adds an empty last segment, which brings
    // the closing slash back. With "<" the result would be "/a", another address.
    while (pos <= path.size()) {
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        const std::string_view segment = path.substr(pos, slash - pos);
        endsInFolder = segment == "." || segment == "..";
        if (segment == "..") {
            // A ".." above the root is dropped, so "/../x" gives "/x".
            if (!segments.empty())
                segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        pos = slash + 1;
    }
    std::string result;
    for (const std::string_view segment : segments) {
        result += '/';
        result += segment;
    }
    // A dot segment at the end names a folder: "/a/b/.." leaves the one segment "a" and must give
    // "/a/", not "/a".
    if (endsInFolder || result.empty())
        result += '/';
    return result;
}

std::size_t SchemeLength(std::string_view text) {
    // A scheme is a letter followed by letters, digits, '+', '-' or '.', then ':'.
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
        return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return i;
        if (!IsHostByte(c) && c != '+')
            return 0;
    }
    return 0;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
    std::uint64_t value = 0;
    // Eighteen digits, leading zeros counted, stay below 10^18, so the value fits a signed 64-bit
    // integer as well and from_chars cannot overflow.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character that is no digit, so the end is compared
    // too: "80a" gives nullopt, not 80. A sign is refused as well.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Compares whole list items, so "close" is found in "Keep-Alive, Close" but not in "closed".
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (EqualsIgnoringAsciiCase(Trim(list.substr(0, comma)), token))
            return true;
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return false;
}

// Inflates a gzip or deflate body as it arrives, in bounded pieces, so that a small body that
// inflates without end costs no more than one piece at a time.
class BodyDecoder {
public:
    // The sink is kept by reference, so the function object passed here must outlive the decoder.
    // What the sink throws passes through Put, and the destructor still frees the zlib state.
    BodyDecoder(ContentCoding coding, const std::function<void(const char*, std::size_t)>& sink)
        : coding_(coding), sink_(sink) {}
    ~BodyDecoder() {
        if (started_)
            inflateEnd(&stream_);
    }
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    void Put(const char* data, std::size_t size) {
        if (coding_ == ContentCoding::Identity) {
            if (size > 0)
                sink_(data, size);
            return;
        }
        if (finished_ || size == 0)
            return; // what follows the end of the compressed stream is ignored
        if (!started_) {
            // "deflate" is meant to be zlib's format, and some servers send bare deflate data;
            // the first two bytes tell them apart.
            if (coding_ == ContentCoding::Deflate && head_.size() < 2) {
                // The two bytes may arrive in separate pieces, so they are gathered in head_ first
                // and then inflated ahead of the rest; skipping that would lose the start of the
                // stream.
                const std::size_t take = std::min(size, 2 - head_.size());
                head_.append(data, take);
                data += take;
                size -= take;
                if (head_.size() < 2)
                    return;
            }
            Start();
            if (!head_.empty()) {
                const std::string head = std::move(head_);
                head_.clear();
                Inflate(head.data(), head.size());
            }
        }
        Inflate(data, size);
    }

    // The body has ended: a compressed stream must have ended with it.
    void Finish() const {
        // A deflate body of a single byte has not started the stream but has filled head_, so it
        // is not taken for an empty one and fails below.
        if (coding_ == ContentCoding::Identity || (!started_ && head_.empty()))
            return; // an empty body
        if (!finished_)
            Fail(NetworkErrorKind::BadContentEncoding, "the compressed body ends early");
    }

private:
    void Start() {
        int windowBits = 15 + 32; // gzip or zlib, by its header
        if (coding_ == ContentCoding::Deflate) {
            const auto b0 = static_cast<unsigned char>(head_[0]);
            const auto b1 = static_cast<unsigned char>(head_[1]);
            // A zlib header has 8 in the low half of its first byte, and its two bytes read as one
            // big-endian number divide by 31. 0x78 0x9C passes: 0x789C is 30876, or 996 times 31.
            // 0x4B as first byte ends in 0xB, so the data is taken as bare deflate, which zlib
            // expects as negative window bits.
            const bool zlibHeader = (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
            windowBits = zlibHeader ? 15 : -15;
        }
        if (inflateInit2(&stream_, windowBits) != Z_OK)
            throw std::bad_alloc();
        // Set only after inflateInit2 succeeded, since the destructor calls inflateEnd by this
        // flag.
        started_ = true;
    }

    void Inflate(const char* data, std::size_t size) {
        std::array<unsigned char, kDecodedPiece> out;
        while (size > 0 && !finished_) {
            // zlib counts its input in a uInt, which may be narrower than size_t, so larger input
            // is fed in steps of at most 1 GiB.
            const auto step = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            stream_.avail_in = step;
            for (;;) {
                stream_.next_out = out.data();
                stream_.avail_out = static_cast<uInt>(out.size());
                const int result = inflate(&stream_, Z_NO_FLUSH);
                if (result == Z_MEM_ERROR)
                    throw std::bad_alloc();
                // Z_BUF_ERROR only says that no progress was possible, which happens when the
                // previous round used up the input and filled the piece exactly. It ends this
                // input, not the body.
                if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                    Fail(NetworkErrorKind::BadContentEncoding,
                         stream_.msg != nullptr ? stream_.msg : "malformed compressed data");
                const std::size_t produced = out.size() - stream_.avail_out;
                if (produced > 0)
                    sink_(reinterpret_cast<const char*>(out.data()), produced);
                if (result == Z_STREAM_END) {
                    finished_ = true;
                    return;
                }
                // Done with this input once it is used up and the output is drained.
                if (result == Z_BUF_ERROR || (stream_.avail_in == 0 && stream_.avail_out != 0))
                    break;
            }
            data += step;
            size -= step;
        }
    }

    ContentCoding coding_;
    const std::function<void(const char*, std::size_t)>& sink_;
    z_stream stream_{};
    bool started_ = false;
    bool finished_ = false;
    std::string head_;
};

} // namespace

// The brackets that ParseHttpUrl took off an IPv6 address come back here, and the port is written
// only where it differs from the scheme's own: https on 443 gives "host", http on 443 gives
// "host:443".
std::string HttpUrl::Authority() const {
    std::string authority = ipv6 ? "[" + host + "]" : host;
    if (port != (https ? 443 : 80))
        authority += ":" + std::to_string(port);
    return authority;
}

std::string HttpUrl::ToString() const {
    return (https ? "https://" : "http://") + Authority() + target;
}

HttpUrl ParseHttpUrl(std::string_view url) {
    HttpUrl parsed;
    const std::size_t schemeLength = SchemeLength(url);
    if (schemeLength == 0 || url.substr(schemeLength, 3) != "://")
        Fail(NetworkErrorKind::BadAddress, "no http:// or https:// at the start");
    const std::string_view scheme = url.substr(0, schemeLength);
    if (EqualsIgnoringAsciiCase(scheme, "https"))
        parsed.https = true;
    else if (!EqualsIgnoringAsciiCase(scheme, "http"))
        Fail(NetworkErrorKind::UnsupportedProtocol,
             "the scheme " + std::string(scheme) + " is not http or https");
    url.remove_prefix(schemeLength + 3);

    const std::size_t authorityEnd = std::min(url.find_first_of("/?#"), url.size());
    std::string_view authority = url.substr(0, authorityEnd);
    std::string_view rest = url.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        Fail(NetworkErrorKind::BadAddress, "user names and passwords in addresses are not sent");

    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            Fail(NetworkErrorKind::BadAddress, "an IPv6 address without its closing bracket");
        parsed.host = std::string(authority.substr(1, close - 1));
        parsed.ipv6 = true;
        if (parsed.host.empty() || !std::all_of(parsed.host.begin(), parsed.host.end(), [](char c) {
                return IsHexDigit(c) || c == ':' || c == '.';
            }))
            Fail(NetworkErrorKind::BadAddress, "a malformed IPv6 address");
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                Fail(NetworkErrorKind::BadAddress, "text after the IPv6 address");
            portText = after.substr(1);
        }
    } else {
        // The split is at the first colon, so "h:1:2" leaves "1:2" as the port, which ParseDecimal
        // refuses.
        const std::size_t colon = authority.find(':');
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
        if (parsed.host.empty() || !std::all_of(parsed.host.begin(), parsed.host.end(), IsHostByte))
            Fail(NetworkErrorKind::BadAddress, "a host name of other characters than letters, "
                                               "digits, '-', '.' and '_'");
    }
    parsed.port = parsed.https ? 443 : 80;
    if (!portText.empty()) {
        const std::optional<std::uint64_t> port = ParseDecimal(portText);
        if (!port || *port == 0 || *port > 65535)
            Fail(NetworkErrorKind::BadAddress, "a port outside 1 to 65535");
        parsed.port = static_cast<std::uint16_t>(*port);
    }

    // The fragment is not part of a request. The target gets a leading '/' where the address has
    // none, and ResolveLocation relies on it when it looks for the last '/' of the base path.
    rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
    if (rest.empty() || rest.front() == '?')
        parsed.target = "/" + EscapeTarget(rest);
    else
        parsed.target = EscapeTarget(rest);
    return parsed;
}

// Returns an address as text, neither checked nor escaped; ParseHttpUrl does both, and also
// refuses other schemes, which pass through here unchanged.
std::string ResolveLocation(const HttpUrl& base, std::string_view location) {
    location = Trim(location);
    location = location.substr(0, std::min(location.find('#'), location.size()));
    const std::size_t schemeLength = SchemeLength(location);
    if (schemeLength > 0 && location.substr(schemeLength, 1) == ":")
        return std::string(location);
    const std::string scheme = base.https ? "https:" : "http:";
    if (location.starts_with("//"))
        return scheme + std::string(location);
    const std::string origin = scheme + "//" + base.Authority();
    const std::string_view basePath =
        std::string_view(base.target)
            .substr(0, std::min(base.target.find('?'), base.target.size()));
    if (location.empty())
        return origin + base.target;
    // A location of a query alone replaces the old query and keeps the path: "?p=2" against
    // "/list?p=1" gives "/list?p=2".
    if (location.front() == '?')
        return origin + std::string(basePath) + std::string(location);

    std::string path;
    std::string_view query;
    // The query is set aside so that slashes and dots inside it are not treated as path segments.
    const std::size_t question = location.find('?');
    const std::string_view locationPath = location.substr(0, question);
    if (question != std::string_view::npos)
        query = location.substr(question);
    if (locationPath.front() == '/')
        path = std::string(locationPath);
    else
        path = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(locationPath);
    return origin + RemoveDotSegments(path) + std::string(query);
}

ResponseReader::ResponseReader(ByteSource& source)
    : source_(source), buffer_(std::make_unique<char[]>(kBufferSize)) {}

ResponseReader::~ResponseReader() = default;

// Adds at least one byte behind the unread ones, or returns false for two reasons: the stream has
// ended (ended_ is set) or the buffer is full of unread bytes (it is not). It may move the unread
// bytes to the front, so pointers and views into the buffer do not survive a call.
bool ResponseReader::Fill() {
    if (ended_)
        return false;
    if (begin_ > 0 && begin_ == end_) {
        begin_ = 0;
        end_ = 0;
    } else if (end_ == kBufferSize && begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == kBufferSize)
        return false;
    const std::size_t got = source_.Receive(buffer_.get() + end_, kBufferSize - end_);
    // The end is remembered, so the source is not asked again after it has answered 0.
    if (got == 0) {
        ended_ = true;
        return false;
    }
    end_ += got;
    received_ += got;
    return true;
}

// The next line without its end ("\n" or "\r\n"), valid until the next read; nullopt when the
// stream ends first. A line over limit is a malformed answer.
std::optional<std::string_view> ResponseReader::ReadLine(std::size_t limit) {
    // Counts the bytes already known to hold no newline, so that a line arriving in small pieces
    // is not scanned from its start each time. It is relative to begin_, and start is computed
    // anew each round, because Fill may move the bytes.
    std::size_t searched = 0;
    for (;;) {
        const char* start = buffer_.get() + begin_;
        const void* newline = std::memchr(start + searched, '\n', end_ - begin_ - searched);
        if (newline != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
            if (length > limit)
                Weird("a line of the answer is too long");
            begin_ += length + 1;
            std::string_view line(start, length);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            return line;
        }
        searched = end_ - begin_;
        if (searched > limit)
            Weird("a line of the answer is too long");
        if (!Fill()) {
            // With the stream still open, Fill failed because the line fills the whole buffer
            // without a newline.
            if (ended_)
                return std::nullopt;
            Weird("a line of the answer is too long");
        }
    }
}

ResponseHead ResponseReader::ReadHead() {
    // Stays false until ReadBody has come to the end of the body, so an exception on the way
    // leaves the connection marked as not reusable.
    reusable_ = false;
    for (int interim = 0;; ++interim) {
        // Twenty interim answers may precede the real one; a twenty-first brings interim to 21 and
        // fails here.
        if (interim > kMaxInterimResponses)
            Weird("too many interim answers");
        const std::uint64_t receivedBefore = received_;
        const bool bufferedBefore = end_ > begin_;
        const auto statusLine = ReadLine(kMaxLine);
        if (!statusLine) {
            // GotNothing means that not one byte of an answer came, neither left in the buffer nor
            // newly received. A closed connection after even one byte, or after an interim answer,
            // is Partial.
            if (interim == 0 && !bufferedBefore && received_ == receivedBefore)
                Fail(NetworkErrorKind::GotNothing, "the connection closed before an answer");
            Fail(NetworkErrorKind::Partial, "the connection closed in the answer's header");
        }
        // "HTTP/1.1 200 OK": the version, a blank, three digits, then anything.
        const std::string_view line = *statusLine;
        if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ' ||
            !std::all_of(line.begin() + 9, line.begin() + 12,
                         [](char c) { return c >= '0' && c <= '9'; }) ||
            (line.size() > 12 && line[12] != ' '))
            Weird("the answer does not begin with an HTTP/1 status line");
        // A fresh head for each round, so that nothing from an interim answer's headers reaches
        // the real one. HTTP/1.1 keeps the connection unless told otherwise, HTTP/1.0 the reverse.
        ResponseHead head;
        const bool http10 = line[7] == '0';
        head.keepAlive = !http10;
        head.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');

        std::size_t headBytes = line.size();
        std::string transferEncoding;
        std::string contentEncoding;
        std::string connection;
        std::optional<std::uint64_t> contentLength;
        bool lengthConflict = false;
        std::optional<std::string> location;
        while (const auto headerLine = ReadFieldLine(headBytes)) {
            const std::string_view text = *headerLine;
            if (text.front() == ' ' || text.front() == '\t')
                Weird("a folded header line"); // obsolete, and refused by the standard
            const std::size_t colon = text.find(':');
            if (colon == 0 || colon == std::string_view::npos)
                Weird("a header line without a name");
            const std::string_view name = text.substr(0, colon);
            if (name.find_first_of(" \t") != std::string_view::npos)
                Weird("a blank in a header's name");
            const std::string_view value = Trim(text.substr(colon + 1));
            // Repeated headers are joined with commas into one list, and copied, because value
            // points into the buffer, which the next line read may shift.
            auto append = [&](std::string& to) {
                if (!to.empty())
                    to += ',';
                to += value;
            };
            if (EqualsIgnoringAsciiCase(name, "Content-Length")) {
                const std::optional<std::uint64_t> length = ParseDecimal(value);
                if (!length)
                    Weird("a Content-Length that is not a number");
                // Equal repeats are accepted. A conflict is only noted here, since it does not
                // count when a Transfer-Encoding header, perhaps still to come, decides the
                // framing.
                if (contentLength && *contentLength != *length)
                    lengthConflict = true;
                contentLength = length;
            } else if (EqualsIgnoringAsciiCase(name, "Transfer-Encoding")) {
                append(transferEncoding);
            } else if (EqualsIgnoringAsciiCase(name, "Content-Encoding")) {
                append(contentEncoding);
            } else if (EqualsIgnoringAsciiCase(name, "Connection")) {
                append(connection);
            } else if (EqualsIgnoringAsciiCase(name, "Location")) {
                location = std::string(value);
            }
        }
        if (head.status < 200) {
            if (head.status == 101)
                Weird("the server switched protocols");
            continue; // 100 Continue, 103 Early Hints: the real answer follows
        }
        if (HasToken(connection, "close"))
            head.keepAlive = false;
        else if (http10 && HasToken(connection, "keep-alive"))
            head.keepAlive = true;
        head.location = std::move(location);
        // These two statuses end with their head even if a Content-Length is given; waiting for
        // that many bytes would stall or eat into the next answer.
        head.hasBody = head.status != 204 && head.status != 304;

        if (!transferEncoding.empty()) {
            // Only chunked is spoken, and it must be the last coding; a length beside it is
            // ignored, as the standard asks.
            std::string_view codings = transferEncoding;
            const std::size_t lastComma = codings.rfind(',');
            const std::string_view last =
                Trim(lastComma == std::string_view::npos ? codings : codings.substr(lastComma + 1));
            // Any comma means more than one coding, so "gzip, chunked" is refused although its
            // last coding is chunked.
            if (!EqualsIgnoringAsciiCase(last, "chunked") || lastComma != std::string_view::npos)
                Weird("a transfer coding other than chunked: " + transferEncoding);
            head.chunked = true;
            head.keepAlive = head.keepAlive && !http10;
        } else if (contentLength) {
            if (lengthConflict)
                Weird("two different Content-Length headers");
            if (*contentLength >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                Weird("a Content-Length out of range");
            head.contentLength = static_cast<std::int64_t>(*contentLength);
        } else if (head.hasBody) {
            head.keepAlive = false; // the body ends when the server closes
        }

        // A list such as "gzip, gzip" matches none of the names and ends as an unknown coding.
        const std::string_view coding = Trim(contentEncoding);
        if (coding.empty() || EqualsIgnoringAsciiCase(coding, "identity"))
            head.coding = ContentCoding::Identity;
        else if (EqualsIgnoringAsciiCase(coding, "gzip") ||
                 EqualsIgnoringAsciiCase(coding, "x-gzip"))
            head.coding = ContentCoding::Gzip;
        else if (EqualsIgnoringAsciiCase(coding, "deflate"))
            head.coding = ContentCoding::Deflate;
        else
            Fail(NetworkErrorKind::BadContentEncoding,
                 "an unknown content coding: " + std::string(coding));
        return head;
    }
}

// Needs the head that ReadHead has just returned, with nothing read in between. The three framings
// feed the decoder through put, and the sink sees decoded bytes only.
void ResponseReader::ReadBody(const ResponseHead& head,
                              const std::function<void(const char*, std::size_t)>& sink) {
    reusable_ = false;
    BodyDecoder decoder(head.coding, sink);
    const auto put = [&decoder](const char* data, std::size_t size) {
        decoder.Put(data, size);
    };
    if (!head.hasBody) {
        reusable_ = head.keepAlive;
        return;
    }
    if (head.chunked)
        ReadChunked(put);
    else if (head.contentLength)
        ReadFramed(static_cast<std::uint64_t>(*head.contentLength), put);
    else
        ReadUntilClosed(put);
    // The check comes before the connection is declared reusable, so a body whose compressed
    // stream ends early leaves reusable_ false.
    decoder.Finish();
    reusable_ = head.keepAlive && (head.chunked || head.contentLength.has_value());
}

void ResponseReader::ReadFramed(std::uint64_t length,
                                const std::function<void(const char*, std::size_t)>& out) {
    while (length > 0) {
        // length counts down, so the error tells how many bytes are still missing, not the
        // announced size.
        if (begin_ == end_ && !Fill())
            Fail(NetworkErrorKind::Partial, std::to_string(length) + " bytes of the body missing");
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(end_ - begin_, length));
        const char* data = buffer_.get() + begin_;
        // The bytes count as read before out sees them; the data stays in place meanwhile, since
        // the buffer is not refilled until the next round.
        begin_ += take;
        length -= take;
        out(data, take);
    }
}

void ResponseReader::ReadChunked(const std::function<void(const char*, std::size_t)>& out) {
    constexpr std::size_t kMaxSizeLine = 4096;
    for (;;) {
        const auto sizeLine = ReadLine(kMaxSizeLine);
        if (!sizeLine)
            Fail(NetworkErrorKind::Partial, "the connection closed between chunks");
        std::string_view digits = *sizeLine;
        // A chunk extension after ';' is cut off: "1A;x=y" announces 26 bytes. Fifteen hexadecimal
        // digits make at most 60 bits, so the conversion below cannot overflow.
        digits = Trim(digits.substr(0, std::min(digits.find(';'), digits.size())));
        if (digits.empty() || digits.size() > 15 ||
            !std::all_of(digits.begin(), digits.end(), IsHexDigit))
            Weird("a malformed chunk size");
        std::uint64_t size = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (size == 0)
            break;
        ReadFramed(size, out);
        // The line end behind the chunk's data is not part of its size and must be taken off, or
        // the next size line would read as empty. Other text found here means that size and data
        // disagree.
        const auto end = ReadLine(2);
        if (!end)
            Fail(NetworkErrorKind::Partial, "the connection closed in a chunk");
        if (!end->empty())
            Weird("a chunk longer than its size");
    }
    // Trailer fields, up to the empty line that ends the body; their values are not used.
    std::size_t trailerBytes = 0;
    // The trailer is read through even though it is not used, so that the buffer stands at the
    // start of the next answer when the connection is kept.
    while (ReadFieldLine(trailerBytes)) {
    }
}

// The empty line that ends a block gives nullopt, so a returned line has at least one character
// and callers may look at its front. The caller's blockBytes adds up over the block; a stream that
// ends inside it is an error, not an end.
std::optional<std::string_view> ResponseReader::ReadFieldLine(std::size_t& blockBytes) {
    const auto line = ReadLine(kMaxLine);
    if (!line)
        Fail(NetworkErrorKind::Partial, "the connection closed in a header block");
    if (line->empty())
        return std::nullopt;
    blockBytes += line->size();
    if (blockBytes > kMaxHeadBytes)
        Weird("a header block too long");
    return line;
}

void ResponseReader::ReadUntilClosed(const std::function<void(const char*, std::size_t)>& out) {
    for (;;) {
        // The buffer is empty when Fill is called, so false can only mean the end of the stream,
        // which here is the regular end of the body. For a compressed body, Finish still tells
        // whether it came too early.
        if (begin_ == end_ && !Fill())
            return;
        const char* data = buffer_.get() + begin_;
        const std::size_t size = end_ - begin_;
        begin_ = end_;
        out(data, size);
    }
}

} // namespace belvora
