// Streaming XML parser over expat that refuses DTDs and reports byte positions.
#include "workbook/xlsx/xml_parser.h"

#include "support/format_text.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"

#include <cstring>
#include <expat.h>

namespace belvora::xlsx {

// Wraps expat so that handlers written in C++ can receive events, throw and ask about namespaces.
// Feed passes bytes to expat, whose static callbacks find the parser through the user data
// pointer, keep depth and namespace bindings up to date and forward events to the handler.
// Exceptions never cross expat's C frames: a callback stores the first one, stops expat, and Feed
// rethrows it. Input has to be UTF-8, so a UTF-16 part goes through XmlAsUtf8 before it is fed.
XmlParser::XmlParser(XmlHandler& handler, std::string partName)
    : handler_(handler), partName_(std::move(partName)), parser_(XML_ParserCreate("UTF-8")) {
    if (parser_ == nullptr)
        throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlParser::Start, &XmlParser::End);
    XML_SetCharacterDataHandler(parser_, &XmlParser::Text);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlParser::Doctype);
    XML_SetXmlDeclHandler(parser_, &XmlParser::XmlDecl);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlParser::~XmlParser() {
    XML_ParserFree(parser_);
}

void XmlParser::Stop(std::exception_ptr error) {
    // The first error wins; one raised by a later event would hide the cause.
    if (!error_)
        error_ = std::move(error);
    // XML_FALSE makes the stop final: expat cannot be resumed, only freed.
    XML_StopParser(parser_, XML_FALSE);
}

void XmlParser::Start(void* self, const char* name, const char** attributes) {
    auto* me = static_cast<XmlParser*>(self);
    // Expat may deliver a few more events after a stop; handlers never see them.
    if (me->error_ || me->halted_)
        return;
    // Counted before the check, so level 256 is accepted and level 257 stops the parse.
    if (++me->depth_ > kMaxXmlDepth) {
        me->Stop(std::make_exception_ptr(PackageError(FormatText(
            texts::kNestedTooDeepReason, {me->partName_, std::to_string(kMaxXmlDepth)}))));
        return;
    }
    // Also for tags read without events: what they declare stays in scope below them.
    me->Declare(attributes);
    if (me->muted_)
        return;
    try {
        me->handler_.OnStart(name, attributes);
    } catch (...) {
        me->Stop(std::current_exception());
    }
}

void XmlParser::End(void* self, const char* name) {
    auto* me = static_cast<XmlParser*>(self);
    if (me->error_ || me->halted_)
        return;
    if (!me->muted_) {
        try {
            me->handler_.OnEnd(name);
        } catch (...) {
            me->Stop(std::current_exception());
        }
    }
    // Runs after OnEnd and before the depth drops, so the handler still sees the element's own
    // declarations, and exactly those made at this depth are removed. Muted tags are popped too,
    // as Start declared them.
    while (!me->bindings_.empty() && me->bindings_.back().depth == me->depth_)
        me->bindings_.pop_back();
    --me->depth_;
}

void XmlParser::Declare(const char** attributes) {
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        const char* key = attributes[i];
        // Accepts "xmlns" and "xmlns:r" but not a name like "xmlnsfoo", whose sixth character is
        // neither the end nor a colon.
        if (std::strncmp(key, "xmlns", 5) != 0 || (key[5] != '\0' && key[5] != ':'))
            continue;
        bindings_.push_back(
            {depth_, key[5] == ':' ? std::string(key + 6) : std::string(), attributes[i + 1]});
    }
}

// Searches from the innermost declaration outwards. An xmlns="" is found as a binding with an
// empty uri, so it hides an outer default namespace. The view points into bindings_ and must not
// be kept past the current event, since the next declaration or end tag may invalidate it.
std::string_view XmlParser::Resolve(std::string_view prefix) const {
    if (prefix == "xml")
        return "http://www.w3.org/XML/1998/namespace";
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->prefix == prefix)
            return it->uri;
    return {};
}

std::string_view XmlParser::ElementNamespace(std::string_view name) const {
    const size_t colon = name.find(':');
    return Resolve(colon == std::string_view::npos ? std::string_view() : name.substr(0, colon));
}

