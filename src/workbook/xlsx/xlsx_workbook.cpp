// Workbooks and worksheets of the native engine: the package, its sheets, saving.
#include "workbook/xlsx/xlsx_workbook.h"

#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/display_text.h"
#include "workbook/xlsx/package_parts.h"
#include "workbook/xlsx/sheet_store.h"
#include "workbook/xlsx/styles.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"
#include "workbook/xlsx/zip_package.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace belvora::xlsx {

namespace {

constexpr const char* kContentTypesPart = "[Content_Types].xml";
constexpr const char* kRootRelsPart = "_rels/.rels";

std::string ErrnoText(int code) {
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string RelsPartFor(const std::string& part) {
    const size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + file + ".rels";
}

// Refuses a DTD in any XML part, also in parts the engine never parses.
void CheckProlog(const PackageReader& reader, const ZipEntry& entry) {
    const std::string lower = AsciiLower(entry.name);
    if (!(EndsWith(lower, ".xml") || EndsWith(lower, ".rels") || EndsWith(lower, ".vml")))
        return;
    struct Done {};
    std::string head;
    auto scan = [&]() -> bool {
        size_t pos = 0;
        if (head.compare(0, 3, "\xEF\xBB\xBF") == 0)
            pos = 3;
        for (;;) {
            while (pos < head.size() && std::strchr(" \t\r\n", head[pos]) && head[pos] != '\0')
                ++pos;
            if (pos >= head.size())
                return false;
            if (head[pos] != '<')
                return true; // not XML after all; nothing to refuse
            if (head.compare(pos, 2, "<?") == 0) {
                const size_t end = head.find("?>", pos);
                if (end == std::string::npos)
                    return false;
                pos = end + 2;
            } else if (head.compare(pos, 4, "<!--") == 0) {
                const size_t end = head.find("-->", pos);
                if (end == std::string::npos)
                    return false;
                pos = end + 3;
            } else if (head.compare(pos, 2, "<!") == 0) {
                if (head.size() - pos < 9)
                    return false;
                throw BadPackage(FormatText(texts::kDtdReason, {entry.name}));
            } else {
                return true;
            }
        }
    };
    try {
        reader.Stream(entry, [&](std::string_view piece) {
            head.append(piece);
            if (scan())
                throw Done{};
            if (head.size() > (1u << 20))
                throw BadPackage(
                    FormatText(texts::kXmlErrorReason, {entry.name, texts::kPrologDetail}));
        });
    } catch (const Done&) {
    }
}

// The elements after the rows that any program writes into an untouched sheet: page setup and
// print options. Everything else there (hyperlinks, merged cells, conditional formats,
// validations, filters, protection, page breaks, extensions) is something a user made.
bool TailHoldsObjects(std::string_view tail) {
    static constexpr std::string_view kPageSetup[] = {
        "printOptions", "pageMargins", "pageSetup",     "headerFooter",
        "oddHeader",    "oddFooter",   "evenHeader",    "evenFooter",
        "firstHeader",  "firstFooter", "ignoredErrors", "ignoredError"};
    for (size_t at = tail.find('<'); at != std::string_view::npos; at = tail.find('<', at + 1)) {
        if (at + 1 >= tail.size() || std::strchr("/?!", tail[at + 1]) != nullptr)
            continue;
        const size_t end = tail.find_first_of(" \t\r\n/>", at + 1);
        const std::string_view name = LocalName(
            tail.substr(at + 1, (end == std::string_view::npos ? tail.size() : end) - at - 1));
        if (std::find(std::begin(kPageSetup), std::end(kPageSetup), name) == std::end(kPageSetup))
            return true;
    }
    return false;
}

double WidthToCharacters(double width, int digit) {
    const double pixels = std::trunc((256 * width + std::trunc(128.0 / digit)) / 256 * digit);
    return std::max(0.0, std::trunc((pixels - 5) / digit * 100 + 0.5) / 100);
}

void CheckAddress(int row, int column) {
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
        throw Error(
            FormatText(texts::kBadCellAddress, {std::to_string(row), std::to_string(column)}));
}

void CheckRect(const CellRect& rect) {
    CheckAddress(rect.firstRow, rect.firstColumn);
    CheckAddress(rect.lastRow, rect.lastColumn);
    if (rect.lastRow < rect.firstRow || rect.lastColumn < rect.firstColumn)
        throw Error(FormatText(texts::kBadCellAddress,
                               {std::to_string(rect.lastRow), std::to_string(rect.lastColumn)}));
}

} // namespace

// ---------------------------------------------------------------------------------------------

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
    std::string sharedBlob;
    std::vector<uint64_t> sharedOffsets;
    std::vector<std::unique_ptr<Worksheet>> sheets;
    bool structureChanged = false;

