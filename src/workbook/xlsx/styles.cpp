// The workbook's style sheet: reads cell formats and appends new style records.
#include "workbook/xlsx/styles.h"

#include "support/errors.h"
#include "support/format_text.h"
#include "support/text_edits.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace belvora::xlsx {

namespace {

// Serialize uses this order to place a list the file lacks: the new text goes before the first
// top-level element that ranks later. A name missing here ranks last through OrderOf, so new lists
// also go ahead of unknown elements.
constexpr std::array<std::string_view, 11> kTopLevelOrder = {
    "numFmts",    "fonts", "fills",       "borders", "cellStyleXfs", "cellXfs",
    "cellStyles", "dxfs",  "tableStyles", "colors",  "extLst"};
// These lists are parsed into items and can grow. Other top-level elements, such as cellStyleXfs
// or dxfs, have just their name and offset noted and stay as source text. Serialize walks this
// same array, so a list left out of it would never be written.
constexpr std::array<std::string_view, 5> kContainers = {"numFmts", "fonts", "fills", "borders",
                                                         "cellXfs"};
// ChildOf relies on this order when it adds a child to a font. A new b, for example, has to land
// before an existing sz, because the schema fixes the sequence.
constexpr std::array<std::string_view, 15> kFontOrder = {
    "b",         "i",  "strike", "condense", "extend", "outline", "shadow", "u",
    "vertAlign", "sz", "color",  "name",     "family", "charset", "scheme"};
// The start/left and end/right pairs sit side by side because a border may use either spelling for
// the same edge.
constexpr std::array<std::string_view, 9> kEdgeOrder = {
    "start", "left", "end", "right", "top", "bottom", "diagonal", "vertical", "horizontal"};
constexpr std::array<std::string_view, 3> kXfOrder = {"alignment", "protection", "extLst"};

// Returns null when the attribute is absent, which callers treat differently from an empty value.
// The pointer refers to the stored string, so it is good only until that attribute list is
// changed.
const char* GetAttr(const Attributes& attributes, std::string_view name) {
    for (const auto& [key, value] : attributes)
        if (key == name)
            return value.c_str();
    return nullptr;
}

// An existing attribute keeps its position and a new one goes to the end. Position matters because
// SerializeElement writes attributes in stored order and Intern compares that text.
void SetAttr(Attributes& attributes, std::string_view name, std::string value) {
    for (auto& [key, old] : attributes)
        if (key == name) {
            old = std::move(value);
            return;
        }
    attributes.emplace_back(std::string(name), std::move(value));
}

void EraseAttr(Attributes& attributes, std::string_view name) {
    std::erase_if(attributes, [&](const auto& pair) { return pair.first == name; });
}

// Parses a leading decimal integer and ignores what follows it, so "12abc" gives 12. Absent,
// empty, non-numeric and out-of-range text all give the fallback.
int AttrInt(const Attributes& attributes, std::string_view name, int fallback = 0) {
    const char* text = GetAttr(attributes, name);
    if (text == nullptr)
        return fallback;
    int value = fallback;
    const std::string_view s(text);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() ? value : fallback;
}

// A null text counts as true because a flag element without val, such as <b/>, switches the
// property on. Callers for which absence means off must test for null first.
bool IsTrue(const char* text) {
    return text == nullptr || !(std::string_view(text) == "0" || std::string_view(text) == "false");
}

std::string SizeText(double size) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, size);
    return std::string(buffer, result.ptr);
}

struct LineKind {
    int lineStyle;
    int weight;
};

// Splits one file style name into the separate line style and weight that Excel's object model
// uses. Missing or unknown names give no line with a thin weight, and ApplyToEdge depends on that
// to recognise an empty edge.
LineKind LineFromStyle(std::string_view style) {
    using namespace excel;
    static const std::pair<std::string_view, LineKind> kMap[] = {
        {"thin", {kContinuous, kThin}},
        {"medium", {kContinuous, kMedium}},
        {"thick", {kContinuous, kThick}},
        {"hair", {kContinuous, kHairline}},
        {"dashed", {kDash, kThin}},
        {"mediumDashed", {kDash, kMedium}},
        {"dotted", {kDot, kThin}},
        {"dashDot", {kDashDot, kThin}},
        {"mediumDashDot", {kDashDot, kMedium}},
        {"dashDotDot", {kDashDotDot, kThin}},
        {"mediumDashDotDot", {kDashDotDot, kMedium}},
        {"slantDashDot", {kSlantDashDot, kMedium}},
        {"double", {kDouble, kThick}},
    };
    for (const auto& [name, kind] : kMap)
        if (name == style)
            return kind;
    return {kLineStyleNone, kThin};
}

// The reverse of LineFromStyle. The file format has no name for every pair, so some weights are
// dropped: a medium dotted line is written as "dotted" and reads back as thin. An empty result
// means no line.
std::string StyleFromLine(int lineStyle, int weight) {
    using namespace excel;
    const bool heavy = weight == kMedium || weight == kThick;
    switch (lineStyle) {
    case kLineStyleNone:
        return "";
    case kDash:
        return heavy ? "mediumDashed" : "dashed";
    case kDot:
        return "dotted";
    case kDashDot:
        return heavy ? "mediumDashDot" : "dashDot";
    case kDashDotDot:
        return heavy ? "mediumDashDotDot" : "dashDotDot";
    case kSlantDashDot:
        return "slantDashDot";
    case kDouble:
        return "double";
    default:
        break;
    }
    // Continuous lines, and any value without a case above, take their name from the weight alone.
    if (weight == kHairline)
        return "hair";
    if (weight == kMedium)
        return "medium";
    if (weight == kThick)
        return "thick";
    return "thin";
}

