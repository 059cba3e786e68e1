// The private state of a workbook and its sheets, shared by the files that implement them.
#pragma once

#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "workbook/xlsx/package_parts.h"
#include "workbook/xlsx/shared_strings.h"
#include "workbook/xlsx/sheet_store.h"
#include "workbook/xlsx/styles.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace belvora::xlsx {

inline constexpr const char* kContentTypesPart = "[Content_Types].xml";
inline constexpr const char* kRootRelsPart = "_rels/.rels";

inline bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string RelsPartFor(const std::string& part);

// Refuses a DTD in any XML part, also in parts the engine never parses.
void CheckProlog(const PackageReader& reader, const ZipEntry& entry);

struct Workbook::Impl {
    struct Part {
        std::string name;
        const ZipEntry* source = nullptr;
        std::optional<std::string> content;
        std::string compressed; // cache of content, deflated
        uint32_t crc = 0;
        bool dirty = true;
    };

    std::unique_ptr<PackageReader> reader;
    std::filesystem::path path;
    std::optional<FileIdentity> identity; // of the file at path when opened or last saved
    std::vector<Part> parts;              // in the order they are written
    std::optional<ListPart> contentTypes;
    std::optional<ListPart> workbookRels;
    std::optional<WorkbookPart> workbook;
    std::string workbookPartName;
    std::string stylesPartName;
    std::string sharedStringsPartName;
    std::string calcChainPartName, calcChainRelId;
    bool formulaRemoved = false;
    std::unique_ptr<StyleSheet> styles;
    bool sharedStringsLoaded = false;
    SharedStrings sharedStrings;
    std::vector<std::unique_ptr<Worksheet>> sheets;
    bool structureChanged = false;

    Part* FindPart(std::string_view name) {
        for (auto& part : parts)
            if (EqualsIgnoringAsciiCase(part.name, name))
                return &part;
        return nullptr;
    }
    void SetPart(const std::string& name, std::string content) {
        Part* part = FindPart(name);
        if (part == nullptr) {
            parts.push_back({name, nullptr, std::nullopt, {}, 0, true});
            part = &parts.back();
        }
        if (part->content && *part->content == content)
            return;
        part->content = std::move(content);
        part->dirty = true;
    }
    [[noreturn]] void FailFile(const std::string& reason) const {
        throw Error(FormatText(texts::kNotWorkbook, {path.string(), reason}));
    }

    // The steps of opening.
    using Targets = std::map<std::string, std::pair<std::string, std::string>>; // id -> type, part
    std::string ReadEntry(const std::string& name) const;
    void ReadRootParts();
    Targets ReadWorkbookTargets();
    void ReadStylesAndStrings();
    void ListSheets(const Targets& targets);

    StyleSheet& Styles();
    std::string SharedString(size_t index);
    // Whether a sheet of the workbook other than `except` is named `folded` (case folded).
    bool NameTaken(const std::string& folded, const Worksheet::Impl* except) const;
    std::string NextSheetName() const;
    Worksheet& AddSheet(size_t position);
    void FitToFileName(const std::filesystem::path& target);
    void SaveTo(const std::filesystem::path& target, bool asOpened);
    void WritePart(ZipWriter& writer, Part& part, uint16_t time, uint16_t date);
};

struct Worksheet::Impl {
    Workbook::Impl* book = nullptr;
    int original = -1;          // index in the workbook part's sheet list; -1 for a new sheet
    WorkbookPart::Sheet record; // the <sheet> element of a new sheet
    std::string name;
    std::string partName;
    std::string relationshipType; // of the workbook's relationship to the sheet part
    bool hasCells = true;
    std::unique_ptr<SheetStore> store;
    // Why the sheet's cells cannot be read, once known (its part is missing or damaged). Only
    // a use of this sheet fails with it: the workbook and its other sheets stay usable.
    std::string unreadable;

    SheetStore& Store() {
        if (!unreadable.empty())
            book->FailFile(unreadable);
        if (!store) {
            const ZipEntry* entry = book->reader ? book->reader->Find(partName) : nullptr;
            if (entry == nullptr) {
                unreadable = FormatText(texts::kMissingPartReason, {partName});
                book->FailFile(unreadable);
            }
            try {
                store = SheetStore::Load(*book->reader, *entry);
            } catch (const PackageError& e) {
                unreadable = e.what();
                book->FailFile(unreadable);
            }
        }
        return *store;
    }
    // Whether the cells can be read, without failing when they cannot.
    bool Readable() {
        if (!unreadable.empty())
            return false;
        if (!hasCells || store)
            return true;
        try {
            Store();
            return true;
        } catch (const Error&) {
            return false;
        }
    }
    SheetStore& Writable() {
        if (!hasCells)
            throw Error(FormatText(texts::kNotCellSheet, {name}));
        return Store();
    }
    void ApplyStyle(const CellRect& rect, const StyleOp& op);
    void ApplyStyleUnguarded(const CellRect& rect, const StyleOp& op);
    // Rows are decoded on demand; damage found then is reported like damage found on opening.
    template <class F> auto Guard(F&& body) -> decltype(body()) {
        try {
            return body();
        } catch (const PackageError& e) {
            book->FailFile(e.what());
        }
    }
};

} // namespace belvora::xlsx