    Part* FindPart(std::string_view name) {
        for (auto& part : parts)
            if (EqualsIgnoringAsciiCase(part.name, name))
                return &part;
        return nullptr;
    }
    std::string ReadPart(const std::string& name) {
        const Part* part = FindPart(name);
        if (part == nullptr)
            throw BadPackage(FormatText(texts::kMissingPartReason, {name}));
        if (part->content)
            return *part->content;
        return reader->Read(*part->source);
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

    StyleSheet& Styles();
    std::string SharedString(size_t index);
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

    SheetStore& Store() {
        if (!store) {
            const ZipEntry* entry = book->reader ? book->reader->Find(partName) : nullptr;
            if (entry == nullptr)
                book->FailFile(FormatText(texts::kMissingPartReason, {partName}));
            try {
                store = SheetStore::Load(*book->reader, *entry);
            } catch (const BadPackage& e) {
                book->FailFile(e.what());
            }
        }
        return *store;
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
        } catch (const BadPackage& e) {
            book->FailFile(e.what());
        }
    }
};

// ---------------------------------------------------------------------------------------------

StyleSheet& Workbook::Impl::Styles() {
    if (!styles) {
        // A package without a style sheet gets one when the first format is set.
        stylesPartName = ResolvePartName(workbookPartName, "styles.xml");
        std::string relId;
        for (int n = 1; relId.empty(); ++n) {
            relId = "rId" + std::to_string(n);
            for (const auto& item : workbookRels->Items())
                if (item.Get("Id") != nullptr && relId == item.Get("Id"))
                    relId.clear();
        }
        workbookRels->Append("Relationship",
                             {{"Id", relId}, {"Type", kStylesRelType}, {"Target", "styles.xml"}});
        contentTypes->Append(
            "Override", {{"PartName", "/" + stylesPartName}, {"ContentType", kStylesContentType}});
        styles = std::make_unique<StyleSheet>(StyleSheet::DefaultXml(), stylesPartName);
        SetPart(stylesPartName, StyleSheet::DefaultXml());
    }
    return *styles;
}

