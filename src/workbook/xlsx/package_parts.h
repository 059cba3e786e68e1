// The package parts the engine edits besides sheets and styles: relationships, content types
// and the workbook part. Each keeps its original text and changes only what it must.
#pragma once

#include "workbook/xlsx/xml_parser.h"

#include <string>
#include <string_view>
#include <vector>

namespace belvora::xlsx {

inline constexpr const char* kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kWorksheetRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr const char* kStylesRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* kWorksheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr const char* kWorkbookContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr const char* kMacroWorkbookContentType =
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
inline constexpr const char* kStylesContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

// A root element with a flat list of children (a relationships part, [Content_Types].xml).
class ListPart {
public:
    struct Item {
        std::string local;
        Attributes attributes;
        const char* Get(std::string_view name) const;
        size_t offset = 0, length = 0; // where an original item stands in the text
        bool removed = false;
    };

    ListPart(std::string xml, std::string partName, std::string_view rootLocal);

    const std::vector<Item>& Items() const { return items_; }
    void Append(std::string local, Attributes attributes);
    // Removes the original items whose attribute `name` equals `value` (ASCII case ignored).
    bool Remove(std::string_view name, std::string_view value);
    bool Changed() const { return items_.size() != originalCount_ || removedAny_; }
    std::string Serialize() const;

private:
    class Reader;
    std::string xml_;
    std::string prefix_;
    std::string rootName_;
    Attributes rootAttributes_;
    size_t rootStart_ = 0, rootStartLength_ = 0, rootEnd_ = 0;
    bool selfClosing_ = false;
    std::vector<Item> items_;
    size_t originalCount_ = 0;
    bool removedAny_ = false;
};

// The workbook part: its sheet list, its date system, and the tags that count sheets by
// position (defined names' localSheetId, the workbook view's activeTab and firstSheet).
class WorkbookPart {
public:
    struct Sheet {
        std::string element; // element name as written
        Attributes attributes;
        std::string relationshipId; // the id attribute in the relationships namespace
        std::string Name() const;
        int SheetId() const;
    };

    WorkbookPart(std::string xml, std::string partName);

    const std::vector<Sheet>& Sheets() const { return sheets_; }
    bool Date1904() const { return date1904_; }
    // Prefixes ("x:", or "") under which a new sheet record is written inside the sheet list:
    // that of the list's own element, and one bound to the relationships namespace there.
    const std::string& Prefix() const { return prefix_; }
    const std::string& RelPrefix() const { return relPrefix_; }

    // One sheet in its new place: an original one (index into Sheets()) or a new record.
    struct Placed {
        int original = -1;
        const Sheet* added = nullptr;
        std::string name;
    };
    std::string Serialize(const std::vector<Placed>& sheets) const;

private:
    class Reader;
    struct Tag {
        size_t offset = 0, length = 0;
        std::string element;
        Attributes attributes;
        bool selfClosing = false;
    };

    std::string xml_;
    std::string prefix_;
    std::string relPrefix_;
    bool date1904_ = false;
    std::vector<Sheet> sheets_;
    size_t sheetsStart_ = std::string::npos, sheetsEnd_ = 0;
    Tag sheetsTag_;               // the start tag of the sheet list
    std::vector<Tag> positional_; // definedName with localSheetId, workbookView
};

// The part a relationship target names, relative to the source part's folder; "" when it
// leaves the package.
std::string ResolvePartName(std::string_view sourcePart, std::string_view target);
std::string SerializeEmptyElement(const std::string& name, const Attributes& attributes);

} // namespace belvora::xlsx