// Line style as drawn: a value that is no Excel line style draws a continuous line.
int NormalLineStyle(int value) {
    using namespace excel;
    switch (value) {
    case kContinuous:
    case kDash:
    case kDashDot:
    case kDashDotDot:
    case kDot:
    case kDouble:
    case kSlantDashDot:
    case kLineStyleNone:
        return value;
    default:
        return kContinuous;
    }
}

// Weight as drawn: 3 (no Excel weight) draws a medium line, other unknown values a thin one.
int NormalWeight(int value) {
    using namespace excel;
    switch (value) {
    case kHairline:
    case kThin:
    case kMedium:
    case kThick:
        return value;
    case 3:
        return kMedium;
    default:
        return kThin;
    }
}

// Has three kinds of result: a name to write, an empty string for the default that is expressed by
// leaving the attribute out, and null for a value that is no horizontal alignment. ValidateStyleOp
// rejects just the null, so the two must stay distinct.
const char* HorizontalName(int value) {
    using namespace excel;
    switch (value) {
    case kAlignGeneral:
        return "";
    case kAlignLeft:
        return "left";
    case kAlignCenter:
        return "center";
    case kAlignRight:
        return "right";
    case kAlignFill:
        return "fill";
    case kAlignJustify:
        return "justify";
    case kAlignCenterAcrossSelection:
        return "centerContinuous";
    case kAlignDistributed:
        return "distributed";
    default:
        return nullptr;
    }
}

// Follows the same convention as HorizontalName, but here bottom is the default and therefore the
// empty string.
const char* VerticalName(int value) {
    using namespace excel;
    switch (value) {
    case kAlignTop:
        return "top";
    case kAlignCenter:
        return "center";
    case kAlignBottom:
        return "";
    case kAlignJustify:
        return "justify";
    case kAlignDistributed:
        return "distributed";
    default:
        return nullptr;
    }
}

// Finds the value by trying the names of HorizontalName, so the two directions cannot drift apart.
// General is left out of the list because its name is empty; it is the result for any unmatched
// text. Every listed value must have a non-null name, since comparing a string view with null is
// undefined.
int HorizontalValue(std::string_view name) {
    using namespace excel;
    for (int v : {kAlignLeft, kAlignCenter, kAlignRight, kAlignFill, kAlignJustify,
                  kAlignCenterAcrossSelection, kAlignDistributed})
        if (name == HorizontalName(v))
            return v;
    return kAlignGeneral;
}

int VerticalValue(std::string_view name) {
    using namespace excel;
    for (int v : {kAlignTop, kAlignCenter, kAlignJustify, kAlignDistributed})
        if (name == VerticalName(v))
            return v;
    return kAlignBottom;
}

using Element = StyleSheet::Element;

// Excel's ColorIndex 1..56 is the file's palette index 8..63; 0..7 repeat the basic colours.
constexpr int kPaletteOffset = 7;
constexpr int kFirstPaletteColor = 8;
constexpr int kLastPaletteColor = 63;

// Returns N for a name that is not in the order, which ranks it after every known name.
template <size_t N>
size_t OrderOf(const std::array<std::string_view, N>& order, std::string_view n) {
    for (size_t i = 0; i < N; ++i)
        if (order[i] == n)
            return i;
    return N;
}

// The child of `parent` with that local name, inserted where the schema's order puts it when
// there is none.
template <size_t N>
Element& ChildOf(Element& parent, std::string_view local,
                 const std::array<std::string_view, N>& order, const std::string& prefix) {
    // An existing child is returned under whatever name and attributes it has. The reference stays
    // valid only until the parent's children are next added to or removed.
    for (auto& c : parent.children)
        if (LocalName(c.name) == local)
            return c;
    const size_t rank = OrderOf(order, local);
    // Inserts before the first child with a higher rank. With children sz and name, a new b has
    // rank 0 and goes before sz, which has rank 9. Children with unknown names rank N, so known
    // ones are placed ahead of them.
    auto pos = std::find_if(parent.children.begin(), parent.children.end(), [&](const Element& c) {
        return OrderOf(order, LocalName(c.name)) > rank;
    });
    return *parent.children.insert(pos, Element{prefix + std::string(local), {}, {}, {}});
}

// Removes every child with that local name, whatever its prefix, and does nothing if there is
// none.
void RemoveChild(Element& parent, std::string_view local) {
    std::erase_if(parent.children, [&](const Element& c) { return LocalName(c.name) == local; });
}

// The <font> child that an on/off font operation sets or removes.
std::string_view FontFlagElement(StyleOp::Kind kind) {
    switch (kind) {
    case StyleOp::kBold:
        return "b";
    case StyleOp::kItalic:
        return "i";
    case StyleOp::kUnderline:
        return "u";
    case StyleOp::kStrikethrough:
        return "strike";
    default:
        return {};
    }
}