std::string Workbook::Impl::SharedString(size_t index) {
    if (!sharedStringsLoaded) {
        sharedStringsLoaded = true;
        const Part* part =
            sharedStringsPartName.empty() ? nullptr : FindPart(sharedStringsPartName);
        if (part != nullptr && part->source != nullptr) {
            struct Reader : XmlHandler {
                Workbook::Impl& book;
                std::string partName;
                std::string current;
                int depth = 0, phoneticDepth = 0;
                bool inText = false;
                explicit Reader(Workbook::Impl& b) : book(b) {}
                void OnStart(std::string_view name, const char**) override {
                    ++depth;
                    const auto local = LocalName(name);
                    if (local == "rPh" && phoneticDepth == 0)
                        phoneticDepth = depth;
                    inText = local == "t" && phoneticDepth == 0 && depth >= 3;
                }
                void OnEnd(std::string_view name) override {
                    const auto local = LocalName(name);
                    if (depth == phoneticDepth)
                        phoneticDepth = 0;
                    if (depth == 2 && local == "si") {
                        book.sharedOffsets.push_back(book.sharedBlob.size());
                        book.sharedBlob += DecodeCellText(current);
                        current.clear();
                        // The table held in memory obeys the cap of a part read whole.
                        if (book.sharedBlob.size() + book.sharedOffsets.size() * sizeof(uint64_t) >
                            MaxXmlInMemory())
                            throw BadPackage(FormatText(texts::kPartTooBigReason, {partName}));
                    }
                    inText = false;
                    --depth;
                }
                void OnText(std::string_view text) override {
                    if (!inText)
                        return;
                    if (current.size() + text.size() > MaxXmlInMemory())
                        throw BadPackage(FormatText(texts::kPartTooBigReason, {partName}));
                    current.append(text);
                }
            } handler(*this);
            handler.partName = part->name;
            try {
                XmlParser parser(handler, part->name);
                reader->Stream(*part->source,
                               [&](std::string_view piece) { parser.Feed(piece, false); });
                parser.Feed({}, true);
            } catch (const BadPackage& e) {
                sharedBlob = std::string();
                sharedOffsets = std::vector<uint64_t>();
                sharedStringsLoaded = false;
                FailFile(e.what());
            }
            sharedOffsets.push_back(sharedBlob.size());
        }
    }
    if (index + 1 >= sharedOffsets.size())
        return "";
    return sharedBlob.substr(sharedOffsets[index], sharedOffsets[index + 1] - sharedOffsets[index]);
}

std::string Workbook::Impl::NextSheetName() const {
    for (int n = 1;; ++n) {
        const std::string candidate = texts::kSheetNamePrefix + std::to_string(n);
        const std::string folded = FoldCase(candidate);
        bool taken = false;
        for (const auto& sheet : sheets)
            taken = taken || FoldCase(sheet->impl_->name) == folded;
        if (!taken)
            return candidate;
    }
}

Worksheet& Workbook::Impl::AddSheet(size_t position) {
    const std::string folder = [&] {
        const size_t slash = workbookPartName.rfind('/');
        return slash == std::string::npos ? std::string() : workbookPartName.substr(0, slash + 1);
    }();
    std::string target;
    for (int n = 1;; ++n) {
        target = "worksheets/sheet" + std::to_string(n) + ".xml";
        if (FindPart(folder + target) == nullptr)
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
    impl->store = SheetStore::CreateEmpty(partName, sheets.empty());
    std::unique_ptr<Worksheet> sheet(new Worksheet(std::move(impl)));
    Worksheet& result = *sheet;
    sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(position), std::move(sheet));
    parts.push_back({partName, nullptr, std::nullopt, {}, 0, true});
    structureChanged = true;
    return result;
}

// Excel judges a package by its name's extension: an .xls name cannot hold this format, and an
// .xlsm must declare the macro-enabled workbook type.
void Workbook::Impl::FitToFileName(const std::filesystem::path& target) {
    const std::string extension = AsciiLower(target.extension().string());
    if (extension == ".xls" && target != path)
        throw Error(FormatText(texts::kCannotSave, {target.string(), texts::kLegacyXlsNameReason}));
    if (extension != ".xlsm")
        return;
    const std::string partName = "/" + workbookPartName;
    for (const auto& item : contentTypes->Items()) {
        const char* name = item.Get("PartName");
        const char* type = item.Get("ContentType");
        if (item.removed || name == nullptr || type == nullptr ||
            !EqualsIgnoringAsciiCase(name, partName))
            continue;
        if (std::string_view(type) != kWorkbookContentType)
            return;
        contentTypes->Remove("PartName", partName);
        contentTypes->Append("Override",
                             {{"PartName", partName}, {"ContentType", kMacroWorkbookContentType}});
        return;
    }
}

