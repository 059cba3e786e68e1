// The few pieces of HTTP/1.1 the replica needs: request heads, response heads, body encodings.
#pragma once

#include "archive_replica.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace belvora::replica {

struct HttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case; repeated names joined
};

// Length of the request head including its blank line, or npos while the blank line has not
// arrived. Bare line feeds are taken too, for hand-typed requests.
std::size_t FindHeadEnd(std::string_view data);

// Null for a head that is not an HTTP/1.x request.
std::optional<HttpRequest> ParseRequestHead(std::string_view head);

std::string_view ReasonPhrase(int status);

// The body as sent with the given content coding (gzip: RFC 1952, deflate: the zlib format of
// RFC 1950, as the HTTP coding is defined).
std::string EncodeBody(std::string_view body, BodyEncoding encoding);
std::string_view EncodingToken(BodyEncoding encoding);

// Status line and headers; Content-Length and Connection: close are added unless given.
std::string ResponseHead(int status,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::size_t bodyLength);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

} // namespace belvora::replica