// The element of a border side: files written with the newer names start/end mean left/right.
std::string_view EdgeElement(const Element& border, std::string_view side) {
    std::string_view local = side;
    for (const auto& c : border.children) {
        const auto n = LocalName(c.name);
        if ((side == "left" && n == "start") || (side == "right" && n == "end"))
            local = n;
    }
    return local;
}

// A border operation on one edge. A line style of none clears the edge; setting a weight or
// colour on an edge without a line draws a thin continuous one.
void ApplyToEdge(Element& edge, const StyleOp& op, const std::string& prefix) {
    // The edge stores style and weight as one name, so it is split, one half is changed and the
    // name is rebuilt. Setting a medium weight on "dashed" gives dash with medium, written as
    // "mediumDashed".
    const char* styleText = GetAttr(edge.attributes, "style");
    LineKind line = LineFromStyle(styleText != nullptr ? styleText : "");
    const bool hadLine = line.lineStyle != excel::kLineStyleNone;
    if (!hadLine)
        line.weight = excel::kThin;
    if (op.kind == StyleOp::kLineStyle) {
        // The old weight is kept when the line style changes, so a "thick" edge switched to a dash
        // becomes "mediumDashed", the heavy form of that style.
        line.lineStyle = NormalLineStyle(op.value);
    } else {
        if (!hadLine)
            line.lineStyle = excel::kContinuous;
        if (op.kind == StyleOp::kWeight)
            line.weight = NormalWeight(op.value);
    }
    // Clearing attributes and children leaves an empty edge element in place, which is how a
    // border without a line is written. Any colour goes with it.
    if (line.lineStyle == excel::kLineStyleNone) {
        edge.attributes.clear();
        edge.children.clear();
        return;
    }
    SetAttr(edge.attributes, "style", StyleFromLine(line.lineStyle, line.weight));
    const bool hasColor =
        std::any_of(edge.children.begin(), edge.children.end(),
                    [](const Element& c) { return LocalName(c.name) == "color"; });
    // Style and weight operations keep a colour that is already there. An edge with a line but no
    // colour falls through and receives the automatic one.
    if (op.kind != StyleOp::kColorIndex && hasColor)
        return;
    RemoveChild(edge, "color");
    // Index 3, for example, is written as indexed 10, and Describe subtracts the same offset when
    // reading. For the "none" index the old colour is removed and no new element is added.
    const int index = op.kind == StyleOp::kColorIndex ? op.value : excel::kColorIndexAutomatic;
    if (index == excel::kColorIndexAutomatic)
        edge.children.push_back(Element{prefix + "color", {{"auto", "1"}}, {}, {}});
    else if (index != excel::kColorIndexNone)
        edge.children.push_back(Element{
            prefix + "color", {{"indexed", std::to_string(index + kPaletteOffset)}}, {}, {}});
}

} // namespace

// Joins every field that can affect the result, for use in the memo of Apply. The free-form code
// comes last, so colons inside it cannot be confused with the separators. A field added to the
// operation has to be added here too, or different operations would share one cached result.
std::string StyleOp::Key() const {
    return std::to_string(kind) + ":" + std::to_string(value) + ":" + SizeText(size) + ":" + code;
}

// Throws Error for values that have no meaning in the file. Line styles and weights pass unchecked
// because ApplyToEdge maps unknown ones to a drawable value. Apply does not call this function
// itself.
void ValidateStyleOp(const StyleOp& op) {
    switch (op.kind) {
    case StyleOp::kHorizontal:
        if (HorizontalName(op.value) == nullptr)
            throw Error(FormatText(texts::kBadAlignment, {std::to_string(op.value)}));
        break;
    case StyleOp::kVertical:
        if (VerticalName(op.value) == nullptr)
            throw Error(FormatText(texts::kBadAlignment, {std::to_string(op.value)}));
        break;
    case StyleOp::kFontSize:
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // rejected as well.
        if (!(op.size >= 1 && op.size <= 409))
            throw Error(FormatText(texts::kBadFontSize, {SizeText(op.size)}));
        break;
    case StyleOp::kColorIndex:
        if (!(op.value == excel::kColorIndexAutomatic || op.value == excel::kColorIndexNone ||
              (op.value >= 1 && op.value <= 56)))
            throw Error(FormatText(texts::kBadColorIndex, {std::to_string(op.value)}));
        break;
    default:
        break;
    }
}