void Workbook::Impl::WritePart(ZipWriter& writer, Part& part, uint16_t time, uint16_t date) {
    for (const auto& sheet : sheets) {
        Worksheet::Impl& s = *sheet->impl_;
        if (s.store && s.store->Modified() && EqualsIgnoringAsciiCase(s.partName, part.name)) {
            s.store->Write(writer, part.name, time, date);
            return;
        }
    }
    ZipWriter::Header header;
    header.name = part.name;
    if (part.content) {
        if (part.dirty) {
            part.compressed = DeflateSegment(*part.content, true);
            part.crc = Crc32(*part.content);
            part.dirty = false;
        }
        header.method = kZipDeflated;
        header.crc = part.crc;
        header.size = part.content->size();
        header.compressedSize = part.compressed.size();
        header.dosTime = time;
        header.dosDate = date;
        writer.Begin(header);
        writer.Write(part.compressed);
        writer.End();
        return;
    }
    // Unchanged: the stored bytes go through as they are.
    const ZipEntry& entry = *part.source;
    header.method = entry.method;
    header.crc = entry.crc;
    header.size = entry.size;
    header.compressedSize = entry.compressedSize;
    header.dosTime = entry.dosTime;
    header.dosDate = entry.dosDate;
    writer.Begin(header);
    reader->StreamRaw(entry, [&](std::string_view piece) { writer.Write(piece); });
    writer.End();
}

void Workbook::Impl::SaveTo(const std::filesystem::path& requested, bool asOpened) {
    const std::filesystem::path target = std::filesystem::absolute(requested);
    auto fail = [&](const std::string& reason) {
        throw Error(FormatText(texts::kCannotSave, {target.string(), reason}));
    };
    FitToFileName(target);
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            fail(ErrnoText(EISDIR));
        if ((old.st_mode & S_IWUSR) == 0)
            fail(texts::kReadOnlyReason);
    }
    // Another program may have saved the file since it was opened or last saved here; writing
    // now would throw its work away. Checked here to fail early and again just before the
    // rename. A new name (SaveAs) replaces whatever is there, as asked.
    const bool checkIdentity = asOpened && identity.has_value();
    if (checkIdentity && IdentityOfFile(target) != identity)
        fail(texts::kChangedOnDiskReason);

    // The calculation chain lists formula cells; once one is overwritten, Excel would call the
    // file damaged, so the chain goes and Excel rebuilds it.
    if (formulaRemoved && !calcChainPartName.empty()) {
        std::erase_if(parts, [&](const Part& p) {
            return EqualsIgnoringAsciiCase(p.name, calcChainPartName);
        });
        workbookRels->Remove("Id", calcChainRelId);
        contentTypes->Remove("PartName", "/" + calcChainPartName);
        calcChainPartName.clear();
    }
    // Parts whose models changed are rendered before anything is written.
    if (structureChanged) {
        std::vector<WorkbookPart::Placed> placed;
        for (const auto& sheet : sheets)
            placed.push_back({sheet->impl_->original, &sheet->impl_->record, sheet->impl_->name});
        SetPart(workbookPartName, workbook->Serialize(placed));
    }
    if (workbookRels->Changed())
        SetPart(RelsPartFor(workbookPartName), workbookRels->Serialize());
    if (contentTypes->Changed())
        SetPart(kContentTypesPart, contentTypes->Serialize());
    if (styles && styles->Changed())
        SetPart(stylesPartName, styles->Serialize());

    try {
        AtomicFile file(target);
        if (checkIdentity)
            file.RequireUnchanged(*identity);
        try {
            ZipWriter writer(file.Descriptor());
            uint16_t time = 0, date = 0;
            DosNow(time, date);
            for (auto& part : parts)
                WritePart(writer, part, time, date);
            writer.Finish();
        } catch (const std::bad_alloc&) {
            fail(ErrnoText(ENOMEM));
        } catch (const std::exception& e) {
            fail(e.what());
        }
        file.Commit();
        identity = file.Written();
    } catch (const FileChangedError&) {
        fail(texts::kChangedOnDiskReason);
    } catch (const FileWriteError& e) {
        fail(e.Reason());
    }
    path = target;
}

// ---------------------------------------------------------------------------------------------

Workbook::Workbook() : impl_(std::make_unique<Impl>()) {}
Workbook::~Workbook() = default;

