// Saving a workbook: the changed parts rendered, the package written beside the target and
// put in its place.
#include "support/posix_file.h"
#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/segment_index.h"
#include "workbook/xlsx/workbook_impl.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace belvora::xlsx {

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
    // A sheet this engine wrote keeps its index, or the next open reads it through again.
    header.centralExtra = SegmentIndexField(entry.segmentIndex);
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

    bool changed = !asOpened || target != path;
    // The calculation chain lists formula cells; once one is overwritten, Excel would call the
    // file damaged, so the chain goes and Excel rebuilds it.
    if (formulaRemoved && !calcChainPartName.empty()) {
        changed = true;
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

    for (const auto& part : parts)
        changed = changed || part.dirty;
    for (const auto& sheet : sheets)
        changed = changed || (sheet->impl_->store && sheet->impl_->store->Unsaved());
    // Nothing to write: the file keeps its bytes and its modification time.
    if (!changed)
        return;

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
        for (const auto& sheet : sheets)
            if (sheet->impl_->store)
                sheet->impl_->store->MarkSaved();
    } catch (const FileChangedError&) {
        fail(texts::kChangedOnDiskReason);
    } catch (const FileWriteError& e) {
        fail(e.Reason());
    }
    path = target;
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

} // namespace belvora::xlsx
