// Workbooks of the native engine: the parts held, shared strings, styles, sheets added.
#include "workbook/xlsx/workbook_impl.h"

namespace belvora::xlsx {

// Hands out and extends the in-memory package of an open workbook. The style sheet and the shared
// strings are prepared on first use and then kept in the shared Impl. Whatever is added, a style
// sheet or a worksheet, is entered as a relationship, a content type and a part, so those three
// lists must change together. The public methods check 1-based indexes and pass a 0-based position
// to Impl::AddSheet, which picks free names and ids before it changes any list.
std::string RelsPartFor(const std::string& part) {
    const size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; a name without a slash gives "_rels/"
    // at the package root.
    return folder + "_rels/" + file + ".rels";
}

StyleSheet& Workbook::Impl::Styles() {
    if (!styles) {
        // A package without a style sheet gets one when the first format is set.
        stylesPartName = ResolvePartName(workbookPartName, "styles.xml");
        std::string relId;
        // A clash clears relId, which sends the loop on to the next number: with rId1 and rId2
        // taken, the result is rId3.
        for (int n = 1; relId.empty(); ++n) {
            relId = "rId" + std::to_string(n);
            for (const auto& item : workbookRels->Items())
                if (item.Get("Id") != nullptr && relId == item.Get("Id"))
                    relId.clear();
        }
        workbookRels->Append("Relationship",
                             {{"Id", relId}, {"Type", kStylesRelType}, {"Target", "styles.xml"}});
        // Content types name a part from the package root, hence the leading slash; the
        // relationship target above is relative to the workbook part.
        contentTypes->Append(
            "Override", {{"PartName", "/" + stylesPartName}, {"ContentType", kStylesContentType}});
        styles = std::make_unique<StyleSheet>(StyleSheet::DefaultXml(), stylesPartName);
        SetPart(stylesPartName, StyleSheet::DefaultXml());
    }
    return *styles;
}

std::string Workbook::Impl::SharedString(size_t index) {
    if (!sharedStringsLoaded) {
        // Set before reading, so a workbook without a shared strings part keeps its empty table
        // and is not searched again.
        sharedStringsLoaded = true;
        const Part* part =
            sharedStringsPartName.empty() ? nullptr : FindPart(sharedStringsPartName);
        if (part != nullptr && part->source != nullptr) {
            try {
                sharedStrings = ReadSharedStrings(*reader, *part->source);
            } catch (const PackageError& e) {
                // The table is emptied and the flag taken back before the failure is reported, so
                // a later call reads the part again instead of answering from a partial table.
                sharedStrings = SharedStrings();
                sharedStringsLoaded = false;
                FailFile(e.what());
            }
        }
    }
    return sharedStrings.At(index);
}

// `folded` must already have gone through FoldCase, as only the stored names are folded here.
// `except` leaves out the sheet being renamed; a new sheet passes nullptr.
bool Workbook::Impl::NameTaken(const std::string& folded, const Worksheet::Impl* except) const {
    std::vector<bool> shown(workbook ? workbook->Sheets().size() : 0, false);
    for (const auto& sheet : sheets) {
        // Marked by position in the workbook's list and whatever the sheet is called now, so a
        // renamed sheet's old name becomes free: after A is renamed to C, the second loop no
        // longer counts A.
        if (sheet->impl_->original >= 0)
            shown[static_cast<size_t>(sheet->impl_->original)] = true;
        if (sheet->impl_.get() != except && FoldCase(sheet->impl_->name) == folded)
            return true;
    }
    // Sheets listed in the workbook part but not offered (no relationship): their names stay
    // in the list the engine writes back, so a new or renamed sheet must not take one.
    for (size_t i = 0; i < shown.size(); ++i)
        if (!shown[i] && FoldCase(workbook->Sheets()[i].Name()) == folded)
            return true;
    return false;
}

// Counts from 1, so gaps are filled: with numbers 1 and 3 taken, the new sheet gets 2.
std::string Workbook::Impl::NextSheetName() const {
    for (int n = 1;; ++n) {
        const std::string candidate = texts::kSheetNamePrefix + std::to_string(n);
        if (!NameTaken(FoldCase(candidate), nullptr))
            return candidate;
    }
}

// `position` is 0-based and must lie within 0..sheets.size(); callers check it, this method does
// not.
Worksheet& Workbook::Impl::AddSheet(size_t position) {
    const std::string folder = [&] {
        const size_t slash = workbookPartName.rfind('/');
        return slash == std::string::npos ? std::string() : workbookPartName.substr(0, slash + 1);
    }();
    // A free name: no part holds it, and no relationship or content type names it (a listed
    // sheet whose part is missing still points at its name).
    auto named = [&](const std::string& part) {
        if (FindPart(part) != nullptr)
            return true;
        for (const auto& item : workbookRels->Items()) {
            const char* itemTarget = item.Get("Target");
            if (itemTarget != nullptr &&
                EqualsIgnoringAsciiCase(ResolvePartName(workbookPartName, itemTarget), part))
                return true;
        }
        for (const auto& item : contentTypes->Items()) {
            const char* partName = item.Get("PartName");
            if (partName != nullptr && EqualsIgnoringAsciiCase(partName, "/" + part))
                return true;
        }
        return false;
    };
    std::string target;
    for (int n = 1;; ++n) {
        target = "worksheets/sheet" + std::to_string(n) + ".xml";
        if (!named(folder + target))
            break;
    }
    std::string relId;
    for (int n = 1;; ++n) {
        relId = "rId" + std::to_string(n);
        bool used = false;
        for (const auto& item : workbookRels->Items())
            used = used || (item.Get("Id") != nullptr && relId == item.Get("Id"));
        if (!used)
            break;
    }
    // Both lists are needed: added sheets are only in `sheets`, and listed sheets that are not
    // offered are only in the workbook part. Ids 1, 2 and 7 give 8; no sheets give 1.
    int sheetId = 0;
    for (const auto& sheet : workbook->Sheets())
        sheetId = std::max(sheetId, sheet.SheetId());
    for (const auto& sheet : sheets)
        sheetId = std::max(sheetId, sheet->impl_->record.SheetId());
    ++sheetId;

    const std::string partName = folder + target;
    workbookRels->Append("Relationship",
                         {{"Id", relId}, {"Type", kWorksheetRelType}, {"Target", target}});
    contentTypes->Append("Override",
                         {{"PartName", "/" + partName}, {"ContentType", kWorksheetContentType}});
    WorkbookPart::Sheet record;
    record.element = workbook->Prefix() + "sheet";
    const std::string name = NextSheetName();
    record.attributes = {{"name", name}, {"sheetId", std::to_string(sheetId)}};
    record.relationshipId = relId;
    // Without a prefix for the relationships namespace in the workbook part, the element declares
    // its own. Otherwise RelPrefix() already ends in a colon, so "id" is appended directly.
    if (workbook->RelPrefix().empty()) {
        record.attributes.emplace_back("xmlns:r", kRelationshipsNs);
        record.attributes.emplace_back("r:id", relId);
    } else {
        record.attributes.emplace_back(workbook->RelPrefix() + "id", relId);
    }
    auto impl = std::make_unique<Worksheet::Impl>();
    impl->record = std::move(record);
    impl->book = this;
    impl->name = name;
    impl->partName = partName;
    // sheets.empty() has to be read before the insert below; it is true only for the first sheet
    // of an empty workbook.
    impl->store = SheetStore::CreateEmpty(partName, sheets.empty());
    std::unique_ptr<Worksheet> sheet(new Worksheet(std::move(impl)));
    // Taken before the pointer is moved. The sheet itself stays where it is on the heap, so the
    // reference survives later growth of `sheets`.
    Worksheet& result = *sheet;
    sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(position), std::move(sheet));
    parts.push_back({partName, nullptr, std::nullopt, {}, 0, true});
    structureChanged = true;
    return result;
}