std::unique_ptr<Workbook> Workbook::CreateNew() {
    std::unique_ptr<Workbook> book(new Workbook);
    Impl& impl = *book->impl_;
    const std::string declaration =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const std::string contentTypes =
        declaration +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
        std::string(kWorkbookContentType) +
        "\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"" +
        std::string(kStylesContentType) + "\"/></Types>";
    const std::string rootRels =
        declaration +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    const std::string workbook =
        declaration +
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"" +
        kRelationshipsNs +
        "\"><bookViews><workbookView/></bookViews>"
        "<sheets></sheets></workbook>";
    const std::string workbookRels =
        declaration +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        kStylesRelType +
        "\" Target=\"styles.xml\"/>"
        "</Relationships>";
    impl.workbookPartName = "xl/workbook.xml";
    impl.stylesPartName = "xl/styles.xml";
    impl.SetPart(kContentTypesPart, contentTypes);
    impl.SetPart(kRootRelsPart, rootRels);
    impl.SetPart(impl.workbookPartName, workbook);
    impl.SetPart("xl/_rels/workbook.xml.rels", workbookRels);
    impl.SetPart(impl.stylesPartName, StyleSheet::DefaultXml());
    impl.contentTypes.emplace(contentTypes, kContentTypesPart, "Types");
    impl.workbookRels.emplace(workbookRels, "xl/_rels/workbook.xml.rels", "Relationships");
    impl.workbook.emplace(workbook, impl.workbookPartName);
    impl.styles = std::make_unique<StyleSheet>(StyleSheet::DefaultXml(), impl.stylesPartName);
    impl.AddSheet(0);
    return book;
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

void Workbook::Save() {
    if (impl_->path.empty())
        throw Error(texts::kNoFileName);
    impl_->SaveTo(impl_->path, true);
}

void Workbook::SaveAs(const std::filesystem::path& path) {
    // Saving under the name it already has is a Save.
    const auto resolved = [](const std::filesystem::path& name) {
        return ResolveFileLinks(std::filesystem::absolute(name)).lexically_normal();
    };
    bool same = !impl_->path.empty() && resolved(path) == resolved(impl_->path);
    if (!same && !impl_->path.empty()) {
        const auto a = IdentityOfFile(path), b = IdentityOfFile(impl_->path);
        same = a && b && a->device == b->device && a->inode == b->inode;
    }
    impl_->SaveTo(path, same);
}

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
    return const_cast<Workbook*>(this)->Sheet(index);
}

Worksheet& Workbook::AddSheetAfter(int index) {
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

// ---------------------------------------------------------------------------------------------

Worksheet::Worksheet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Worksheet::~Worksheet() = default;

std::string Worksheet::Name() const {
    return impl_->name;
}

void Worksheet::Rename(const std::string& requested) {
    const std::string name = SanitizeUtf8(requested);
    auto refuse = [&](const char* reason) {
        // Control characters would cut or garble the message that quotes the name.
        std::string shown = name;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20)
                c = '?';
        throw Error(FormatText(texts::kBadSheetName, {shown, reason}));
    };
    if (name.empty())
        refuse(texts::kSheetNameEmptyReason);
    if (Utf16Length(name) > 31)
        refuse(texts::kSheetNameTooLongReason);
    // The name goes into an attribute, where XML has no escape for these characters.
    if (!IsPlainXmlText(name))
        refuse(texts::kSheetNameControlReason);
    for (char c : name)
        if (std::strchr("[]:*?/\\", c) != nullptr)
            refuse(texts::kSheetNameCharsReason);
    if (name.front() == '\'' || name.back() == '\'')
        refuse(texts::kSheetNameQuoteReason);
    const std::string folded = FoldCase(name);
    if (folded == "history")
        refuse(texts::kSheetNameReservedReason);
    for (const auto& sheet : impl_->book->sheets)
        if (sheet->impl_.get() != impl_.get() && FoldCase(sheet->impl_->name) == folded)
            refuse(texts::kSheetNameTakenReason);
    if (name == impl_->name)
        return;
    impl_->name = name;
    impl_->book->structureChanged = true;
}