// An empty result means there is no text for this id, as with 5 to 8 or 27 to 36. NumberFormatCode
// then reports General.
std::string BuiltInNumberFormat(int id) {
    switch (id) {
    case 0:
        return "General";
    case 1:
        return "0";
    case 2:
        return "0.00";
    case 3:
        return "#,##0";
    case 4:
        return "#,##0.00";
    case 9:
        return "0%";
    case 10:
        return "0.00%";
    case 11:
        return "0.00E+00";
    case 12:
        return "# ?/?";
    case 13:
        // The pieces join into one code with two digits on each side of the slash. Written as a
        // single literal it would contain a trigraph, which compilers that honour trigraphs turn
        // into a backslash.
        return "# ?"
               "?/?"
               "?";
    case 14:
        return "m/d/yyyy";
    case 15:
        return "d-mmm-yy";
    case 16:
        return "d-mmm";
    case 17:
        return "mmm-yy";
    case 18:
        return "h:mm AM/PM";
    case 19:
        return "h:mm:ss AM/PM";
    case 20:
        return "h:mm";
    case 21:
        return "h:mm:ss";
    case 22:
        return "m/d/yyyy h:mm";
    case 37:
        return "#,##0 ;(#,##0)";
    case 38:
        return "#,##0 ;[Red](#,##0)";
    case 39:
        return "#,##0.00;(#,##0.00)";
    case 40:
        return "#,##0.00;[Red](#,##0.00)";
    case 45:
        return "mm:ss";
    case 46:
        return "[h]:mm:ss";
    case 47:
        return "mmss.0";
    case 48:
        return "##0.0E+0";
    case 49:
        return "@";
    default:
        return "";
    }
}

