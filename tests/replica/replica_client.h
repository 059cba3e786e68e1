// A small client and page reader of the replica's tests: libcurl for the requests, plain string
// matching for the pages, so that a fault in the replica's markup cannot hide behind a shared
// parser.
#pragma once

#include "archive_replica.h"

#include <cstddef>
#include <cstdio>
#include <curl/curl.h>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace belvora::replica {

// Fetches pages with libcurl and cuts them apart by searching for fixed markers. Fetch gathers the
// body and headers through two callbacks into a Fetched, whose body then goes to ReadList or
// ReadOwnPage. Both lower the ASCII letters of the page first and rely on Between, so the text
// they return is lower-case and a marker that is not found becomes an empty optional. Each Fetch
// call uses its own curl handle, which lets several threads call it at the same time.
inline std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Strips bytes up to the space character, control characters included. The cast keeps UTF-8 bytes
// above 127 from counting as negative and being stripped; a space entity stays.
inline std::string Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') {
        s.remove_suffix(1);
    }
    return std::string(s);
}

inline std::string Format(const char* format, int value) {
    char buffer[256];
    // Output beyond 255 characters is cut off.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

inline std::string Format(const char* format, int a, int b) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

struct FetchOptions {
    // When empty, curl's default certificate store is used.
    std::string caFile{};
    bool verify = true;
    bool follow = false;
    bool decode = false; // let curl undo gzip/deflate
    // Zero sets no limit on the transfer.
    long timeoutMs = 0;
    std::vector<std::string> headers{};
};

struct Fetched {
    CURLcode code = CURLE_OK;
    // Stays 0 when no response arrived.
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // of the last response, names in lower case
};

inline std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    // curl aborts the transfer if the returned count differs from what it passed in.
    return size * count;
}

inline std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
    const std::string line(data, size * count);
    // A status line begins a new response, for instance after a redirect, so the headers gathered
    // so far are dropped.
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        // Split at the first colon, so a value may contain colons itself. If a name repeats, the
        // last value wins.
        headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    return size * count;
}

inline Fetched Fetch(const std::string& url, const FetchOptions& options = {}) {
    Fetched result;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string& header : options.headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for timeouts, which matters when several threads fetch at
    // once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Without decode the body is kept exactly as it was sent, compressed or not.
    if (options.decode) {
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    }
    if (!options.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options.verify ? 1L : 0L);
    // The value 2 makes curl check that the certificate matches the host name; 0 turns that check
    // off.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options.verify ? 2L : 0L);
    if (options.timeoutMs > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    }
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // curl does not copy this list, so it must outlive the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

inline std::string HeaderOf(const Fetched& fetched, const std::string& name) {
    // Names are stored in lower case, so the name asked for must be lower-case too. A missing
    // header and an empty one both give an empty string.
    const auto it = fetched.headers.find(name);
    return it == fetched.headers.end() ? std::string() : it->second;
}

// Text between the first start and the first end after it, as the site's readers cut it.
inline std::optional<std::string> Between(std::string_view text, std::string_view start,
                                          std::string_view end) {
    const std::size_t from = text.find(start);
    if (from == std::string_view::npos) {
        return std::nullopt;
    }
    // The search begins behind the start marker, so an end that also occurs within the marker is
    // not matched.
    const std::size_t to = text.find(end, from + start.size());
    if (to == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text.substr(from + start.size(), to - from - start.size()));
}

// One draw of a list page. An empty optional means that its markers were not found, while an empty
// string means they were there with nothing between them.
struct Segment {
    std::optional<int> link;
    std::optional<std::string> date;
    std::optional<std::string> container; // inner text of the number container, trimmed
    std::string text;
};

// The segments of a list page, or nothing when the page has no draws block. Tag case is
// ignored, as the markers are matched without regard to ASCII case.
inline std::optional<std::vector<Segment>> ReadList(const std::string& page,
                                                    std::string_view archive, bool nested) {
    const std::optional<std::string> block =
        Between(Lower(page), "<div class=\"data drawings_data\">", "<div class=\"content_decor\">");
    if (!block) {
        return std::nullopt;
    }
    constexpr std::string_view kElem = "<div class=\"elem\">";
    std::vector<Segment> segments;
    std::size_t pos = block->find(kElem);
    while (pos != std::string::npos) {
        const std::size_t next = block->find(kElem, pos + kElem.size());
        Segment segment;
        // A segment reaches to the next element's start, and the last one to the end of the block.
        segment.text = block->substr(pos + kElem.size(), next == std::string::npos
                                                             ? std::string::npos
                                                             : next - pos - kElem.size());
        if (const auto link =
                Between(segment.text, "<a href=\"" + Lower(std::string(archive)) + "/", "\">")) {
            // Leading zeros vanish, so 0007 reads as 7. Text that does not begin with a number
            // makes stoi throw.
            segment.link = std::stoi(*link);
        }
        segment.date = Between(segment.text, "<div class=\"draw_date\" title=\"", "\">");
        if (nested) {
            if (const auto outer = Between(segment.text, "<div class=\"container cleared\"",
                                           "<div class=\"controls\">")) {
                // The outer marker stops before the end of its tag, so the first closing bracket
                // is skipped here before the content is taken.
                if (const auto inner = Between(*outer, ">", "</div>")) {
                    segment.container = Trim(*inner);
                }
            }
        } else if (const auto single =
                       Between(segment.text, "<div class=\"container cleared\">", "</div>")) {
            segment.container = Trim(*single);
        }
        segments.push_back(std::move(segment));
        pos = next;
    }
    return segments;
}

// The numbers of a draw's own page, or nothing when it has no number block.
inline std::optional<std::vector<int>> ReadOwnPage(const std::string& page) {
    const auto block = Between(Lower(page), "<div class=\"winning_numbers cleared\">", "</div>");
    if (!block) {
        return std::nullopt;
    }
    std::vector<int> numbers;
    // The optional minus sign lets a negative number be read as shown instead of being dropped.
    // Range is not checked, so 256 comes through as well.
    static const std::regex number(R"(<p class="number">(-?\d+)</p>)");
    for (std::sregex_iterator it(block->begin(), block->end(), number), end; it != end; ++it) {
        numbers.push_back(std::stoi((*it)[1]));
    }
    // Empty when the block is there but holds no matching number.
    return numbers;
}

inline std::vector<int> Joined(const ReplicaDraw& draw) {
    // Works on a copy, main numbers first and extras behind them, the order in which a draw page
    // is read.
    std::vector<int> all = draw.numbers;
    all.insert(all.end(), draw.extras.begin(), draw.extras.end());
    return all;
}

} // namespace belvora::replica
