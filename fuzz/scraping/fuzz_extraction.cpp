// Fuzzes the marker extraction against a plain, slow reference of the same rules.
//
// Input layout: one byte of mode, four bytes of marker lengths, the four markers, then the text.
#include "scraping/extraction.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using belvora::TMissingPairMode;
constexpr std::size_t npos = std::string_view::npos;

// Aborting makes libFuzzer stop and keep the input that caused the mismatch. Unlike assert, the
// check also works when NDEBUG is defined.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// Folds ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// must match exactly.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Tries each position in turn. An empty marker is never found, and a start beyond the end of the
// text gives npos because the loop condition fails at once.
std::size_t RefFind(std::string_view text, std::string_view marker, std::size_t from) {
    if (marker.empty())
        return npos;
    for (std::size_t i = from; i + marker.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < marker.size() && same; ++k)
            same = Upper(text[i + k]) == Upper(marker[k]);
        if (same)
            return i;
    }
    return npos;
}

// Deletes quotes walking backwards, as the rule is stated, rather than keeping them forwards.
std::string RefTrimUnquote(std::string_view s) {
    std::string t(s);
    // The cast matters where char is signed: bytes from 128 up would be negative and get trimmed
    // as if they were blanks.
    while (!t.empty() && static_cast<unsigned char>(t.front()) <= 32)
        t.erase(0, 1);
    while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32)
        t.pop_back();
    // A lone quote is both front and back, so the size test keeps it as text. Blanks inside the
    // quotes survive, since trimming is already done.
    if (t.size() < 2 || t.front() != '"' || t.back() != '"')
        return t;
    t = t.substr(1, t.size() - 2);
    // A quote goes unless another stands right before it, so each run loses its first quote: a""b
    // becomes a"b. Going backwards, an erase never shifts the bytes still to be visited.
    for (std::size_t i = t.size(); i-- > 0;) {
        if (t[i] == '"' && !(i > 0 && t[i - 1] == '"'))
            t.erase(i, 1);
    }
    return t;
}

struct RefPair {
    bool raises = false;
    std::string value;
    std::string remaining;
};

// For text a<b>c with markers < and >, the value is b and the remaining text is c. A missing start
// marker gives an empty value and leaves the text whole in every mode, even mpRaise.
RefPair RefCutBetween(std::string_view text, std::string_view start, std::string_view end,
                      TMissingPairMode mode) {
    RefPair r;
    r.remaining = std::string(text);
    const std::size_t s = RefFind(text, start, 0);
    if (s == npos)
        return r;
    const std::string rest(text.substr(s + start.size()));
    // An empty end marker means "up to the end of the text" and has to be handled before the
    // search, which would report it as missing.
    if (end.empty()) {
        r.value = RefTrimUnquote(rest);
        r.remaining.clear();
        return r;
    }
    const std::size_t e = RefFind(rest, end, 0);
    if (e != npos) {
        r.value = RefTrimUnquote(rest.substr(0, e));
        r.remaining = rest.substr(e + end.size());
    } else if (mode == TMissingPairMode::mpRaise) {
        r.raises = true;
    } else if (mode == TMissingPairMode::mpToEnd) {
        r.value = RefTrimUnquote(rest);
        r.remaining.clear();
    }
    // In the mode not named above, a missing end marker gives an empty value and an unchanged
    // text.
    return r;
}

void CheckPair(std::string_view text, std::string_view start, std::string_view end,
               TMissingPairMode mode) {
    const RefPair expected = RefCutBetween(text, start, end, mode);
    std::string_view source = text;
    bool raised = false;
    std::string extracted;
    std::string cut;
    try {
        extracted = belvora::ExtractBetween(text, start, end, mode);
    } catch (const belvora::ExtractionError&) {
        raised = true;
    }
    Require(raised == expected.raises, "ExtractBetween raising");
    try {
        cut = belvora::CutBetween(source, start, end, mode);
        Require(!raised, "CutBetween raised where ExtractBetween did not");
    } catch (const belvora::ExtractionError&) {
        Require(raised, "CutBetween raised alone");
        // Compares the pointer as well as the size: after an exception the caller must still hold
        // the very same view.
        Require(source.data() == text.data() && source.size() == text.size(),
                "source changed by a raising cut");
        return;
    }
    Require(extracted == expected.value && cut == expected.value, "pair value");
    Require(source == expected.remaining, "pair remaining text");
    // Equal contents are not enough: the view must still end where the text ends, even when
    // nothing remains.
    Require(source.data() + source.size() == text.data() + text.size(), "cut is not a tail");
}

void CheckSegments(std::string_view text, std::string_view marker) {
    std::string_view source = text;
    std::string reference(text);
    // Each step removes at least one byte or returns empty with nothing left to find; the bound
    // only guards the fuzzer against a fault that would loop forever.
    for (std::size_t step = 0; step <= text.size() + 1; ++step) {
        std::string expectedValue;
        const std::size_t at = RefFind(reference, marker, 0);
        if (at != npos) {
            const std::size_t from = at + marker.size();
            // Searching from one byte further means a segment takes at least one byte when any
            // follow its marker: with marker |, the text ||a yields |a. The next marker stays in
            // front for the following step, so |a|b gives a, then b.
            std::size_t next = RefFind(reference, marker, from + 1);
            if (next == npos)
                next = reference.size();
            expectedValue = RefTrimUnquote(std::string_view(reference).substr(from, next - from));
            reference.erase(0, next);
        }
        const std::string value = belvora::CutSegment(source, marker);
        Require(value == expectedValue, "segment value");
        Require(source == reference, "segment remaining text");
        if (at == npos || source.empty())
            return;
    }
    Require(false, "CutSegment does not advance");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    const auto mode = static_cast<TMissingPairMode>(data[0] % 3);
    std::size_t lengths[4];
    for (int i = 0; i < 4; ++i)
        lengths[i] = data[1 + i] % 8;
    std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
    std::string_view markers[4];
    for (int i = 0; i < 4; ++i) {
        // Markers are cut one after another and clipped to the bytes left, so a short input gives
        // short or empty markers and an empty text.
        const std::size_t n = lengths[i] < rest.size() ? lengths[i] : rest.size();
        markers[i] = rest.substr(0, n);
        rest.remove_prefix(n);
    }
    const std::string_view text = rest;

    // The stride keeps this to a handful of starts however long the text is. For 8 bytes they are
    // 0, 3, 6 and 9, the last one past the end.
    for (std::size_t from = 0; from <= text.size() + 1; from += 1 + text.size() / 4)
        Require(belvora::FindMarker(text, markers[0], from) == RefFind(text, markers[0], from),
                "FindMarker");
    Require(belvora::TrimUnquote(text) == RefTrimUnquote(text), "TrimUnquote");
    CheckPair(text, markers[0], markers[1], mode);
    CheckPair(text, markers[2], markers[3], mode);
    CheckSegments(text, markers[0]);
    // Nested extraction has no reference here, so only general properties are checked: the length
    // of the result and the mode in which it may raise.
    try {
        const std::string nested =
            belvora::ExtractNested(text, markers[0], markers[1], markers[2], markers[3], mode);
        Require(nested.size() <= text.size(), "nested value longer than the text");
    } catch (const belvora::ExtractionError&) {
        Require(mode == TMissingPairMode::mpRaise, "nested raised outside mpRaise");
    }
    return 0;
}