SheetVisibility Worksheet::Visibility() const {
    if (impl_->original < 0)
        return SheetVisibility::kVisible;
    const auto& record = impl_->book->workbook->Sheets()[static_cast<size_t>(impl_->original)];
    for (const auto& [key, value] : record.attributes) {
        if (key != "state")
            continue;
        if (value == "hidden")
            return SheetVisibility::kHidden;
        if (value == "veryHidden")
            return SheetVisibility::kVeryHidden;
    }
    return SheetVisibility::kVisible;
}

SheetKind Worksheet::Kind() const {
    const std::string& type = impl_->relationshipType;
    if (impl_->hasCells)
        return SheetKind::kWorksheet;
    if (EndsWith(type, "/chartsheet"))
        return SheetKind::kChart;
    if (EndsWith(type, "/xlMacrosheet") || EndsWith(type, "/xlIntlMacrosheet"))
        return SheetKind::kMacro;
    // Dialog sheets, and any other kind without cells that a later Excel may bring.
    return SheetKind::kDialog;
}

bool Worksheet::HasValueOrFormula() const {
    if (!impl_->hasCells)
        return false;
    return impl_->Guard([&] {
        return impl_->Store().AnyCell(
            [](const Cell& cell) { return cell.kind != ValueKind::kNone || cell.formula; });
    });
}

bool Worksheet::HasFormula(int row, int column) const {
    return impl_->Guard([&] {
        CheckAddress(row, column);
        if (!impl_->hasCells)
            return false;
        const Cell* cell = impl_->Store().FindCell(row, column);
        return cell != nullptr && cell->formula;
    });
}

bool Worksheet::HasObjects() const {
    if (impl_->original < 0)
        return false;
    Workbook::Impl& book = *impl_->book;
    if (const ZipEntry* rels = book.reader->Find(RelsPartFor(impl_->partName))) {
        try {
            const ListPart list(book.reader->Read(*rels), rels->name, "Relationships");
            if (!list.Items().empty())
                return true;
        } catch (const BadPackage&) {
            return true; // unreadable: count it as the user's
        }
    }
    if (!impl_->hasCells)
        return true;
    return impl_->Guard([&] { return TailHoldsObjects(impl_->Store().Tail()); });
}

CellRect Worksheet::UsedRange() const {
    if (!impl_->hasCells)
        return CellRect::Cell(1, 1);
    return impl_->Store().UsedRange();
}

xlsx::CellValue Worksheet::CellValue(int row, int column) const {
    return impl_->Guard([&]() -> xlsx::CellValue {
        CheckAddress(row, column);
        if (!impl_->hasCells)
            return std::monostate{};
        const Cell* cell = impl_->Store().FindCell(row, column);
        if (cell == nullptr)
            return std::monostate{};
        switch (cell->kind) {
        case ValueKind::kNumber:
        case ValueKind::kBool:
            return cell->number;
        case ValueKind::kText:
        case ValueKind::kError:
            return cell->text;
        case ValueKind::kShared:
            return impl_->book->SharedString(static_cast<size_t>(cell->number));
        case ValueKind::kNone:
            break;
        }
        return std::monostate{};
    });
}

std::string Worksheet::CellText(int row, int column) const {
    return impl_->Guard([&]() -> std::string {
        CheckAddress(row, column);
        if (!impl_->hasCells)
            return "";
        const Cell* cell = impl_->Store().FindCell(row, column);
        if (cell == nullptr)
            return "";
        switch (cell->kind) {
        case ValueKind::kNone:
            return "";
        case ValueKind::kText:
        case ValueKind::kError:
            return cell->text;
        case ValueKind::kShared:
            return impl_->book->SharedString(static_cast<size_t>(cell->number));
        case ValueKind::kBool:
            return cell->number != 0 ? texts::kTrue : texts::kFalse;
        case ValueKind::kNumber:
            break;
        }
        const StyleSheet* styles = impl_->book->styles.get();
        if (styles == nullptr)
            return GeneralText(cell->number);
        const int id = styles->NumberFormatId(cell->style);
        // The locale-dependent built-in date formats, as a Russian system shows them.
        const std::string code = id == 14   ? "dd.mm.yyyy"
                                 : id == 22 ? "dd.mm.yyyy h:mm"
                                            : styles->NumberFormatCode(cell->style);
        return FormatNumber(cell->number, code, impl_->book->workbook->Date1904());
    });
}

