// Streaming XML parser over expat that refuses DTDs and reports byte positions.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct XML_ParserStruct;

namespace belvora::xlsx {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Deepest element nesting a part may have. Real parts stay far below it; the cap keeps every
// tree built from a part, and every walk over such a tree, within a depth known in advance.
inline constexpr int kMaxXmlDepth = 256;

// Receives the events of one part. Element names arrive as written (with their prefix); the
// parser tells which namespace a name is in while its element's events are handled.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void OnStart(std::string_view name, const char** attributes) = 0;
    virtual void OnEnd(std::string_view name) = 0;
    virtual void OnText(std::string_view) {}
};

// One parse of one part. Errors throw PackageError with a reason naming the part (also for
// nesting deeper than kMaxXmlDepth, before the handler sees the element); an exception
// thrown by a handler stops the parse and is rethrown from Feed.
class XmlParser {
public:
    XmlParser(XmlHandler& handler, std::string partName);
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    void Feed(std::string_view data, bool last);

    // Ends the parse after the event being handled, without an error: every later event and
    // Feed is ignored. For a reader that goes on with the input in another way.
    void Halt();
    bool Halted() const { return halted_; }
    // Takes up a document that another parse began: `openTags` (the start tags of the elements
    // still open there) is read without events, and the next byte fed counts as byte `offset`,
    // on line `line`.
    void Continue(std::string_view openTags, uint64_t offset, uint64_t line);

    // Position of the event being handled: byte offset from the start of the input and the
    // length of its token (0 for the end of an empty-element tag).
    uint64_t EventOffset() const;
    uint64_t EventLength() const;
    const std::string& PartName() const { return partName_; }

    // Namespaces in scope at the element being handled (its own declarations included, also
    // during its end event). An element's unprefixed name is in the default namespace, an
    // attribute's in none; "" for no namespace or an undeclared prefix.
    std::string_view ElementNamespace(std::string_view name) const;
    std::string_view AttributeNamespace(std::string_view name) const;
    // A prefix ("r:") bound to `uri` and not hidden by a nearer declaration; "" when none.
    std::string PrefixFor(std::string_view uri) const;

private:
    static void Start(void* self, const char* name, const char** attributes);
    static void End(void* self, const char* name);
    static void Text(void* self, const char* text, int length);
    static void Doctype(void* self, const char*, const char*, const char*, int);
    static void XmlDecl(void* self, const char*, const char* encoding, int);
    void Stop(std::exception_ptr error);
    void Declare(const char** attributes);
    std::string_view Resolve(std::string_view prefix) const;

    struct Binding {
        int depth;
        std::string prefix; // without the colon; "" for the default namespace
        std::string uri;
    };

    XmlHandler& handler_;
    std::string partName_;
    XML_ParserStruct* parser_;
    std::exception_ptr error_;
    bool started_ = false;
    bool halted_ = false;
    bool muted_ = false;
    int64_t offsetShift_ = 0;
    uint64_t lineShift_ = 0;
    int depth_ = 0;
    std::vector<Binding> bindings_; // declarations in scope, innermost last
};

// Attribute lookup over expat's name/value array.
const char* FindAttribute(const char** attributes, std::string_view name);
Attributes CopyAttributes(const char** attributes);
// Whether a part starts with a UTF-16 byte-order mark.
bool IsUtf16Xml(std::string_view data);
// A part written in UTF-16 (with its byte-order mark) as UTF-8, its declaration saying so;
// any other part as it is. With `partial`, a piece cut off at the end is left out (for a look
// at the start of a part); otherwise it, and any broken UTF-16, throws PackageError.
std::string XmlAsUtf8(std::string data, const std::string& partName, bool partial = false);

// Whether a namespace is SpreadsheetML's main one, in its transitional or strict form.
bool IsSpreadsheetNamespace(std::string_view uri);
// Whether a namespace is that of relationship ids, in either form.
bool IsRelationshipsNamespace(std::string_view uri);
// Local part of a qualified name ("x:row" -> "row").
std::string_view LocalName(std::string_view name);
// Parses a whole part held in memory.
void ParseXml(XmlHandler& handler, const std::string& partName, std::string_view data);

} // namespace belvora::xlsx