// Looks for a date or time letter that would really be formatted, skipping text that is shown
// literally. Scanning stops at the first semicolon, so only the first section decides. An unclosed
// quote or bracket also ends the scan with false.
bool IsDateTimeCode(std::string_view code) {
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';')
            break;
        if (c == '"') {
            const size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos)
                break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            // These three marks each consume the next character as a literal, a width or a fill,
            // so that character must not be taken for a date letter.
            ++i;
        } else if (c == '[') {
            const size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos)
                break;
            const std::string inner = AsciiLower(code.substr(i + 1, close - i - 1));
            // A bracket holding one repeated h, m or s is elapsed time, such as [h] or [mm]. Other
            // brackets are skipped whole; otherwise the d in [Red] would make "[Red]0.00" look
            // like a date.
            if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
                (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's'))
                return true;
            i = close;
        } else {
            switch (c) {
            case 'd':
            case 'D':
            case 'm':
            case 'M':
            case 'y':
            case 'Y':
            case 'h':
            case 'H':
            case 's':
            case 'S':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

// Builds the item trees of the parsed lists from parser events and notes byte offsets in the
// source text, which Serialize later needs to insert new records without rewriting the rest. Depth
// 1 is the root, depth 2 a top-level element and depth 3 an item of a list.
class StyleSheet::Reader : public XmlHandler {
public:
    Reader(StyleSheet& sheet, XmlParser& parser) : sheet_(sheet), parser_(parser) {}

    void OnStart(std::string_view name, const char** attributes) override {
        ++depth_;
        const std::string_view local = LocalName(name);
        const size_t offset = parser_.EventOffset();
        // The depth is counted before this return, so that OnEnd can recognise the end tag that
        // closes the raw block.
        if (rawDepth_ != 0)
            return;
        if (depth_ == 1) {
            if (local != "styleSheet")
                throw PackageError(FormatText(texts::kDamagedDataReason, {sheet_.partName_}));
            const size_t colon = name.find(':');
            // Keeps the root's namespace prefix with its colon, so "x:styleSheet" gives "x:". New
            // elements are named with it and so belong to the same namespace as the existing ones.
            sheet_.prefix_ =
                colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
            sheet_.rootStartEnd_ = offset + parser_.EventLength();
            return;
        }
        if (depth_ == 2) {
            // Recorded for each top-level element, parsed or not, because any of them may be the
            // one a missing list has to be inserted before.
            sheet_.topLevel_.emplace_back(std::string(local), offset);
            container_ = nullptr;
            // Only the first list of a given name is read. For a repeated one container_ stays
            // null, and its content is skipped.
            if (std::find(kContainers.begin(), kContainers.end(), local) != kContainers.end() &&
                !sheet_.containers_.count(std::string(local))) {
                Container& c = sheet_.containers_[std::string(local)];
                c.name = std::string(name);
                c.attributes = CopyAttributes(attributes);
                c.present = true;
                c.startOffset = offset;
                c.startLength = parser_.EventLength();
                container_ = &c;
            }
            return;
        }
        if (container_ == nullptr)
            return;
        // Extension lists inside an item are kept as source text instead of a tree. Depth 4 is the
        // first level below an item, so the item is already on the stack to receive the text.
        if (depth_ >= 4 && local == "extLst") {
            rawDepth_ = depth_;
            rawStart_ = offset;
            rawLength_ = parser_.EventLength();
            return;
        }
        Element element;
        element.name = std::string(name);
        element.attributes = CopyAttributes(attributes);
        stack_.push_back(std::move(element));
    }

    void OnEnd(std::string_view name) override {
        const size_t offset = parser_.EventOffset();
        const size_t length = parser_.EventLength();
        if (rawDepth_ != 0) {
            if (depth_ == rawDepth_) {
                // A zero-length end event marks a self-closing tag, in which case the text ends
                // where the start tag does. Otherwise it runs through the end tag.
                const size_t end = length == 0 ? rawStart_ + rawLength_ : offset + length;
                Element raw;
                // The name is stored beside the raw text so that ChildOf can still rank it and put
                // alignment or protection before extLst.
                raw.name = std::string(name);
                raw.raw = sheet_.xml_.substr(rawStart_, end - rawStart_);
                stack_.back().children.push_back(std::move(raw));
                rawDepth_ = 0;
            }
            --depth_;
            return;
        }
        if (depth_ == 1) {
            // A self-closing root has no end tag to insert before, so it is rejected as damaged.
            if (length == 0)
                throw PackageError(FormatText(texts::kDamagedDataReason, {sheet_.partName_}));
            sheet_.rootEndOffset_ = offset;
        } else if (depth_ == 2 && container_ != nullptr) {
            container_->selfClosing = length == 0;
            container_->endOffset = length == 0 ? container_->startOffset : offset;
            container_ = nullptr;
        } else if (depth_ >= 3 && container_ != nullptr && !stack_.empty()) {
            // A finished element moves into its parent, or into the list's items once the stack is
            // empty. Items therefore keep file order, and their position is the index that other
            // records refer to.
            Element done = std::move(stack_.back());
            stack_.pop_back();
            if (stack_.empty())
                container_->items.push_back(std::move(done));
            else
                stack_.back().children.push_back(std::move(done));
        }
        --depth_;
    }

private:
    StyleSheet& sheet_;
    XmlParser& parser_;
    int depth_ = 0;
    // Null outside a parsed list, which makes deeper elements be ignored.
    Container* container_ = nullptr;
    // Holds the open elements from depth 3 downwards, innermost last.
    std::vector<Element> stack_;
    // Depth of the extLst being copied as text, or 0 when there is none.
    int rawDepth_ = 0;
    size_t rawStart_ = 0;
    size_t rawLength_ = 0;
};

StyleSheet::StyleSheet(std::string xml, std::string partName)
    : xml_(std::move(xml)), partName_(std::move(partName)) {
    {
        // The parser needs a handler when it is built, while Reader needs the parser. This small
        // forwarder breaks the circle, and its pointer must be set before Feed delivers the first
        // event.
        struct Forward : XmlHandler {
            Reader* reader = nullptr;
            void OnStart(std::string_view n, const char** a) override { reader->OnStart(n, a); }
            void OnEnd(std::string_view n) override { reader->OnEnd(n); }
        } forward;
        XmlParser parser(forward, partName_);
        Reader reader(*this, parser);
        forward.reader = &reader;
        parser.Feed(xml_, true);
    }
    for (auto& [local, container] : containers_) {
        // Marks the boundary between items from the file and items added later; Serialize writes
        // out just the ones past it.
        container.originalCount = container.items.size();
        for (size_t i = 0; i < container.items.size(); ++i)
            container.index.emplace(SerializeElement(container.items[i]), static_cast<int>(i));
    }
    if (const Container* formats = Find("numFmts")) {
        for (const auto& item : formats->items) {
            const char* code = GetAttr(item.attributes, "formatCode");
            // Records without a usable id or without a code are left out. Ids below 164 are
            // accepted too, so a file can give its own text for a built-in id.
            const int id = AttrInt(item.attributes, "numFmtId", -1);
            if (code != nullptr && id >= 0)
                customFormats_[id] = code;
        }
    }
}

// The smallest sheet that has an index 0 for each id a cell format refers to. The two fills come
// in this order because Excel reserves the first two positions for none and gray125. The count
// attributes must match the number of children, and the style name is inserted unescaped.
std::string StyleSheet::DefaultXml() {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
               "<fonts count=\"1\"><font><sz val=\"11\"/><color rgb=\"FF000000\"/>"
               "<name val=\"Calibri\"/><family val=\"2\"/><charset val=\"204\"/></font></fonts>"
               "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
               "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
               "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
               "</borders>"
               "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
               "borderId=\"0\"/></cellStyleXfs>"
               "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
               "xfId=\"0\"/></cellXfs>"
               "<cellStyles count=\"1\"><cellStyle name=\"") +
           texts::kNormalStyleName +
           "\" xfId=\"0\" builtinId=\"0\"/>"
           "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" "
           "defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\"/>"
           "</styleSheet>";
}

// Creates the list if the file had none, named with the root's prefix. Apply holds the returned
// reference while further lists are created, so containers_ has to be a map whose references
// survive insertion.
StyleSheet::Container& StyleSheet::Get(std::string_view local) {
    auto [it, inserted] = containers_.try_emplace(std::string(local));
    if (inserted)
        it->second.name = prefix_ + std::string(local);
    return it->second;
}

const StyleSheet::Container* StyleSheet::Find(std::string_view local) const {
    auto it = containers_.find(std::string(local));
    return it == containers_.end() ? nullptr : &it->second;
}

// Returns null for a missing list, a negative index or one past the end. Adding an item to the
// list can invalidate the pointer, which is why callers that modify a record copy it first.
const StyleSheet::Element* StyleSheet::Item(std::string_view container, int index) const {
    const Container* c = Find(container);
    if (c == nullptr || index < 0 || static_cast<size_t>(index) >= c->items.size())
        return nullptr;
    return &c->items[static_cast<size_t>(index)];
}

// This text is both the output and the key by which Intern detects duplicates. Two elements with
// the same attributes in a different order therefore count as different. Raw text takes precedence
// over name, attributes and children.
std::string StyleSheet::SerializeElement(const Element& element) {
    if (!element.raw.empty())
        return element.raw;
    std::string out = "<" + element.name;
    for (const auto& [key, value] : element.attributes) {
        out += ' ';
        out += key;
        out += "=\"";
        AppendEscapedAttribute(out, value);
        out += '"';
    }
    if (element.children.empty())
        return out + "/>";
    out += '>';
    for (const auto& child : element.children)
        out += SerializeElement(child);
    return out + "</" + element.name + ">";
}

// Returns the position of an equal item or appends the new one. Items are never edited or removed
// afterwards, because positions are stored in other records and in the memo of Apply. changed_ is
// set only on a real addition, so an operation that adds nothing leaves the file's text untouched.
int StyleSheet::Intern(Container& container, Element item) {
    // The key has to be taken before the item is moved into the list.
    std::string key = SerializeElement(item);
    auto it = container.index.find(key);
    if (it != container.index.end())
        return it->second;
    const int position = static_cast<int>(container.items.size());
    container.items.push_back(std::move(item));
    container.index.emplace(std::move(key), position);
    changed_ = true;
    return position;
}

// Returns a plain cell format and, as a side effect, fills empty font, fill and border lists.
// ApplyFont and ApplyBorder call it for that side effect alone, since they fall back on item 0.
StyleSheet::Element StyleSheet::DefaultXf() {
    // Index 0 of fonts, fills and borders must exist for a cell format to point at.
    Container& fonts = Get("fonts");
    if (fonts.items.empty())
        Intern(fonts, Element{prefix_ + "font",
                              {},
                              {Element{prefix_ + "sz", {{"val", "11"}}, {}, {}},
                               Element{prefix_ + "name", {{"val", "Calibri"}}, {}, {}}},
                              {}});
    Container& fills = Get("fills");
    if (fills.items.empty()) {
        // The order gives none index 0 and gray125 index 1, the two positions Excel treats as
        // fixed.
        for (const char* pattern : {"none", "gray125"})
            Intern(fills,
                   Element{prefix_ + "fill",
                           {},
                           {Element{prefix_ + "patternFill", {{"patternType", pattern}}, {}, {}}},
                           {}});
    }
    Container& borders = Get("borders");
    if (borders.items.empty()) {
        Element border{prefix_ + "border", {}, {}, {}};
        for (const char* edge : {"left", "right", "top", "bottom", "diagonal"})
            border.children.push_back(Element{prefix_ + edge, {}, {}, {}});
        Intern(borders, std::move(border));
    }
    return Element{
        prefix_ + "xf",
        {{"numFmtId", "0"}, {"fontId", "0"}, {"fillId", "0"}, {"borderId", "0"}, {"xfId", "0"}},
        {},
        {}};
}

// Finds an id for a code: General first, then a selected set of built-in ids, then the custom
// formats, and last a new record. Built-ins outside the set are not reused, so "m/d/yyyy" gets a
// custom id instead of 14.
int StyleSheet::NumberFormatIdFor(const std::string& code) {
    if (EqualsIgnoringAsciiCase(code, "General"))
        return 0;
    for (int id : {1, 2, 3, 4, 9, 10, 11, 20, 21, 45, 46, 49})
        if (BuiltInNumberFormat(id) == code)
            return id;
    // Custom ids start at 164, so the search for the highest begins one below. With 164 and 170 in
    // use the next id is 171; gaps are not filled.
    int maxId = 163;
    for (const auto& [id, existing] : customFormats_) {
        if (existing == code && id >= 164)
            return id;
        maxId = std::max(maxId, id);
    }
    const int id = maxId + 1;
    // Stored in the map as well as in the list, so the next request finds the code and
    // NumberFormatCode can read it without parsing again.
    customFormats_[id] = code;
    Intern(Get("numFmts"), Element{prefix_ + "numFmt",
                                   {{"numFmtId", std::to_string(id)}, {"formatCode", code}},
                                   {},
                                   {}});
    return id;
}

// An index outside cellXfs gives 0, the id of General.
int StyleSheet::NumberFormatId(int xf) const {
    const Element* record = Item("cellXfs", xf);
    return record == nullptr ? 0 : AttrInt(record->attributes, "numFmtId", 0);
}

std::string StyleSheet::NumberFormatCode(int xf) const {
    const int id = NumberFormatId(xf);
    // A definition in the file wins over the built-in text for the same id.
    auto it = customFormats_.find(id);
    if (it != customFormats_.end())
        return it->second;
    std::string code = BuiltInNumberFormat(id);
    return code.empty() ? "General" : code;
}

bool StyleSheet::IsDateFormat(int xf) const {
    const int id = NumberFormatId(xf);
    // Without a definition in the file the id alone decides. The ranges include ids such as 27 to
    // 36 and 50 to 58, for which BuiltInNumberFormat has no text. An id the file defines itself is
    // judged by its code, even if it lies in one of these ranges.
    if (!customFormats_.count(id))
        return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
               (id >= 50 && id <= 58);
    return IsDateTimeCode(customFormats_.at(id));
}

// Returns the index of a format equal to xf with one operation applied. On the default sheet, bold
// on 0 copies font 0, puts b before sz and interns it as font 1; the copied format gets fontId 1
// and applyFont and becomes format 1. Format 0 is unchanged, so other cells using it keep their
// look.
int StyleSheet::Apply(int xf, const StyleOp& op) {
    // Caching by format and operation spares the copying and serializing when many cells receive
    // the same change. Stored indexes stay right because items are only ever appended.
    const std::string memo = std::to_string(xf) + "|" + op.Key();
    if (auto it = applied_.find(memo); it != applied_.end())
        return it->second;

    Container& xfs = Get("cellXfs");
    if (xfs.items.empty())
        Intern(xfs, DefaultXf());
    // Must be a copy: the original is shared by other cells, and interning may reallocate the
    // list. An index out of range starts from format 0.
    Element record = (xf >= 0 && static_cast<size_t>(xf) < xfs.items.size())
                         ? xfs.items[static_cast<size_t>(xf)]
                         : xfs.items[0];
    switch (op.kind) {
    case StyleOp::kNumberFormat:
        // The value and its apply flag are set together, since the flag tells a reader to use the
        // format's own value over that of the named style.
        SetAttr(record.attributes, "numFmtId", std::to_string(NumberFormatIdFor(op.code)));
        SetAttr(record.attributes, "applyNumberFormat", "1");
        break;
    case StyleOp::kFontSize:
    case StyleOp::kBold:
    case StyleOp::kItalic:
    case StyleOp::kUnderline:
    case StyleOp::kStrikethrough:
        ApplyFont(record, op);
        break;
    case StyleOp::kHorizontal:
    case StyleOp::kVertical:
    case StyleOp::kWrap:
        ApplyAlignment(record, op);
        break;
    case StyleOp::kLineStyle:
    case StyleOp::kWeight:
    case StyleOp::kColorIndex:
        ApplyBorder(record, op);
        break;
    }
    // A format without a link to a named style is tied to the first record of cellStyleXfs.
    if (!GetAttr(record.attributes, "xfId"))
        SetAttr(record.attributes, "xfId", "0");
    const int result = Intern(xfs, std::move(record));
    applied_.emplace(memo, result);
    return result;
}

void StyleSheet::ApplyFont(Element& xf, const StyleOp& op) {
    DefaultXf();
    const Element* base = Item("fonts", AttrInt(xf.attributes, "fontId", 0));
    // A fontId that points outside the list falls back to font 0, which the call above has
    // ensured.
    Element font = base != nullptr ? *base : Find("fonts")->items[0];
    if (op.kind == StyleOp::kFontSize) {
        ChildOf(font, "sz", kFontOrder, prefix_).attributes = {{"val", SizeText(op.size)}};
    } else if (op.value != 0) {
        // Clearing the attributes leaves the plain element, which means on. It turns <b val="0"/>
        // into <b/> and a double underline into a single one.
        ChildOf(font, FontFlagElement(op.kind), kFontOrder, prefix_).attributes.clear();
    } else {
        RemoveChild(font, FontFlagElement(op.kind));
    }
    // Other formats may use the same font, so the changed copy is interned and the format is
    // pointed at it.
    SetAttr(xf.attributes, "fontId", std::to_string(Intern(Get("fonts"), std::move(font))));
    SetAttr(xf.attributes, "applyFont", "1");
}

void StyleSheet::ApplyAlignment(Element& xf, const StyleOp& op) const {
    // May create an empty alignment element even when the operation only removes something; the
    // check further down takes it out again. Other attributes, such as an indent, are left alone.
    Element& alignment = ChildOf(xf, "alignment", kXfOrder, prefix_);
    const char* attr = op.kind == StyleOp::kHorizontal ? "horizontal"
                       : op.kind == StyleOp::kVertical ? "vertical"
                                                       : "wrapText";
    const char* value = op.kind == StyleOp::kHorizontal ? HorizontalName(op.value)
                        : op.kind == StyleOp::kVertical ? VerticalName(op.value)
                        : op.value != 0                 ? "1"
                                                        : "";
    // Default values are written by omission, so general, bottom and no wrapping all erase the
    // attribute.
    if (value == nullptr || *value == '\0')
        EraseAttr(alignment.attributes, attr);
    else
        SetAttr(alignment.attributes, attr, value);
    // The reference to the element is dead after this removal and must not be used below it.
    if (alignment.attributes.empty())
        RemoveChild(xf, "alignment");
    SetAttr(xf.attributes, "applyAlignment", "1");
}

void StyleSheet::ApplyBorder(Element& xf, const StyleOp& op) {
    DefaultXf();
    const Element* base = Item("borders", AttrInt(xf.attributes, "borderId", 0));
    Element border = base != nullptr ? *base : Find("borders")->items[0];
    // The same operation goes to all four outer edges, while a diagonal is left as it was.
    // EdgeElement keeps the names start and end in files that use them, so no second element for
    // the same side is added.
    for (std::string_view side : {"left", "right", "top", "bottom"})
        ApplyToEdge(ChildOf(border, EdgeElement(border, side), kEdgeOrder, prefix_), op, prefix_);
    SetAttr(xf.attributes, "borderId", std::to_string(Intern(Get("borders"), std::move(border))));
    SetAttr(xf.attributes, "applyBorder", "1");
}

// Translates a format back into object-model values without changing the sheet. Properties the
// file does not mention keep the values CellFormat starts with, apart from the font name, which is
// preset here.
CellFormat StyleSheet::Describe(int xf) const {
    CellFormat format;
    format.fontName = "Calibri";
    const Element* record = Item("cellXfs", xf);
    format.numberFormat = NumberFormatCode(xf);
    // Font, alignment and border are taken from format 0 when the index is out of range. The
    // number format was already resolved from the index itself and is General in that case.
    if (record == nullptr)
        record = Item("cellXfs", 0);
    const int fontId = record != nullptr ? AttrInt(record->attributes, "fontId", 0) : 0;
    if (const Element* font = Item("fonts", fontId)) {
        for (const auto& c : font->children) {
            const auto local = LocalName(c.name);
            const char* val = GetAttr(c.attributes, "val");
            if (local == "sz" && val != nullptr)
                format.fontSize = std::atof(val);
            else if (local == "name" && val != nullptr)
                format.fontName = val;
            else if (local == "b")
                format.bold = IsTrue(val);
            else if (local == "i")
                format.italic = IsTrue(val);
            else if (local == "strike")
                format.strikethrough = IsTrue(val);
            else if (local == "u")
                format.underline = val == nullptr || std::string_view(val) != "none";
        }
    }
    if (record == nullptr)
        return format;
    for (const auto& c : record->children) {
        if (LocalName(c.name) != "alignment")
            continue;
        if (const char* h = GetAttr(c.attributes, "horizontal"))
            format.horizontalAlignment = HorizontalValue(h);
        if (const char* v = GetAttr(c.attributes, "vertical"))
            format.verticalAlignment = VerticalValue(v);
        const char* wrap = GetAttr(c.attributes, "wrapText");
        // Here a missing attribute means off, so null is tested before IsTrue, which would take it
        // for on.
        format.wrapText = wrap != nullptr && IsTrue(wrap);
    }
    if (const Element* border = Item("borders", AttrInt(record->attributes, "borderId", 0))) {
        for (const auto& c : border->children) {
            const auto local = LocalName(c.name);
            BorderEdge* edge = (local == "left" || local == "start")  ? &format.left
                               : (local == "right" || local == "end") ? &format.right
                               : local == "top"                       ? &format.top
                               : local == "bottom"                    ? &format.bottom
                                                                      : nullptr;
            if (edge == nullptr)
                continue;
            const char* style = GetAttr(c.attributes, "style");
            const LineKind line = LineFromStyle(style != nullptr ? style : "");
            edge->lineStyle = line.lineStyle;
            edge->weight = line.weight;
            // Set first as the result for edges without a palette colour. Theme or RGB colours and
            // indexes outside 8 to 63 are therefore reported as automatic, while indexed 10 gives
            // 3.
            edge->colorIndex = excel::kColorIndexAutomatic;
            for (const auto& color : c.children) {
                const int indexed = AttrInt(color.attributes, "indexed", -1);
                if (LocalName(color.name) == "color" && indexed >= kFirstPaletteColor &&
                    indexed <= kLastPaletteColor)
                    edge->colorIndex = indexed - kPaletteOffset;
            }
        }
    }
    return format;
}

// Writes additions into the original text instead of generating the whole part, so content that
// was not parsed is preserved byte for byte. An unchanged sheet returns exactly the text it was
// built from.
std::string StyleSheet::Serialize() const {
    if (!changed_)
        return xml_;
    // The offsets refer to the original text, so edits are collected and applied together. Several
    // can share one offset, such as new numFmts inserted right where a rewritten fonts tag starts;
    // the result then relies on edits at one offset keeping the order in which they are added
    // here.
    std::vector<TextEdit> edits;
    for (std::string_view local : kContainers) {
        const Container* c = Find(local);
        if (c == nullptr || c->items.size() == c->originalCount)
            continue;
        std::string added;
        for (size_t i = c->originalCount; i < c->items.size(); ++i)
            added += SerializeElement(c->items[i]);
        Attributes attributes = c->attributes;
        // The count covers old and new items, which is why the start tag is rewritten even though
        // the existing items are not.
        SetAttr(attributes, "count", std::to_string(c->items.size()));
        std::string start = "<" + c->name;
        for (const auto& [key, value] : attributes)
            start += " " + key + "=\"" + EscapeAttribute(value) + "\"";
        start += ">";
        const std::string end = "</" + c->name + ">";
        // An open list needs two edits: a new start tag, and the added items just before its end
        // tag. A self-closing one has no inside, so its single tag is replaced by a complete
        // element.
        if (c->present && !c->selfClosing) {
            edits.push_back({c->startOffset, c->startLength, start});
            edits.push_back({c->endOffset, 0, added});
        } else if (c->present) {
            edits.push_back({c->startOffset, c->startLength, start + added + end});
        } else {
            // Insert before the first element that follows it in the schema's order.
            const size_t rank = OrderOf(kTopLevelOrder, local);
            // The end of the root is the place to use when nothing in the file ranks after this
            // list.
            size_t at = rootEndOffset_;
            for (const auto& [name, offset] : topLevel_)
                if (OrderOf(kTopLevelOrder, name) > rank) {
                    at = offset;
                    break;
                }
            edits.push_back({at, 0, start + added + end});
        }
    }
    return ApplyTextEdits(xml_, std::move(edits));
}

} // namespace belvora::xlsx
