// Relationships, content types and the workbook part, edited in place.
#include "workbook/xlsx/package_parts.h"

#include "support/format_text.h"
#include "support/text_edits.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"

#include <algorithm>
#include <charconv>

namespace belvora::xlsx {

namespace {

std::string PrefixOf(std::string_view name) {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
}

const char* Lookup(const Attributes& attributes, std::string_view name) {
    for (const auto& [key, value] : attributes)
        if (key == name)
            return value.c_str();
    return nullptr;
}

std::string StartTag(const std::string& name, const Attributes& attributes, bool empty) {
    std::string out = "<" + name;
    for (const auto& [key, value] : attributes)
        out += " " + key + "=\"" + EscapeAttribute(value) + "\"";
    return out + (empty ? "/>" : ">");
}

} // namespace

std::string SerializeEmptyElement(const std::string& name, const Attributes& attributes) {
    return StartTag(name, attributes, true);
}

std::string ResolvePartName(std::string_view sourcePart, std::string_view target) {
    std::string path;
    if (!target.empty() && target.front() == '/') {
        path = std::string(target.substr(1));
    } else {
        const size_t slash = sourcePart.rfind('/');
        path =
            (slash == std::string_view::npos ? "" : std::string(sourcePart.substr(0, slash + 1))) +
            std::string(target);
    }
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string segment = path.substr(start, slash - start);
        if (segment == "..") {
            if (segments.empty())
                return "";
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string result;
    for (const auto& segment : segments)
        result += (result.empty() ? "" : "/") + segment;
    return result;
}

const char* ListPart::Item::Get(std::string_view name) const {
    return Lookup(attributes, name);
}

class ListPart::Reader : public XmlHandler {
public:
    Reader(ListPart& part, std::string_view rootLocal) : part_(part), rootLocal_(rootLocal) {}
    XmlParser* parser = nullptr;

    void OnStart(std::string_view name, const char** attributes) override {
        ++depth_;
        if (depth_ == 1) {
            if (LocalName(name) != rootLocal_)
                throw PackageError(FormatText(texts::kDamagedDataReason, {parser->PartName()}));
            rootNamespace_ = parser->ElementNamespace(name);
            part_.prefix_ = PrefixOf(name);
            part_.rootName_ = std::string(name);
            part_.rootAttributes_ = CopyAttributes(attributes);
            part_.rootStart_ = parser->EventOffset();
            part_.rootStartLength_ = parser->EventLength();
        } else if (depth_ == 2 && parser->ElementNamespace(name) == rootNamespace_) {
            // Items of another namespace (extensions) are kept in the text, never read.
            Item item{std::string(LocalName(name)), CopyAttributes(attributes)};
            item.offset = parser->EventOffset();
            item.length = parser->EventLength();
            part_.items_.push_back(std::move(item));
        }
    }
    void OnEnd(std::string_view name) override {
        if (depth_ == 1) {
            part_.selfClosing_ = parser->EventLength() == 0;
            part_.rootEnd_ = parser->EventOffset();
        } else if (depth_ == 2 && parser->EventLength() != 0 &&
                   parser->ElementNamespace(name) == rootNamespace_) {
            Item& item = part_.items_.back();
            item.length = parser->EventOffset() + parser->EventLength() - item.offset;
        }
        --depth_;
    }

private:
    ListPart& part_;
    std::string_view rootLocal_;
    std::string rootNamespace_;
    int depth_ = 0;
};

ListPart::ListPart(std::string xml, std::string partName, std::string_view rootLocal)
    : xml_(std::move(xml)) {
    Reader reader(*this, rootLocal);
    XmlParser parser(reader, partName);
    reader.parser = &parser;
    parser.Feed(xml_, true);
    originalCount_ = items_.size();
}

void ListPart::Append(std::string local, Attributes attributes) {
    items_.push_back({std::move(local), std::move(attributes)});
}

bool ListPart::Remove(std::string_view name, std::string_view value) {
    bool any = false;
    for (size_t i = 0; i < originalCount_; ++i) {
        const char* v = items_[i].Get(name);
        if (!items_[i].removed && v != nullptr && EqualsIgnoringAsciiCase(v, value)) {
            items_[i].removed = true;
            any = true;
        }
    }
    removedAny_ = removedAny_ || any;
    return any;
}

std::string ListPart::Serialize() const {
    if (!Changed())
        return xml_;
    std::string added;
    for (size_t i = originalCount_; i < items_.size(); ++i)
        added += StartTag(prefix_ + items_[i].local, items_[i].attributes, true);
    if (!selfClosing_) {
        std::string out;
        size_t pos = 0;
        for (size_t i = 0; i < originalCount_; ++i) {
            if (!items_[i].removed)
                continue;
            out.append(xml_, pos, items_[i].offset - pos);
            pos = items_[i].offset + items_[i].length;
        }
        out.append(xml_, pos, rootEnd_ - pos);
        return out + added + xml_.substr(rootEnd_);
    }
    return xml_.substr(0, rootStart_) + StartTag(rootName_, rootAttributes_, false) + added + "</" +
           rootName_ + ">" + xml_.substr(rootStart_ + rootStartLength_);
}

std::string WorkbookPart::Sheet::Name() const {
    const char* name = Lookup(attributes, "name");
    return name == nullptr ? "" : name;
}

int WorkbookPart::Sheet::SheetId() const {
    const char* id = Lookup(attributes, "sheetId");
    int value = 0;
    if (id != nullptr)
        std::from_chars(id, id + std::char_traits<char>::length(id), value);
    return value;
}

class WorkbookPart::Reader : public XmlHandler {
public:
    Reader(WorkbookPart& part, std::string partName)
        : part_(part), partName_(std::move(partName)) {}
    XmlParser* parser = nullptr;

    void OnStart(std::string_view name, const char** attributes) override {
        ++depth_;
        const size_t offset = parser->EventOffset();
        const size_t length = parser->EventLength();
        const std::string_view local = LocalName(name);
        if (depth_ == 1) {
            if (local != "workbook")
                throw PackageError(FormatText(texts::kDamagedDataReason, {partName_}));
            rootNamespace_ = parser->ElementNamespace(name);
            return;
        }
        // By namespace, whatever prefix a writer chose for it here.
        if (parser->ElementNamespace(name) != rootNamespace_)
            return;
        if (depth_ == 2 && local == "workbookPr") {
            const char* d = FindAttribute(attributes, "date1904");
            part_.date1904_ =
                d != nullptr && (std::string_view(d) == "1" || std::string_view(d) == "true");
        } else if (depth_ == 2 && local == "sheets") {
            inSheets_ = true;
            part_.prefix_ = PrefixOf(name);
            part_.relPrefix_ = parser->PrefixFor(kRelationshipsNs);
            part_.sheetsTag_ = {offset, length, std::string(name), CopyAttributes(attributes),
                                length >= 2 && part_.xml_[offset + length - 2] == '/'};
        } else if (depth_ == 3 && inSheets_ && local == "sheet") {
            if (part_.sheetsStart_ == std::string::npos)
                part_.sheetsStart_ = offset;
            Sheet sheet{std::string(name), CopyAttributes(attributes), {}};
            for (const auto& [key, value] : sheet.attributes)
                if (LocalName(key) == "id" &&
                    IsRelationshipsNamespace(parser->AttributeNamespace(key)))
                    sheet.relationshipId = value;
            part_.sheets_.push_back(std::move(sheet));
            elementStart_ = offset;
            elementLength_ = length;
        } else if ((depth_ == 3 && local == "workbookView") ||
                   (depth_ == 3 && local == "definedName" &&
                    FindAttribute(attributes, "localSheetId") != nullptr)) {
            const bool empty = length >= 2 && part_.xml_[offset + length - 2] == '/';
            part_.positional_.push_back(
                {offset, length, std::string(name), CopyAttributes(attributes), empty});
        }
    }

    void OnEnd(std::string_view name) override {
        const std::string_view local = LocalName(name);
        if (parser->ElementNamespace(name) == rootNamespace_) {
            if (depth_ == 3 && inSheets_ && local == "sheet") {
                const size_t length = parser->EventLength();
                part_.sheetsEnd_ =
                    length == 0 ? elementStart_ + elementLength_ : parser->EventOffset() + length;
            } else if (depth_ == 2 && local == "sheets") {
                inSheets_ = false;
                if (part_.sheetsStart_ == std::string::npos) {
                    // An empty list: new sheets go before its end tag, or replace "<sheets/>".
                    part_.sheetsStart_ = part_.sheetsEnd_ = parser->EventLength() != 0
                                                                ? parser->EventOffset()
                                                                : part_.sheetsTag_.offset;
                }
            }
        }
        --depth_;
    }

private:
    WorkbookPart& part_;
    std::string partName_;
    std::string rootNamespace_;
    int depth_ = 0;
    bool inSheets_ = false;
    size_t elementStart_ = 0, elementLength_ = 0;
};

WorkbookPart::WorkbookPart(std::string xml, std::string partName) : xml_(std::move(xml)) {
    Reader reader(*this, partName);
    XmlParser parser(reader, partName);
    reader.parser = &parser;
    parser.Feed(xml_, true);
    if (sheetsStart_ == std::string::npos)
        throw PackageError(texts::kNoSheetsReason);
}

std::string WorkbookPart::Serialize(const std::vector<Placed>& placed) const {
    // New position of every original sheet, to renumber tags that count sheets by position.
    std::vector<int> newPosition(sheets_.size(), -1);
    std::string sheetsXml;
    // Original sheets left out of `placed` (listed without a relationship) keep their place
    // among the others.
    std::vector<bool> isPlaced(sheets_.size(), false);
    for (const auto& p : placed)
        if (p.original >= 0)
            isPlaced[static_cast<size_t>(p.original)] = true;
    size_t nextUnplaced = 0;
    int position = 0;
    auto keepUnplaced = [&](size_t before) {
        for (; nextUnplaced < before && nextUnplaced < sheets_.size(); ++nextUnplaced) {
            if (isPlaced[nextUnplaced])
                continue;
            newPosition[nextUnplaced] = position++;
            sheetsXml +=
                StartTag(sheets_[nextUnplaced].element, sheets_[nextUnplaced].attributes, true);
        }
    };
    for (size_t i = 0; i < placed.size(); ++i) {
        const int original = placed[i].original;
        if (original >= 0)
            keepUnplaced(static_cast<size_t>(original));
        Sheet sheet = original >= 0 ? sheets_[static_cast<size_t>(original)] : *placed[i].added;
        if (original >= 0)
            newPosition[static_cast<size_t>(original)] = position;
        ++position;
        for (auto& [key, value] : sheet.attributes)
            if (key == "name")
                value = placed[i].name;
        sheetsXml += StartTag(sheet.element, sheet.attributes, true);
    }
    keepUnplaced(sheets_.size());
    std::vector<TextEdit> edits;
    if (sheetsTag_.selfClosing) {
        if (!sheetsXml.empty())
            edits.push_back({sheetsTag_.offset, sheetsTag_.length,
                             StartTag(sheetsTag_.element, sheetsTag_.attributes, false) +
                                 sheetsXml + "</" + sheetsTag_.element + ">"});
    } else {
        edits.push_back({sheetsStart_, sheetsEnd_ - sheetsStart_, sheetsXml});
    }
    for (const auto& tag : positional_) {
        Attributes attributes = tag.attributes;
        bool changed = false;
        for (auto& [key, value] : attributes) {
            if (key != "localSheetId" && key != "activeTab" && key != "firstSheet")
                continue;
            int index = -1;
            std::from_chars(value.data(), value.data() + value.size(), index);
            if (index >= 0 && static_cast<size_t>(index) < newPosition.size() &&
                newPosition[static_cast<size_t>(index)] != index) {
                value = std::to_string(newPosition[static_cast<size_t>(index)]);
                changed = true;
            }
        }
        if (changed)
            edits.push_back(
                {tag.offset, tag.length, StartTag(tag.element, attributes, tag.selfClosing)});
    }
    return ApplyTextEdits(xml_, std::move(edits));
}

} // namespace belvora::xlsx
