// The zip container of a workbook: a checked reader over libzip and a writer that takes
// entries as compressed bytes, so that unchanged entries are copied as they are.
#pragma once

#include "support/errors.h"
#include "support/posix_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_file;

namespace belvora::xlsx {

// Limits that keep a hostile file from exhausting memory or disk.
inline constexpr uint64_t kMaxEntrySize = 0xFFFFFFFFull; // one part, uncompressed
inline constexpr uint64_t kMaxTotalSize = 16ull << 30;   // all parts, uncompressed
inline constexpr uint64_t kMaxInflateRatio = 250;        // for parts above kRatioFloor
inline constexpr uint64_t kRatioFloor = 1ull << 20;
inline constexpr size_t kMaxEntries = 65000;
inline constexpr uint64_t kMaxXmlInMemory = 256ull << 20; // a part parsed as a whole

// The cap in force on what one part may hold in memory: kMaxXmlInMemory, unless a test lowered
// it to reach it with a small file.
uint64_t MaxXmlInMemory();
void SetMaxXmlInMemoryForTesting(uint64_t bytes);

// Compression methods of a zip entry.
inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;

// Zip extra field id under which a segmented sheet entry keeps its segment index.
inline constexpr uint16_t kSegmentIndexFieldId = 0x5642;

struct ZipEntry {
    std::string name;
    uint64_t index = 0;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    uint16_t method = kZipStored;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    std::string segmentIndex; // our extra field, when present
    uint64_t dataOffset = 0;  // where the stored bytes begin in the file
};

// Bytes of an open file: what a writer copies without reading them into memory.
struct FileRange {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
};

class StoredBytesOnDemand;

// Opens and checks a package. Throws PackageError with the reason (not a zip, a legacy .xls,
// damaged, encrypted, bad part names, sizes beyond the limits) or belvora::Error when the
// file cannot be read at all.
class PackageReader {
public:
    explicit PackageReader(const std::filesystem::path& path);
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    const std::vector<ZipEntry>& Entries() const { return entries_; }
    // Part names compare ignoring ASCII case, as the packaging rules say.
    const ZipEntry* Find(std::string_view partName) const;

    // Uncompressed content in pieces; checks size and CRC.
    void Stream(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const;
    std::string Read(const ZipEntry& entry) const;
    // The stored (compressed) bytes.
    void StreamRaw(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const;
    std::string ReadRaw(const ZipEntry& entry) const;
    // `length` stored bytes from `offset` on, which must lie within the entry.
    void StreamRawRange(const ZipEntry& entry, uint64_t offset, uint64_t length,
                        const std::function<void(std::string_view)>& sink) const;
    // Where `length` stored bytes from `offset` on lie in the opened file (which stays the file
    // that was opened, even once another has taken its name); they must lie within the entry.
    FileRange StoredRange(const ZipEntry& entry, uint64_t offset, uint64_t length) const;
    // The stored bytes read as they are needed (see StoredBytesOnDemand).
    std::unique_ptr<StoredBytesOnDemand> StoredOnDemand(const ZipEntry& entry) const;

private:
    zip* archive_ = nullptr;
    std::vector<ZipEntry> entries_;
    UniqueFd file_;
};

// The stored bytes of one entry, read through the package in order as they are first needed
// and handed back to the system once used, so that a large part is never held whole. One
// thread loads; others may read what it loaded, through their own synchronisation with it,
// until that is released. The package must outlive this object and not be read meanwhile.
class StoredBytesOnDemand {
public:
    // Made by PackageReader::StoredOnDemand.
    StoredBytesOnDemand(const ZipEntry& entry, zip* archive);
    ~StoredBytesOnDemand();
    StoredBytesOnDemand(const StoredBytesOnDemand&) = delete;
    StoredBytesOnDemand& operator=(const StoredBytesOnDemand&) = delete;

    // All the entry's stored bytes; only those loaded and not yet released may be read.
    std::string_view Bytes() const { return {data_, size_}; }
    // Makes the bytes before `end` readable, reading ahead in steps, and answers how many from
    // the start are. PackageError when the entry ends early.
    uint64_t Load(uint64_t end);
    // Gives back the whole pages before `offset`, which must have been loaded; nothing reads
    // them again.
    void Release(uint64_t offset);

private:
    std::string name_;
    char* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t loaded_ = 0;
    uint64_t released_ = 0;
    zip_file* file_ = nullptr;
};

bool IsValidPartName(std::string_view name);

// Thrown by ZipWriter when the file cannot be written; the message is the system's text for
// the errno.
class WriteFailure : public Error {
public:
    explicit WriteFailure(int code);
    int Code() const { return code_; }

private:
    int code_;
};

// Writes a zip file sequentially to a descriptor (which it does not own).
class ZipWriter {
public:
    struct Header {
        std::string name;
        uint16_t method = kZipDeflated;
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t size = 0;
        uint16_t dosTime = 0;
        uint16_t dosDate = 0;
        std::string centralExtra; // complete extra records (id, length, data)
    };

    explicit ZipWriter(int fd);
    ~ZipWriter();

    void Begin(const Header& header);
    void Write(std::string_view compressedBytes);
    // Writes bytes of another file as they are, copied in the kernel where it can.
    void Copy(const FileRange& range);
    void End();
    void Finish();

private:
    void Put(std::string_view bytes);
    void Drain();
    // Once enough is in the file, the device starts on it while the rest is made, so that the
    // save's final flush waits for less.
    void Written(uint64_t bytes);

    int fd_;
    std::string buffer_;
    uint64_t offset_ = 0;
    uint64_t fileEnd_ = 0;       // bytes handed to the file so far
    uint64_t writebackFrom_ = 0; // where the bytes not yet sent to the device begin
    uint64_t entryWritten_ = 0;
    std::vector<std::pair<Header, uint64_t>> central_;
};

// Current local time as a zip DOS time and date.
void DosNow(uint16_t& time, uint16_t& date);

} // namespace belvora::xlsx
