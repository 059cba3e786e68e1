// Request parsing, response heads and zlib body encodings for the replica's HTTP server.
#include "http_message.h"

#include <cstdint>
#include <stdexcept>
#include <zlib.h>

namespace belvora::replica {
namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

} // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::size_t FindHeadEnd(std::string_view data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '\n') {
            continue;
        }
        if (i + 1 < data.size() && data[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
            return i + 3;
        }
    }
    return std::string_view::npos;
}

std::optional<HttpRequest> ParseRequestHead(std::string_view head) {
    HttpRequest request;
    std::size_t lineEnd = head.find('\n');
    if (lineEnd == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view requestLine = Trim(head.substr(0, lineEnd));
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return std::nullopt;
    }
    const std::string_view method = requestLine.substr(0, firstSpace);
    const std::string_view target =
        Trim(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    const std::string_view version = requestLine.substr(lastSpace + 1);
    if (method.empty() || target.empty() || target.front() != '/' ||
        version.substr(0, 7) != "HTTP/1.") {
        return std::nullopt;
    }
    for (const char c : method) {
        if (!IsTokenChar(c)) {
            return std::nullopt;
        }
    }
    request.method = method;
    request.target = target;

    std::size_t pos = lineEnd + 1;
    while (pos < head.size()) {
        lineEnd = head.find('\n', pos);
        if (lineEnd == std::string_view::npos) {
            lineEnd = head.size();
        }
        const std::string_view line = Trim(head.substr(pos, lineEnd - pos));
        pos = lineEnd + 1;
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return std::nullopt;
        }
        std::string name;
        for (const char c : line.substr(0, colon)) {
            if (!IsTokenChar(c)) {
                return std::nullopt;
            }
            name.push_back(LowerAscii(c));
        }
        const std::string_view value = Trim(line.substr(colon + 1));
        auto [it, inserted] = request.headers.try_emplace(std::move(name), value);
        if (!inserted) {
            it->second += ", ";
            it->second += value;
        }
    }
    return request;
}

std::string_view ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

std::string_view EncodingToken(BodyEncoding encoding) {
    switch (encoding) {
    case BodyEncoding::Gzip:
        return "gzip";
    case BodyEncoding::Deflate:
        return "deflate";
    case BodyEncoding::Identity:
        break;
    }
    return "identity";
}

std::string EncodeBody(std::string_view body, BodyEncoding encoding) {
    if (encoding == BodyEncoding::Identity) {
        return std::string(body);
    }
    // 15 window bits give the zlib wrapper; 16 more ask zlib for the gzip wrapper.
    const int windowBits = encoding == BodyEncoding::Gzip ? 15 + 16 : 15;
    if (body.size() > 0xFFFFFFFFu) {
        throw std::length_error("archive replica: body too large to encode");
    }
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("archive replica: deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("archive replica: deflate failed");
    }
    out.resize(written);
    return out;
}

namespace {

// Raw deflate data for count zero bytes that ends on a byte boundary without a final block, so
// that copies of it may follow one another: a fresh stream cannot refer to earlier copies.
std::string ZeroSegment(std::size_t count) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("archive replica: deflateInit2 failed");
    }
    const std::string zeros(count, '\0');
    std::string out(deflateBound(&stream, static_cast<uLong>(count)) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, count == 0 ? Z_FINISH : Z_FULL_FLUSH);
    const uLong written = stream.total_out;
    const bool complete = stream.avail_in == 0 && stream.avail_out > 0;
    deflateEnd(&stream);
    if ((result != Z_OK && result != Z_STREAM_END) || !complete) {
        throw std::runtime_error("archive replica: deflate failed");
    }
    out.resize(written);
    return out;
}

void AppendLittleEndian32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace

std::string InflatingGzipBody(std::uint64_t decodedSize) {
    constexpr std::size_t kBlock = 1 << 20;
    const std::string block = ZeroSegment(kBlock);
    const std::size_t rest = static_cast<std::size_t>(decodedSize % kBlock);
    const std::uint64_t blocks = decodedSize / kBlock;

    // Header: magic, deflate, no flags, no time, no extra flags, Unix.
    std::string body("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    body.reserve(body.size() + block.size() * blocks + 64);
    const std::string zeros(kBlock, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t i = 0; i < blocks; ++i) {
        body += block;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), kBlock);
    }
    if (rest > 0) {
        body += ZeroSegment(rest);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(rest));
    }
    body += ZeroSegment(0); // the final, empty block
    AppendLittleEndian32(body, static_cast<std::uint32_t>(crc));
    AppendLittleEndian32(body, static_cast<std::uint32_t>(decodedSize & 0xFFFFFFFFu));
    return body;
}

std::string ResponseHead(int status,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::size_t bodyLength) {
    std::string head = "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += ReasonPhrase(status);
    head += "\r\n";
    bool hasLength = false;
    bool hasConnection = false;
    for (const auto& [name, value] : headers) {
        hasLength = hasLength || EqualsIgnoringCase(name, "Content-Length");
        hasConnection = hasConnection || EqualsIgnoringCase(name, "Connection");
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    if (!hasLength) {
        head += "Content-Length: ";
        head += std::to_string(bodyLength);
        head += "\r\n";
    }
    if (!hasConnection) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    return head;
}

} // namespace belvora::replica
