// Opening a workbook: the package checked, its root parts read and its sheets listed.
#include "workbook/xlsx/workbook_impl.h"

#include <map>
#include <utility>

namespace belvora::xlsx {

namespace {

bool IsExternal(const char* mode) {
    return mode != nullptr && std::string_view(mode) == "External";
}

} // namespace

std::string Workbook::Impl::ReadEntry(const std::string& name) const {
    const ZipEntry* entry = reader->Find(name);
    if (entry == nullptr)
        throw PackageError(FormatText(texts::kMissingPartReason, {name}));
    // A part in UTF-16 is held as UTF-8; it is written so only if the engine changes it.
    return XmlAsUtf8(reader->Read(*entry), entry->name);
}

// Content types, the root relationships, and through them the workbook part and its
// relationships.
void Workbook::Impl::ReadRootParts() {
    if (reader->Find(kContentTypesPart) == nullptr)
        throw PackageError(texts::kNoContentTypesReason);
    contentTypes.emplace(ReadEntry(kContentTypesPart), kContentTypesPart, "Types");
    const ListPart rootRels(ReadEntry(kRootRelsPart), kRootRelsPart, "Relationships");
    for (const auto& item : rootRels.Items()) {
        const char* type = item.Get("Type");
        const char* target = item.Get("Target");
        if (type != nullptr && target != nullptr && EndsWith(type, "/officeDocument") &&
            workbookPartName.empty())
            workbookPartName = ResolvePartName("", target);
    }
    if (workbookPartName.empty() || reader->Find(workbookPartName) == nullptr)
        throw PackageError(
            FormatText(texts::kMissingPartReason,
                       {workbookPartName.empty() ? "xl/workbook.xml" : workbookPartName}));
    workbookPartName = reader->Find(workbookPartName)->name;
    workbook.emplace(ReadEntry(workbookPartName), workbookPartName);
    const std::string relsName = RelsPartFor(workbookPartName);
    workbookRels.emplace(ReadEntry(relsName), relsName, "Relationships");
}

// The workbook's internal relationships by id; the style sheet, shared strings and calculation
// chain are noted on the way.
Workbook::Impl::Targets Workbook::Impl::ReadWorkbookTargets() {
    Targets targets;
    for (const auto& item : workbookRels->Items()) {
        const char* id = item.Get("Id");
        const char* type = item.Get("Type");
        const char* target = item.Get("Target");
        if (id == nullptr || type == nullptr || target == nullptr ||
            IsExternal(item.Get("TargetMode")))
            continue;
        const std::string part = ResolvePartName(workbookPartName, target);
        targets[id] = {type, part};
        if (EndsWith(type, "/styles") && stylesPartName.empty())
            stylesPartName = part;
        if (EndsWith(type, "/sharedStrings") && sharedStringsPartName.empty())
            sharedStringsPartName = part;
        if (EndsWith(type, "/calcChain") && calcChainPartName.empty()) {
            calcChainPartName = part;
            calcChainRelId = id;
        }
    }
    return targets;
}

void Workbook::Impl::ReadStylesAndStrings() {
    // The shared strings are read on first use; one too big to hold is refused now.
    if (!sharedStringsPartName.empty())
        if (const ZipEntry* entry = reader->Find(sharedStringsPartName);
            entry != nullptr && entry->size > MaxXmlInMemory())
            throw PackageError(FormatText(texts::kPartTooBigReason, {entry->name}));
    if (!stylesPartName.empty()) {
        if (const ZipEntry* entry = reader->Find(stylesPartName)) {
            stylesPartName = entry->name;
            styles = std::make_unique<StyleSheet>(XmlAsUtf8(reader->Read(*entry), entry->name),
                                                  entry->name);
        }
    }
}

// A workbook without sheets opens with none; a sheet can be added to it.
void Workbook::Impl::ListSheets(const Targets& targets) {
    const auto& records = workbook->Sheets();
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& relId = records[i].relationshipId;
        // Other readers pass over a listed sheet without a relationship; it stays in the
        // sheet list as it was written.
        if (relId.empty())
            continue;
        auto sheetImpl = std::make_unique<Worksheet::Impl>();
        sheetImpl->book = this;
        sheetImpl->original = static_cast<int>(i);
        sheetImpl->name = records[i].Name();
        // A sheet whose part cannot be found is listed all the same (its name stays taken) and
        // fails only where it is used; other programs open such a workbook.
        const auto found = targets.find(relId);
        if (found == targets.end()) {
            sheetImpl->relationshipType = kWorksheetRelType;
            sheetImpl->unreadable = FormatText(texts::kMissingPartReason, {relId});
        } else {
            const ZipEntry* entry = reader->Find(found->second.second);
            sheetImpl->partName = entry != nullptr ? entry->name : found->second.second;
            sheetImpl->hasCells = EndsWith(found->second.first, "/worksheet");
            sheetImpl->relationshipType = found->second.first;
            if (entry == nullptr)
                sheetImpl->unreadable =
                    FormatText(texts::kMissingPartReason, {found->second.second});
        }
        sheets.emplace_back(new Worksheet(std::move(sheetImpl)));
    }
}

std::unique_ptr<Workbook> Workbook::Open(const std::filesystem::path& requested) {
    std::unique_ptr<Workbook> book(new Workbook);
    Impl& impl = *book->impl_;
    impl.path = std::filesystem::absolute(requested);
    // Taken before reading: a file replaced in between then fails the first save, not the
    // other program's work.
    impl.identity = IdentityOfFile(impl.path);
    try {
        impl.reader = std::make_unique<PackageReader>(impl.path);
        for (const auto& entry : impl.reader->Entries()) {
            CheckProlog(*impl.reader, entry);
            impl.parts.push_back({entry.name, &entry, std::nullopt, {}, 0, false});
        }
        impl.ReadRootParts();
        const Impl::Targets targets = impl.ReadWorkbookTargets();
        impl.ReadStylesAndStrings();
        impl.ListSheets(targets);
    } catch (const PackageError& e) {
        impl.FailFile(e.what());
    }
    return book;
}

} // namespace belvora::xlsx