Workbook::Workbook() : impl_(std::make_unique<Impl>()) {}
Workbook::~Workbook() = default;

std::filesystem::path Workbook::Path() const {
    return impl_->path;
}

int Workbook::SheetCount() const {
    return static_cast<int>(impl_->sheets.size());
}

Worksheet& Workbook::Sheet(int index) {
    if (index < 1 || index > SheetCount())
        throw Error(FormatText(texts::kNoSuchSheet, {std::to_string(index)}));
    return *impl_->sheets[static_cast<size_t>(index - 1)];
}

const Worksheet& Workbook::Sheet(int index) const {
    // The cast holds only while the non-const overload changes nothing.
    return const_cast<Workbook*>(this)->Sheet(index);
}

Worksheet& Workbook::AddSheetAfter(int index) {
    // Called for its range check alone, so a bad index throws before anything is added. With index
    // 2, the new sheet goes to position 2 and becomes sheet 3; AddSheetBefore(2) uses position 1
    // and makes it sheet 2.
    Sheet(index);
    return impl_->AddSheet(static_cast<size_t>(index));
}

Worksheet& Workbook::AddSheetBefore(int index) {
    Sheet(index);
    return impl_->AddSheet(static_cast<size_t>(index - 1));
}

Worksheet& Workbook::AddSheetAtEnd() {
    return impl_->AddSheet(impl_->sheets.size());
}

} // namespace belvora::xlsx