CellFormat Worksheet::Format(int row, int column) const {
    return impl_->Guard([&]() -> CellFormat {
        CheckAddress(row, column);
        int style = 0;
        if (impl_->hasCells) {
            SheetStore& store = impl_->Store();
            if (const Row* r = store.FindRow(row)) {
                const Cell* cell = r->Find(column);
                style = cell != nullptr ? cell->style
                        : r->style >= 0 ? r->style
                                        : store.ColumnStyle(column);
            } else {
                style = store.ColumnStyle(column);
            }
        }
        if (!impl_->book->styles) {
            CellFormat format;
            format.fontName = "Calibri";
            return format;
        }
        return impl_->book->styles->Describe(style);
    });
}

void Worksheet::SetValue(int row, int column, const xlsx::CellValue& value) {
    return impl_->Guard([&]() {
        CheckAddress(row, column);
        if (const double* number = std::get_if<double>(&value); number && !std::isfinite(*number))
            throw Error(texts::kBadNumber);
        SheetStore& store = impl_->Writable();
        Cell& cell = store.TouchCell(row, column);
        cell.valueChanged = true;
        if (cell.formula)
            impl_->book->formulaRemoved = true;
        cell.formula = false;
        cell.text.clear();
        cell.number = 0;
        cell.kind = ValueKind::kNone;
        if (const double* number = std::get_if<double>(&value)) {
            cell.kind = ValueKind::kNumber;
            cell.number = *number;
        } else if (const std::string* text = std::get_if<std::string>(&value);
                   text && !text->empty()) {
            cell.kind = ValueKind::kText;
            cell.text = SanitizeUtf8(*text);
        }
        store.CommitIfLarge();
    });
}

void Worksheet::SetValues(const CellRect& rect, const std::vector<xlsx::CellValue>& values) {
    CheckRect(rect);
    const uint64_t cells =
        static_cast<uint64_t>(rect.RowCount()) * static_cast<uint64_t>(rect.ColumnCount());
    if (values.size() != cells)
        throw Error(FormatText(texts::kBadValueCount,
                               {std::to_string(values.size()), std::to_string(cells)}));
    for (const auto& value : values)
        if (const double* number = std::get_if<double>(&value); number && !std::isfinite(*number))
            throw Error(texts::kBadNumber);
    size_t i = 0;
    for (int r = rect.firstRow; r <= rect.lastRow; ++r)
        for (int c = rect.firstColumn; c <= rect.lastColumn; ++c)
            SetValue(r, c, values[i++]);
}

void Worksheet::Impl::ApplyStyle(const CellRect& rect, const StyleOp& op) {
    CheckRect(rect);
    ValidateStyleOp(op);
    Guard([&] { ApplyStyleUnguarded(rect, op); });
}

void Worksheet::Impl::ApplyStyleUnguarded(const CellRect& rect, const StyleOp& op) {
    SheetStore& sheet = Writable();
    StyleSheet& styles = book->Styles();
    if (rect.IsWholeColumns()) {
        sheet.ChangeColumns(rect.firstColumn, rect.lastColumn, [&](ColumnRange& range) {
            int style = 0;
            for (const auto& [key, value] : range.attributes)
                if (key == "style")
                    style = std::atoi(value.c_str());
            const int changed = styles.Apply(std::max(style, 0), op);
            std::erase_if(range.attributes, [](const auto& a) { return a.first == "style"; });
            if (changed != 0)
                range.attributes.emplace_back("style", std::to_string(changed));
        });
        sheet.ForEachCellInColumns(rect.firstColumn, rect.lastColumn,
                                   [&](Cell& cell) { cell.style = styles.Apply(cell.style, op); });
        return;
    }
    for (int r = rect.firstRow; r <= rect.lastRow; ++r) {
        for (int c = rect.firstColumn; c <= rect.lastColumn; ++c) {
            Cell& cell = sheet.TouchCell(r, c);
            cell.style = styles.Apply(cell.style, op);
        }
        sheet.CommitIfLarge();
    }
}