std::string_view XmlParser::AttributeNamespace(std::string_view name) const {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : Resolve(name.substr(0, colon));
}

std::string XmlParser::PrefixFor(std::string_view uri) const {
    // The Resolve test drops hidden prefixes: if an outer element binds r to `uri` and an inner
    // one binds r to something else, the outer binding is passed over. The default namespace is
    // skipped because it cannot qualify an attribute.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (!it->prefix.empty() && it->uri == uri && Resolve(it->prefix) == uri)
            return it->prefix + ":";
    return "";
}

bool IsUtf16Xml(std::string_view data) {
    return data.size() >= 2 &&
           ((data[0] == '\xFE' && data[1] == '\xFF') || (data[0] == '\xFF' && data[1] == '\xFE'));
}

std::string XmlAsUtf8(std::string data, const std::string& partName, bool partial) {
    if (!IsUtf16Xml(data))
        return data;
    const bool bigEndian = data[0] == '\xFE';
    // Reads one 16-bit unit in the order the mark gave: bytes 04 16 are 0x0416 in big-endian and
    // 0x1604 in little-endian. The caller must make sure two bytes remain.
    auto unit = [&](size_t at) {
        const auto a = static_cast<unsigned char>(data[at]);
        const auto b = static_cast<unsigned char>(data[at + 1]);
        return static_cast<uint32_t>(bigEndian ? a << 8 | b : b << 8 | a);
    };
    auto broken = [&] {
        return PackageError(FormatText(texts::kEncodingReason, {partName}));
    };
    std::string out;
    out.reserve(data.size());
    // Starts behind the two-byte mark, which is not carried over to the output.
    size_t at = 2;
    while (at + 2 <= data.size()) {
        uint32_t code = unit(at);
        at += 2;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (at + 2 > data.size()) {
                // The high half is already consumed but not written, so a partial result ends at
                // the last whole character.
                if (partial)
                    break;
                throw broken();
            }
            const uint32_t low = unit(at);
            if (low < 0xDC00 || low > 0xDFFF)
                throw broken();
            at += 2;
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
            // below as F0 9F 98 80.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            // A low surrogate is valid only after a high one, which the branch above would have
            // consumed.
            throw broken();
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            // Six bits go into each trailing byte: 0x0416 becomes D0 96.
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Reached with a byte left over when the length is odd.
    if (at != data.size() && !partial)
        throw broken();
    // The declaration names the encoding the text is now in.
    if (out.rfind("<?xml", 0) == 0) {
        const size_t end = out.find("?>");
        // Needed because XmlDecl refuses a declared encoding other than UTF-8. Only the text
        // between the quotes is replaced, with either quote character, and a declaration without
        // an encoding stays as it is.
        const size_t key = out.find("encoding", 0);
        if (key != std::string::npos && key < end) {
            const size_t open = out.find_first_of("\"'", key);
            const size_t close = open == std::string::npos || open > end
                                     ? std::string::npos
                                     : out.find(out[open], open + 1);
            if (close != std::string::npos && close < end)
                out.replace(open + 1, close - open - 1, "UTF-8");
        }
    }
    return out;
}

bool IsSpreadsheetNamespace(std::string_view uri) {
    return uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
           uri == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

bool IsRelationshipsNamespace(std::string_view uri) {
    return uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
           uri == "http://purl.oclc.org/ooxml/officeDocument/relationships";
}

// Expat may deliver one run of text in several calls, so a handler has to join the pieces itself.
void XmlParser::Text(void* self, const char* text, int length) {
    auto* me = static_cast<XmlParser*>(self);
    if (me->error_ || me->halted_ || me->muted_)
        return;
    try {
        me->handler_.OnText(std::string_view(text, static_cast<size_t>(length)));
    } catch (...) {
        me->Stop(std::current_exception());
    }
}

// Expat calls this at the start of the declaration, before any entity in it is declared, so entity
// expansion never begins.
void XmlParser::Doctype(void* self, const char*, const char*, const char*, int) {
    auto* me = static_cast<XmlParser*>(self);
    me->Stop(std::make_exception_ptr(PackageError(FormatText(texts::kDtdReason, {me->partName_}))));
}

void XmlParser::XmlDecl(void* self, const char*, const char* encoding, int) {
    auto* me = static_cast<XmlParser*>(self);
    // The parser was created with a fixed UTF-8 encoding, which overrides the declaration; without
    // this test, another declared encoding would be silently read as UTF-8. A declaration without
    // an encoding passes.
    if (encoding != nullptr && !EqualsIgnoringAsciiCase(encoding, "UTF-8"))
        me->Stop(std::make_exception_ptr(
            PackageError(FormatText(texts::kEncodingReason, {me->partName_}))));
}

void XmlParser::Halt() {
    halted_ = true;
    XML_StopParser(parser_, XML_FALSE);
}

// Must come before the rest of the document is fed. Muting keeps the handler silent while depth
// and namespaces build up, so the end tags that follow find matching starts.
void XmlParser::Continue(std::string_view openTags, uint64_t offset, uint64_t line) {
    muted_ = true;
    Feed(openTags, false);
    muted_ = false;
    // Expat also counts the bytes of openTags. With 40 bytes of tags and offset 1000 the shift is
    // 960, so expat's index 40 is reported as 1000.
    offsetShift_ = static_cast<int64_t>(offset) - static_cast<int64_t>(openTags.size());
    lineShift_ = line - 1;
}

void XmlParser::Feed(std::string_view data, bool last) {
    if (halted_)
        return;
    if (!started_ && !data.empty()) {
        started_ = true;
        // Byte positions are only meaningful for UTF-8 input.
        if (data.size() >= 2 &&
            ((data[0] == '\xFE' && data[1] == '\xFF') || (data[0] == '\xFF' && data[1] == '\xFE')))
            throw PackageError(FormatText(texts::kEncodingReason, {partName_}));
    }
    // With `last` set, the loop runs even for empty data, since expat must be told of the end to
    // notice unclosed elements.
    while (!data.empty() || last) {
        // XML_Parse takes an int length, so larger input goes in pieces of at most 1 GiB, and only
        // the last piece may be final.
        const size_t piece = std::min<size_t>(data.size(), 1 << 30);
        const bool final = last && piece == data.size();
        const auto status =
            XML_Parse(parser_, data.data(), static_cast<int>(piece), final ? XML_TRUE : XML_FALSE);
        // Tested before the status: a deliberate stop also makes XML_Parse report failure, which
        // would otherwise be taken for malformed XML.
        if (error_)
            std::rethrow_exception(error_);
        if (halted_)
            return;
        if (status != XML_STATUS_OK)
            throw PackageError(FormatText(
                texts::kMalformedXmlReason,
                {partName_, std::to_string(XML_GetCurrentLineNumber(parser_) + lineShift_)}));
        data.remove_prefix(piece);
        if (final)
            break;
    }
}

uint64_t XmlParser::EventOffset() const {
    return static_cast<uint64_t>(XML_GetCurrentByteIndex(parser_) + offsetShift_);
}

uint64_t XmlParser::EventLength() const {
    return static_cast<uint64_t>(XML_GetCurrentByteCount(parser_));
}

// Compares the name as written, prefix included, so "r:id" is not found if the part uses another
// prefix. The result belongs to expat and is valid only during the start event; CopyAttributes
// makes a copy that lasts.
const char* FindAttribute(const char** attributes, std::string_view name) {
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
        if (name == attributes[i])
            return attributes[i + 1];
    return nullptr;
}

Attributes CopyAttributes(const char** attributes) {
    Attributes result;
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
        result.emplace_back(attributes[i], attributes[i + 1]);
    return result;
}

std::string_view LocalName(std::string_view name) {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Data with a UTF-16 mark is refused here, not converted.
void ParseXml(XmlHandler& handler, const std::string& partName, std::string_view data) {
    XmlParser parser(handler, partName);
    parser.Feed(data, true);
}

} // namespace belvora::xlsx
