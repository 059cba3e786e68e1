// The workbook's style sheet: reads cell formats and appends new style records, reusing
// identical ones and leaving everything else of the part as it was.
#pragma once

#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/xml_parser.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belvora::xlsx {

// One formatting change applied to a cell's style.
struct StyleOp {
    enum Kind {
        kNumberFormat,
        kFontSize,
        kBold,
        kItalic,
        kUnderline,
        kStrikethrough,
        kHorizontal,
        kVertical,
        kWrap,
        kLineStyle,
        kWeight,
        kColorIndex,
    };
    Kind kind = kNumberFormat;
    int value = 0;
    double size = 0;
    std::string code;

    std::string Key() const;
};

// Checks the values of an operation as Excel would; belvora::Error when it refuses them.
void ValidateStyleOp(const StyleOp& op);

class StyleSheet {
public:
    StyleSheet(std::string xml, std::string partName);
    // The style sheet of a new workbook.
    static std::string DefaultXml();

    // The index of a cell format equal to `xf` changed by `op` (an existing one if possible).
    int Apply(int xf, const StyleOp& op);
    CellFormat Describe(int xf) const;
    // Number format code of the cell format, and whether it shows dates or times.
    std::string NumberFormatCode(int xf) const;
    bool IsDateFormat(int xf) const;
    int NumberFormatId(int xf) const;

    bool Changed() const { return changed_; }
    std::string Serialize() const;

    // A record as read. XmlParser refuses parts nested deeper than kMaxXmlDepth, so copying,
    // serializing and freeing these trees recurse at most that deep.
    struct Element {
        std::string name; // as written
        Attributes attributes;
        std::vector<Element> children;
        std::string raw; // kept verbatim when not understood
    };

private:
    struct Container {
        std::string name; // as written, with prefix
        Attributes attributes;
        bool present = false;
        bool selfClosing = false;
        size_t startOffset = 0;
        size_t startLength = 0;
        size_t endOffset = 0; // start of the end tag, or of the self-closing tag
        std::vector<Element> items;
        size_t originalCount = 0;
        std::map<std::string, int> index; // serialized item -> position
    };
    class Reader;

    Container& Get(std::string_view local);
    const Container* Find(std::string_view local) const;
    int Intern(Container& container, Element item);
    static std::string SerializeElement(const Element& element);
    Element DefaultXf();
    const Element* Item(std::string_view container, int index) const;
    int NumberFormatIdFor(const std::string& code);
    // The steps of Apply, one per group of operations; each edits the cell record `xf`.
    void ApplyFont(Element& xf, const StyleOp& op);
    void ApplyAlignment(Element& xf, const StyleOp& op) const;
    void ApplyBorder(Element& xf, const StyleOp& op);

    std::string xml_;
    std::string partName_;
    std::string prefix_;
    size_t rootStartEnd_ = 0;
    size_t rootEndOffset_ = 0;
    std::vector<std::pair<std::string, size_t>> topLevel_; // local name, start offset
    std::map<std::string, Container> containers_;          // numFmts fonts fills borders cellXfs
    std::map<int, std::string> customFormats_;
    std::map<std::string, int> applied_;
    bool changed_ = false;
};

// Code of a built-in number format id ("" when the id is not built in).
std::string BuiltInNumberFormat(int id);
bool IsDateTimeCode(std::string_view code);

} // namespace belvora::xlsx