void Worksheet::SetNumberFormat(const CellRect& rect, const std::string& code) {
    StyleOp op;
    op.kind = StyleOp::kNumberFormat;
    op.code = SanitizeUtf8(code.empty() ? "General" : code);
    impl_->ApplyStyle(rect, op);
}

namespace {

StyleOp MakeOp(StyleOp::Kind kind, int value) {
    StyleOp op;
    op.kind = kind;
    op.value = value;
    return op;
}

} // namespace

void Worksheet::SetFontSize(const CellRect& rect, double points) {
    StyleOp op = MakeOp(StyleOp::kFontSize, 0);
    op.size = points;
    impl_->ApplyStyle(rect, op);
}

void Worksheet::SetFontBold(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kBold, on));
}
void Worksheet::SetFontItalic(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kItalic, on));
}
void Worksheet::SetFontUnderline(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kUnderline, on));
}
void Worksheet::SetFontStrikethrough(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kStrikethrough, on));
}
void Worksheet::SetHorizontalAlignment(const CellRect& rect, int alignment) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kHorizontal, alignment));
}
void Worksheet::SetVerticalAlignment(const CellRect& rect, int alignment) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kVertical, alignment));
}
void Worksheet::SetWrapText(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kWrap, on));
}
void Worksheet::SetBorderLineStyle(const CellRect& rect, int lineStyle) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kLineStyle, lineStyle));
}
void Worksheet::SetBorderWeight(const CellRect& rect, int weight) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kWeight, weight));
}
void Worksheet::SetBorderColorIndex(const CellRect& rect, int colorIndex) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kColorIndex, colorIndex));
}

void Worksheet::SetColumnWidth(int firstColumn, int lastColumn, double characters) {
    CheckRect(CellRect::Columns(firstColumn, lastColumn));
    if (!(characters >= 0 && characters <= 255))
        throw Error(FormatText(texts::kBadColumnWidth, {NumberToXml(characters)}));
    SheetStore& sheet = impl_->Writable();
    const int digit = 7;
    // Excel's formula: characters of the digit width plus 5 pixels of padding, in 1/256 steps.
    const double width =
        characters == 0 ? 0 : std::trunc((characters * digit + 5) / digit * 256) / 256;
    sheet.ChangeColumns(firstColumn, lastColumn, [&](ColumnRange& range) {
        std::erase_if(range.attributes, [](const auto& a) {
            return a.first == "width" || a.first == "customWidth" || a.first == "hidden";
        });
        range.attributes.emplace_back("width", NumberToXml(width));
        range.attributes.emplace_back("customWidth", "1");
        if (characters == 0)
            range.attributes.emplace_back("hidden", "1");
    });
}

double Worksheet::ColumnWidth(int column) const {
    CheckAddress(1, column);
    const int digit = 7;
    if (!impl_->hasCells)
        return 8.43;
    SheetStore& sheet = impl_->Store();
    bool hidden = false;
    const std::optional<double> width = sheet.ColumnWidthAttribute(column, hidden);
    if (hidden)
        return 0;
    if (width)
        return WidthToCharacters(*width, digit);
    if (sheet.DefaultColumnWidth())
        return WidthToCharacters(*sheet.DefaultColumnWidth(), digit);
    const double pixels = std::ceil((sheet.BaseColumnWidth() * digit + 5) / 8) * 8;
    return std::trunc((pixels - 5) / digit * 100 + 0.5) / 100;
}

CellFormat Worksheet::ColumnFormat(int column) const {
    CheckAddress(1, column);
    const int style = impl_->hasCells ? impl_->Store().ColumnStyle(column) : 0;
    if (!impl_->book->styles) {
        CellFormat format;
        format.fontName = "Calibri";
        return format;
    }
    return impl_->book->styles->Describe(style);
}

} // namespace belvora::xlsx
