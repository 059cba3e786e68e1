// Opening a workbook: the package checked, its root parts read and its sheets listed.
#include "workbook/xlsx/workbook_impl.h"

#include <map>
#include <utility>

namespace belvora::xlsx {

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
        auto read = [&](const std::string& name) {
            const ZipEntry* entry = impl.reader->Find(name);
            if (entry == nullptr)
                throw BadPackage(FormatText(texts::kMissingPartReason, {name}));
            return impl.reader->Read(*entry);
        };
        if (impl.reader->Find(kContentTypesPart) == nullptr)
            throw BadPackage(texts::kNoContentTypesReason);
        impl.contentTypes.emplace(read(kContentTypesPart), kContentTypesPart, "Types");
        const ListPart rootRels(read(kRootRelsPart), kRootRelsPart, "Relationships");
        for (const auto& item : rootRels.Items()) {
            const char* type = item.Get("Type");
            const char* target = item.Get("Target");
            if (type != nullptr && target != nullptr && EndsWith(type, "/officeDocument") &&
                impl.workbookPartName.empty())
                impl.workbookPartName = ResolvePartName("", target);
        }
        if (impl.workbookPartName.empty() || impl.reader->Find(impl.workbookPartName) == nullptr)
            throw BadPackage(FormatText(
                texts::kMissingPartReason,
                {impl.workbookPartName.empty() ? "xl/workbook.xml" : impl.workbookPartName}));
        impl.workbookPartName = impl.reader->Find(impl.workbookPartName)->name;
        impl.workbook.emplace(read(impl.workbookPartName), impl.workbookPartName);
        const std::string relsName = RelsPartFor(impl.workbookPartName);
        impl.workbookRels.emplace(read(relsName), relsName, "Relationships");

        std::map<std::string, std::pair<std::string, std::string>> targets; // id -> type, part
        for (const auto& item : impl.workbookRels->Items()) {
            const char* id = item.Get("Id");
            const char* type = item.Get("Type");
            const char* target = item.Get("Target");
            const char* mode = item.Get("TargetMode");
            if (id == nullptr || type == nullptr || target == nullptr ||
                (mode != nullptr && std::string_view(mode) == "External"))
                continue;
            const std::string part = ResolvePartName(impl.workbookPartName, target);
            targets[id] = {type, part};
            if (EndsWith(type, "/styles") && impl.stylesPartName.empty())
                impl.stylesPartName = part;
            if (EndsWith(type, "/sharedStrings") && impl.sharedStringsPartName.empty())
                impl.sharedStringsPartName = part;
            if (EndsWith(type, "/calcChain") && impl.calcChainPartName.empty()) {
                impl.calcChainPartName = part;
                impl.calcChainRelId = id;
            }
        }
        // The shared strings are read on first use; one too big to hold is refused now.
        if (!impl.sharedStringsPartName.empty())
            if (const ZipEntry* entry = impl.reader->Find(impl.sharedStringsPartName);
                entry != nullptr && entry->size > MaxXmlInMemory())
                throw BadPackage(FormatText(texts::kPartTooBigReason, {entry->name}));
        if (!impl.stylesPartName.empty()) {
            if (const ZipEntry* entry = impl.reader->Find(impl.stylesPartName)) {
                impl.stylesPartName = entry->name;
                impl.styles = std::make_unique<StyleSheet>(impl.reader->Read(*entry), entry->name);
            }
        }
        // A workbook without sheets opens with none; a sheet can be added to it.
        const auto& records = impl.workbook->Sheets();
        for (size_t i = 0; i < records.size(); ++i) {
            const std::string relId = records[i].RelationshipId(impl.workbook->RelPrefix());
            // Other readers pass over a listed sheet without a relationship; it stays in the
            // sheet list as it was written.
            if (relId.empty())
                continue;
            auto found = targets.find(relId);
            if (found == targets.end() || impl.reader->Find(found->second.second) == nullptr)
                throw BadPackage(
                    FormatText(texts::kMissingPartReason,
                               {found == targets.end() ? relId : found->second.second}));
            auto sheetImpl = std::make_unique<Worksheet::Impl>();
            sheetImpl->book = &impl;
            sheetImpl->original = static_cast<int>(i);
            sheetImpl->name = records[i].Name();
            sheetImpl->partName = impl.reader->Find(found->second.second)->name;
            sheetImpl->hasCells = EndsWith(found->second.first, "/worksheet");
            sheetImpl->relationshipType = found->second.first;
            impl.sheets.emplace_back(new Worksheet(std::move(sheetImpl)));
        }
    } catch (const BadPackage& e) {
        impl.FailFile(e.what());
    }
    return book;
}

} // namespace belvora::xlsx
