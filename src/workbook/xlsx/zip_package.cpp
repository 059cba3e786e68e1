// The zip container of a workbook: checked reading over libzip, sequential raw writing.
#include "workbook/xlsx/zip_package.h"

#include "support/errors.h"
#include "support/format_text.h"
#include "support/posix_file.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <zip.h>

namespace belvora::xlsx {

namespace {

// Record signatures and fields of the zip format as this writer uses them: no zip64, sizes in
// the local headers, names flagged as UTF-8 when they are not plain ASCII.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndOfDirectorySignature = 0x06054b50;
// The three zip64 signatures and sizes serve reading only: ReadCentralDirectory follows them,
// while ZipWriter refuses whatever would need them.
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kVersionDeflate = 20; // 2.0: deflate, folders
constexpr uint16_t kUtf8NameFlag = 0x0800;
// 0xFFFFFFFF itself is ruled out, because in a 32-bit field that value means "look in the zip64
// record". ZipWriter therefore compares with >=, and the largest size it takes is 0xFFFFFFFE.
constexpr uint64_t kZip32Limit = 0xFFFFFFFFull; // sizes and offsets without zip64
constexpr size_t kMaxZip32Entries = 0xFFFF;
constexpr size_t kWriteBufferSize = 1u << 20;

// A legacy .xls (or an encrypted workbook) is an OLE compound file; its directory entries are
// 128-byte records with the name's byte length at 64 and the entry type (1 storage, 2 stream)
// at 66.
constexpr unsigned char kOle2Magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr off_t kOle2FirstSector = 512;
constexpr size_t kOle2DirEntrySize = 128;
constexpr size_t kOle2NameLengthAt = 64;
constexpr size_t kOle2TypeAt = 66;
// A multiple of kOle2DirEntrySize, so that no directory record straddles two blocks and each block
// can be searched on its own.
constexpr size_t kOle2ScanBlock = 1u << 20;

// Takes the error number by value, so callers hand over errno before the strings built here can
// change it. Being noreturn, it lets callers go on as if the failed call had succeeded.
[[noreturn]] void FailToRead(const std::filesystem::path& path, int code) {
    const std::string reason = code == EACCES || code == EPERM ? texts::kNoPermissionReason
                               : code == ENOENT                ? texts::kNoSuchFileReason
                                                               : ErrnoText(code);
    throw Error(FormatText(texts::kCannotRead, {path.string(), reason}));
}

// A read error of the open file, turned into the caller's message by FailToRead.
class ReadFailure : public Error {
public:
    // Carries the bare error number because ReadAt knows only a descriptor. Whoever knows the path
    // catches this and passes Code() on to FailToRead.
    explicit ReadFailure(int code) : Error(ErrnoText(code)), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
size_t ReadAt(int fd, void* buffer, size_t size, off_t offset) {
    const IoResult read = ReadFullyAt(fd, buffer, size, offset);
    if (read.error != 0)
        throw ReadFailure(read.error);
    return read.done;
}

// Whether an OLE compound file holds a stream named EncryptionInfo: the container Office puts
// a password-protected workbook in. Directory entries are 128-byte records at 128-byte
// boundaries (sectors are 512 or 4096 bytes), the name first in UTF-16 with its byte length,
// terminator included, at offset 64; looking at every such record avoids walking the
// allocation tables that a damaged file could make cyclic.
bool HoldsEncryptionInfo(int fd) {
    static const char kName[] = "EncryptionInfo";
    std::string name16;
    // Widens ASCII to UTF-16LE by putting a zero byte after each character. With the terminator
    // added below, 14 characters become 15 * 2 = 30 bytes, which is the length a matching record
    // must state.
    for (const char c : std::string_view(kName))
        name16 += {c, '\0'};
    name16 += {'\0', '\0'};
    std::string block(kOle2ScanBlock, '\0');
    // The first 512 bytes are the compound file's header and hold no directory entries. As 512 is
    // itself a multiple of 128, stepping by 128 inside each block stays on record boundaries.
    for (off_t offset = kOle2FirstSector;; offset += static_cast<off_t>(block.size())) {
        const size_t got = ReadAt(fd, block.data(), block.size(), offset);
        // The bound uses `got`, not the block size, so bytes left in the buffer from the previous
        // block are not searched after a short read.
        for (size_t at = 0; at + kOle2DirEntrySize <= got; at += kOle2DirEntrySize) {
            const size_t lengthAt = at + kOle2NameLengthAt;
            const auto length =
                static_cast<unsigned>(static_cast<unsigned char>(block[lengthAt])) |
                static_cast<unsigned>(static_cast<unsigned char>(block[lengthAt + 1])) << 8;
            const char type = block[at + kOle2TypeAt];
            if (length == name16.size() && block.compare(at, name16.size(), name16) == 0 &&
                (type == 2 || type == 1))
                return true;
        }
        // ReadAt comes back short only at the end of the file, so a short block is the last one. A
        // file ending exactly on a block boundary costs one more read, which returns 0.
        if (got < block.size())
            return false;
    }
}

// Recognises what the file is before libzip sees it, for a clear reason.
void CheckMagic(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        FailToRead(path, errno);
    // Closes the descriptor on every way out, including the exceptions thrown below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        FailToRead(path, errno);
    // Opening a directory read-only succeeds, so it has to be recognised here to get its own
    // message rather than a later read error.
    if (S_ISDIR(st.st_mode))
        FailToRead(path, EISDIR);
    // Excel and LibreOffice leave "~$NAME" next to a workbook they have open: a few bytes
    // holding the user's name, which users sometimes take for the workbook.
    if (path.filename().string().rfind("~$", 0) == 0 && st.st_size <= 165)
        throw PackageError(texts::kOwnerLockFileReason);
    // Comes after the lock file test, so an empty "~$" file is reported as a lock file and not as
    // an empty workbook.
    if (st.st_size == 0)
        throw PackageError(texts::kEmptyFileReason);
    unsigned char magic[sizeof kOle2Magic] = {};
    size_t got = 0;
    // Only ReadFailure is caught here. The PackageError thrown inside the block passes through
    // with its own reason, while I/O errors gain the path.
    try {
        got = ReadAt(fd, magic, sizeof magic, 0);
        if (got == sizeof kOle2Magic && std::memcmp(magic, kOle2Magic, sizeof kOle2Magic) == 0)
            throw PackageError(HoldsEncryptionInfo(fd) ? texts::kEncryptedWorkbookReason
                                                       : texts::kLegacyXlsReason);
    } catch (const ReadFailure& failure) {
        FailToRead(path, failure.Code());
    }
    // Four bytes are the length of a zip signature, but just the "PK" is compared; telling which
    // record follows, and whether the archive holds together, is left to libzip and CheckLayout.
    if (got < 4 || magic[0] != 'P' || magic[1] != 'K')
        throw PackageError(texts::kNotZipReason);
}

// Packs local time into the two 16-bit DOS fields, with seconds halved to fit five bits. 15 March
// 2024, 14:30:10 gives time 14<<11 | 30<<5 | 5 = 29637 and date 44<<9 | 3<<5 | 15 = 22639.
void ToDos(time_t when, uint16_t& time, uint16_t& date) {
    struct tm tm {};
    localtime_r(&when, &tm);
    // DOS dates count years from 1980 and tm_year from 1900, hence 80. Earlier times become
    // midnight on 1 January 1980, since a negative year would spill over the other bits.
    if (tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Appends the low byte first, as zip stores numbers, whatever the byte order of the machine. Bits
// above the sixteenth are dropped without notice, so callers keep the value in range.
void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04, which is the "PK" that CheckMagic
// looks for.
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The counterpart of Put16. It doesn't check bounds: the caller makes sure that at + 1 is inside
// `bytes`. The result is 64 bits wide so that Get32 and Get64 can shift it without losing bits,
// and the casts through unsigned char stop bytes from 0x80 up from sign-extending.
uint64_t Get16(std::string_view bytes, size_t at) {
    return static_cast<uint64_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

uint64_t Get32(std::string_view bytes, size_t at) {
    return Get16(bytes, at) | Get16(bytes, at + 2) << 16;
}

uint64_t Get64(std::string_view bytes, size_t at) {
    return Get32(bytes, at) | Get32(bytes, at + 4) << 32;
}

// Reads all of the range or throws. A range running past the end of the file means the directory
// is damaged and gives PackageError, whereas an I/O error stays a ReadFailure. The string is
// allocated before reading, so callers bound `size` first.
std::string ReadBytesAt(int fd, uint64_t offset, uint64_t size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    if (ReadAt(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != bytes.size())
        throw PackageError(FormatText(texts::kDamagedZipReason, {texts::kNoDirectoryDetail}));
    return bytes;
}

// Where an entry stands in the file, by the central directory.
struct EntryPlace {
    std::string name;
    uint64_t headerOffset = 0;
    uint64_t compressedSize = 0;
};

// The central directory's records, read as other zip readers read them: from the end record
// (or its zip64 form) back to the directory.
struct CentralDirectory {
    std::vector<EntryPlace> places;
    uint64_t offset = 0;
};

// Works in three steps: find the end record from the back of the file, replace its values by the
// zip64 ones where it says so, then walk the directory record by record. Each number taken from
// the file is checked against the bytes that are there before it is used as an offset or length.
CentralDirectory ReadCentralDirectory(int fd, uint64_t fileSize) {
    auto damaged = [] {
        return PackageError(FormatText(texts::kDamagedZipReason, {texts::kNoDirectoryDetail}));
    };
    // The end record is followed by a comment of at most 65535 bytes, so it begins within the last
    // 22 + 65535 = 65557 bytes. A shorter file is read whole.
    const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndOfDirectorySize + 0xFFFF);
    const std::string tail = ReadBytesAt(fd, fileSize - tailSize, tailSize);
    size_t end = std::string::npos;
    // Searches backwards from the last place where a whole record fits: in a 1000-byte file the
    // first position tried is 978. Signature bytes can also occur by chance, so the comment length
    // must fit in what follows.
    for (size_t at = tail.size() - std::min(tail.size(), kEndOfDirectorySize) + 1; at-- > 0;)
        if (Get32(tail, at) == kEndOfDirectorySignature &&
            at + kEndOfDirectorySize + Get16(tail, at + 20) <= tail.size()) {
            end = at;
            break;
        }
    if (end == std::string::npos)
        throw damaged();
    uint64_t count = Get16(tail, end + 10);
    uint64_t directorySize = Get32(tail, end + 12);
    uint64_t directoryOffset = Get32(tail, end + 16);
    const uint64_t endOffset = fileSize - tailSize + end;
    // One field at its maximum is enough to need the zip64 record. Its locator stands directly
    // before the end record and gives the record's offset at byte 8.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        if (endOffset < kZip64LocatorSize)
            throw damaged();
        const std::string locator =
            ReadBytesAt(fd, endOffset - kZip64LocatorSize, kZip64LocatorSize);
        if (Get32(locator, 0) != kZip64LocatorSignature)
            throw damaged();
        const uint64_t zip64End = Get64(locator, 8);
        // The first comparison has to come first: it keeps the unsigned subtraction in the second
        // from wrapping round.
        if (zip64End > endOffset || endOffset - zip64End < kZip64EndSize)
            throw damaged();
        const std::string record = ReadBytesAt(fd, zip64End, kZip64EndSize);
        if (Get32(record, 0) != kZip64EndSignature)
            throw damaged();
        count = Get64(record, 32);
        directorySize = Get64(record, 40);
        directoryOffset = Get64(record, 48);
    }
    // Written as a subtraction so that a huge directorySize can't overflow a sum. It also bounds
    // the allocation for the directory by the file's own size.
    if (count > kMaxEntries || directoryOffset > endOffset ||
        directorySize > endOffset - directoryOffset)
        throw damaged();
    const std::string directory = ReadBytesAt(fd, directoryOffset, directorySize);
    CentralDirectory result;
    result.offset = directoryOffset;
    std::vector<EntryPlace>& places = result.places;
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // `at` never passes the end, because each record is checked in full before stepping over
        // it; the subtraction therefore can't wrap.
        if (directory.size() - at < kCentralHeaderSize ||
            Get32(directory, at) != kCentralHeaderSignature)
            throw damaged();
        const size_t nameLength = Get16(directory, at + 28);
        const size_t extraLength = Get16(directory, at + 30);
        const size_t commentLength = Get16(directory, at + 32);
        if (directory.size() - at - kCentralHeaderSize < nameLength + extraLength + commentLength)
            throw damaged();
        EntryPlace place;
        place.name = directory.substr(at + kCentralHeaderSize, nameLength);
        place.compressedSize = Get32(directory, at + 20);
        const uint64_t size = Get32(directory, at + 24);
        place.headerOffset = Get32(directory, at + 42);
        // Sizes and offset that do not fit 32 bits stand in the zip64 field, in this order.
        std::string_view extra(directory.data() + at + kCentralHeaderSize + nameLength,
                               extraLength);
        // Extra fields are a chain of a 2-byte id, a 2-byte length and the data. A length that
        // runs past the end stops the walk without an error, as leftover bytes there don't affect
        // the entry.
        while (extra.size() >= 4) {
            const size_t length = Get16(extra, 2);
            if (extra.size() - 4 < length)
                break;
            if (Get16(extra, 0) == kZip64ExtraId) {
                std::string_view field = extra.substr(4, length);
                // Takes eight bytes off the field only for a value that is at its 32-bit maximum,
                // since the others are left out of it.
                auto next = [&](uint64_t& value) {
                    if (value != 0xFFFFFFFF)
                        return;
                    if (field.size() < 8)
                        throw damaged();
                    value = Get64(field, 0);
                    field.remove_prefix(8);
                };
                // The inflated size is not kept, but it must be taken first to reach the values
                // behind it. With size and offset at the maximum and a compressed size of 1000,
                // the field holds 16 bytes: the first 8 are the size, the next 8 the offset.
                uint64_t inflated = size;
                next(inflated);
                next(place.compressedSize);
                next(place.headerOffset);
            }
            extra.remove_prefix(4 + length);
        }
        places.push_back(std::move(place));
        at += kCentralHeaderSize + nameLength + extraLength + commentLength;
    }
    return result;
}

// What zip readers such as Python's and LibreOffice's rely on, checked without the fields they
// ignore (time stamps, extra fields, flags, sizes left in a data descriptor): every local
// header is where the directory says and names the same part, and no two entries share bytes,
// so that no part can be read as the data of another.
// Notes where each entry's stored bytes begin, and returns the file opened for it.
UniqueFd CheckLayout(const std::filesystem::path& path, std::vector<ZipEntry>& entries) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        FailToRead(path, errno);
    // Takes ownership straight away, so that each throw below closes the file. On success this
    // descriptor goes to the caller, who reads stored bytes through it without libzip.
    UniqueFd owner(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        FailToRead(path, errno);
    try {
        const CentralDirectory directory =
            ReadCentralDirectory(fd, static_cast<uint64_t>(st.st_size));
        const std::vector<EntryPlace>& places = directory.places;
        std::vector<std::pair<uint64_t, uint64_t>> spans; // header start, data end
        std::vector<size_t> order;
        // Keys are views into the entries' names and values point at the entries, so `entries`
        // must not grow or move while this map is in use.
        std::unordered_map<std::string_view, ZipEntry*> byName;
        for (ZipEntry& entry : entries)
            byName.emplace(entry.name, &entry);
        for (size_t i = 0; i < places.size(); ++i) {
            const EntryPlace& place = places[i];
            const std::string header =
                ReadBytesAt(fd, place.headerOffset, kLocalHeaderSize + place.name.size());
            if (Get32(header, 0) != kLocalHeaderSignature ||
                Get16(header, 26) != place.name.size() ||
                header.compare(kLocalHeaderSize, std::string::npos, place.name) != 0)
                throw PackageError(FormatText(
                    texts::kDamagedZipReason,
                    {FormatText(texts::kLocalHeaderDetail, {SanitizeUtf8(place.name)})}));
            // The extra field's length comes from the local header, as it may differ from the one
            // in the directory. For a header at 0 with a 19-byte name, no extra field and 400
            // stored bytes, the data ends at 30 + 19 + 0 + 400 = 449 and begins at 49.
            const uint64_t dataEnd = place.headerOffset + kLocalHeaderSize + place.name.size() +
                                     Get16(header, 28) + place.compressedSize;
            // An entry's data must end before the directory starts.
            if (dataEnd > directory.offset)
                throw PackageError(
                    FormatText(texts::kDamagedZipReason, {texts::kNoDirectoryDetail}));
            spans.emplace_back(place.headerOffset, dataEnd);
            order.push_back(i);
            if (const auto named = byName.find(place.name); named != byName.end())
                named->second->dataOffset = dataEnd - place.compressedSize;
        }
        // Sorts indexes rather than spans, so a span still leads back to its name for the message.
        // The directory may list entries in another order than they stand in the file.
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return spans[a].first < spans[b].first; });
        // Once sorted by start, comparing neighbours is enough. Spans may touch but not cross: one
        // ending at 100 and the next starting at 90 is refused, the next starting at 100 is not.
        for (size_t k = 1; k < order.size(); ++k)
            if (spans[order[k - 1]].second > spans[order[k]].first)
                throw PackageError(FormatText(
                    texts::kDamagedZipReason,
                    {FormatText(texts::kOverlapDetail, {SanitizeUtf8(places[order[k - 1]].name),
                                                        SanitizeUtf8(places[order[k]].name)})}));
    } catch (const ReadFailure& failure) {
        FailToRead(path, failure.Code());
    }
    return owner;
}

} // namespace

// Walks the name segment by segment. "xl/" passes: "xl" is taken first, then start equals the size
// and the empty last segment is allowed. "xl//a" fails on its empty middle segment, and "a./b" on
// the trailing dot.
bool IsValidPartName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.size() > 4096)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string_view::npos)
            slash = name.size();
        const std::string_view segment = name.substr(start, slash - start);
        const bool lastSegment = slash == name.size();
        // A trailing slash marks a folder entry, which some zip tools add.
        if (segment.empty() && !(lastSegment && start > 0))
            return false;
        if (segment == "." || segment == ".." || (!segment.empty() && segment.back() == '.'))
            return false;
        start = slash + 1;
        if (lastSegment)
            break;
    }
    for (char c : name)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

PackageReader::PackageReader(const std::filesystem::path& path) {
    CheckMagic(path);
    int code = 0;
    // libzip's own consistency check also refuses local headers that differ from the
    // directory in fields no reader uses; CheckLayout below checks what matters instead.
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive_ == nullptr) {
        // These codes say that the file couldn't be read, not that its content is wrong, so they
        // become a plain Error with the path. Other codes become a PackageError about a damaged
        // zip.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_MEMORY) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            // Copied into a string because the text belongs to `error` and goes away with
            // zip_error_fini.
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw Error(FormatText(texts::kCannotRead, {path.string(), text}));
        }
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PackageError(FormatText(texts::kDamagedZipReason, {text}));
    }
    try {
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        if (count < 0 || static_cast<uint64_t>(count) > kMaxEntries)
            throw PackageError(FormatText(texts::kTooManyPartsReason, {std::to_string(count)}));
        std::set<std::string> seen;
        uint64_t total = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            // ZIP_FL_ENC_RAW gives the name's bytes without conversion, so they can be matched
            // byte for byte with the directory names that CheckLayout reads itself.
            if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0)
                throw PackageError(FormatText(texts::kDamagedZipReason, {zip_strerror(archive_)}));
            ZipEntry entry;
            entry.name = st.name != nullptr ? st.name : "";
            entry.index = static_cast<uint64_t>(i);
            if (!IsValidPartName(entry.name))
                throw PackageError(
                    FormatText(texts::kBadPartNameReason, {SanitizeUtf8(entry.name)}));
            // Names differing only in ASCII case count as duplicates, because Find ignores case
            // and could reach only the first of them.
            if (!seen.insert(AsciiLower(entry.name)).second)
                throw PackageError(
                    FormatText(texts::kDuplicatePartReason, {SanitizeUtf8(entry.name)}));
            if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
                throw PackageError(FormatText(texts::kEncryptedReason, {entry.name}));
            entry.size = st.size;
            entry.compressedSize = st.comp_size;
            entry.crc = st.crc;
            entry.method = st.comp_method;
            ToDos(st.mtime, entry.dosTime, entry.dosDate);
            // The limits are tested on the stated sizes, before anything is inflated. StreamEntry
            // later holds the data to the same sizes, which is what makes these limits count.
            if (entry.size > kMaxEntrySize)
                throw PackageError(FormatText(texts::kPartTooBigReason, {entry.name}));
            total += entry.size;
            if (total > kMaxTotalSize)
                throw PackageError(texts::kPackageTooBigReason);
            // Small entries are let through whatever their ratio. Taking at least 1 for the
            // compressed size avoids dividing by zero when an entry claims content but stores no
            // bytes.
            if (entry.size > kRatioFloor &&
                entry.size / std::max<uint64_t>(entry.compressedSize, 1) > kMaxInflateRatio)
                throw PackageError(FormatText(texts::kZipBombReason, {entry.name}));
            zip_uint16_t length = 0;
            const zip_uint8_t* field =
                zip_file_extra_field_get_by_id(archive_, static_cast<zip_uint64_t>(i),
                                               kSegmentIndexFieldId, 0, &length, ZIP_FL_CENTRAL);
            // The pointer leads into memory of the archive, so the bytes are copied.
            if (field != nullptr)
                entry.segmentIndex.assign(reinterpret_cast<const char*>(field), length);
            entries_.push_back(std::move(entry));
        }
        // Runs once entries_ is complete, as it keeps pointers to the elements while filling in
        // each dataOffset.
        file_ = CheckLayout(path, entries_);
    } catch (...) {
        // The destructor doesn't run for an object whose constructor throws, so the archive is
        // released here.
        zip_discard(archive_);
        archive_ = nullptr;
        throw;
    }
}

PackageReader::~PackageReader() {
    if (archive_ != nullptr)
        zip_discard(archive_);
}

// Scans the list in order and returns null if there is no match. The pointer leads into entries_,
// so it is valid only as long as the reader.
const ZipEntry* PackageReader::Find(std::string_view partName) const {
    for (const auto& entry : entries_)
        if (EqualsIgnoringAsciiCase(entry.name, partName))
            return &entry;
    return nullptr;
}

namespace {

// Reads an entry in pieces, decompressed or (with ZIP_FL_COMPRESSED) as stored, and checks that
// it is exactly as long as the directory says.
void StreamEntry(zip_t* archive, const ZipEntry& entry, zip_flags_t flags, uint64_t expectedSize,
                 const std::function<void(std::string_view)>& sink) {
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, entry.index, flags));
    if (!file)
        throw PackageError(FormatText(texts::kDamagedDataReason, {entry.name}));
    std::string buffer(1 << 16, '\0');
    uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0)
            throw PackageError(FormatText(texts::kDamagedDataReason, {entry.name}));
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
        // Tested before the sink is called, so it never receives more than expectedSize bytes,
        // even from data that inflates further than stated.
        if (total > expectedSize)
            throw PackageError(FormatText(texts::kDamagedDataReason, {entry.name}));
        sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    if (total != expectedSize)
        throw PackageError(FormatText(texts::kDamagedDataReason, {entry.name}));
}

} // namespace

void PackageReader::Stream(const ZipEntry& entry,
                           const std::function<void(std::string_view)>& sink) const {
    StreamEntry(archive_, entry, 0, entry.size, sink);
}

namespace {
// Relaxed ordering is enough: the limit is a single number, and no other data is published along
// with it.
std::atomic<uint64_t> maxXmlInMemory{kMaxXmlInMemory};
} // namespace

uint64_t MaxXmlInMemory() {
    return maxXmlInMemory.load(std::memory_order_relaxed);
}

void SetMaxXmlInMemoryForTesting(uint64_t bytes) {
    maxXmlInMemory.store(bytes, std::memory_order_relaxed);
}

// Refuses large parts before reserving memory for them; those have to go through Stream, which
// isn't bound by this limit.
std::string PackageReader::Read(const ZipEntry& entry) const {
    if (entry.size > MaxXmlInMemory())
        throw PackageError(FormatText(texts::kPartTooBigReason, {entry.name}));
    std::string content;
    content.reserve(entry.size);
    Stream(entry, [&](std::string_view piece) { content.append(piece); });
    return content;
}

void PackageReader::StreamRaw(const ZipEntry& entry,
                              const std::function<void(std::string_view)>& sink) const {
    StreamEntry(archive_, entry, ZIP_FL_COMPRESSED, entry.compressedSize, sink);
}

// Returns the bytes still compressed, so their length is compressedSize and the caller needs the
// entry's method, size and crc to make use of them.
std::string PackageReader::ReadRaw(const ZipEntry& entry) const {
    std::string content;
    content.reserve(entry.compressedSize);
    StreamRaw(entry, [&](std::string_view piece) { content.append(piece); });
    return content;
}

void PackageReader::StreamRawRange(const ZipEntry& entry, uint64_t offset, uint64_t length,
                                   const std::function<void(std::string_view)>& sink) const {
    // The subtraction keeps offset + length from overflowing. With 100 stored bytes, offset 90 and
    // length 20, the test is 20 > 10 and the range is refused.
    if (offset > entry.compressedSize || length > entry.compressedSize - offset)
        throw PackageError(FormatText(texts::kDamagedDataReason, {entry.name}));
    std::unique_ptr<zip_file_t, FileCloser> file(
        zip_fopen_index(archive_, entry.index, ZIP_FL_COMPRESSED));
    if (!file)
        throw PackageError(FormatText(texts::kDamagedDataReason, {entry.name}));
    std::string buffer(1 << 16, '\0');
    // The stored bytes are seekable; where they are not, the bytes before the range are read
    // and dropped.
    uint64_t skip = offset;
    if (offset > 0 && zip_fseek(file.get(), static_cast<zip_int64_t>(offset), SEEK_SET) == 0)
        skip = 0;
    uint64_t left = length;
    while (skip + left > 0) {
        // A read stops at the start of the range, so one buffer never mixes dropped and wanted
        // bytes. Without seeking, offset 70000 takes reads of up to 65536 and 4464 bytes before
        // the sink sees anything.
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(buffer.size(), skip > 0 ? skip : left));
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
        if (n <= 0)
            throw PackageError(FormatText(texts::kDamagedDataReason, {entry.name}));
        const auto got = static_cast<uint64_t>(n);
        if (skip > 0) {
            skip -= got;
            continue;
        }
        left -= got;
        sink(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
}

// Only computes a place in the file, for ZipWriter::Copy to read later. The descriptor stays owned
// by this reader, which must live until the copy is done.
FileRange PackageReader::StoredRange(const ZipEntry& entry, uint64_t offset,
                                     uint64_t length) const {
    if (offset > entry.compressedSize || length > entry.compressedSize - offset)
        throw PackageError(FormatText(texts::kDamagedDataReason, {entry.name}));
    return {file_.Get(), entry.dataOffset + offset, length};
}

// The result keeps reading from this reader's archive, so it must be destroyed before the reader.
std::unique_ptr<StoredBytesOnDemand> PackageReader::StoredOnDemand(const ZipEntry& entry) const {
    return std::make_unique<StoredBytesOnDemand>(entry, archive_);
}

namespace {

// Stored bytes are read ahead of the inflating in steps of this size.
constexpr uint64_t kLoadStep = 1u << 20;

} // namespace

StoredBytesOnDemand::StoredBytesOnDemand(const ZipEntry& entry, zip* archive)
    : name_(entry.name), size_(entry.compressedSize) {
    // mmap refuses a length of zero, so an empty entry keeps a null data_, which the cleanup code
    // tests for.
    if (size_ > 0) {
        // Pages of an anonymous mapping take memory only once written, and give it back when
        // released, which a heap block of the whole size would not.
        void* mapped = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<char*>(mapped);
    }
    file_ = zip_fopen_index(archive, entry.index, ZIP_FL_COMPRESSED);
    if (file_ == nullptr) {
        // The destructor won't run after this throw, so the mapping is given back by hand.
        if (data_ != nullptr)
            ::munmap(data_, static_cast<size_t>(size_));
        throw PackageError(FormatText(texts::kDamagedDataReason, {name_}));
    }
}

StoredBytesOnDemand::~StoredBytesOnDemand() {
    zip_fclose(file_);
    if (data_ != nullptr)
        ::munmap(data_, static_cast<size_t>(size_));
}

// Makes the bytes up to `end` available and returns how many are loaded, which can be more than
// asked for, or fewer if `end` lies past the entry. For an entry of 3 MiB with nothing loaded,
// asking for 100 bytes loads 1 MiB, and asking for 5 MiB loads 3 MiB.
uint64_t StoredBytesOnDemand::Load(uint64_t end) {
    if (end <= loaded_)
        return loaded_;
    end = std::min(size_, std::max(end, loaded_ + kLoadStep));
    while (loaded_ < end) {
        const zip_int64_t n = zip_fread(file_, data_ + loaded_, end - loaded_);
        // Zero counts as a failure too: the data ended before the size given in the directory.
        if (n <= 0)
            throw PackageError(FormatText(texts::kDamagedDataReason, {name_}));
        loaded_ += static_cast<uint64_t>(n);
    }
    return loaded_;
}

// Says that the bytes before `offset` are no longer needed. Only whole pages can be given back, so
// the end is rounded down: with 4096-byte pages, offset 10000 releases up to 8192 and the rest
// waits for a later call.
void StoredBytesOnDemand::Release(uint64_t offset) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t end = std::min(offset, size_) / page * page;
    if (end <= released_)
        return;
    // Best effort: the pages stay readable as zeros, and nothing reads them again.
    ::madvise(data_ + released_, static_cast<size_t>(end - released_), MADV_DONTNEED);
    released_ = end;
}

WriteFailure::WriteFailure(int code) : Error(ErrnoText(code)), code_(code) {}

ZipWriter::ZipWriter(int fd) : fd_(fd) {
    buffer_.reserve(kWriteBufferSize);
}

// Doesn't write out the buffer: without Finish, the last bytes and the whole directory are missing
// from the output.
ZipWriter::~ZipWriter() = default;

// Empties the buffer into the file. The buffer is cleared only after a complete write, and keeps
// its capacity for the next pieces.
void ZipWriter::Drain() {
    if (const IoResult written = WriteFully(fd_, buffer_.data(), buffer_.size());
        written.error != 0)
        throw WriteFailure(written.error);
    Written(buffer_.size());
    buffer_.clear();
}

// Counts bytes that have reached the descriptor, unlike offset_, which also counts those still in
// the buffer. Writeback is started in steps of at least 1 MiB, so the disk works while later parts
// are being produced.
void ZipWriter::Written(uint64_t bytes) {
    constexpr uint64_t kWritebackStep = 1u << 20;
    fileEnd_ += bytes;
    if (fileEnd_ - writebackFrom_ < kWritebackStep)
        return;
    StartWriteback(fd_, static_cast<long long>(writebackFrom_),
                   static_cast<long long>(fileEnd_ - writebackFrom_));
    writebackFrom_ = fileEnd_;
}

// Gathers small pieces into large writes. With 900 KiB waiting, a piece of 200 KiB would pass 1
// MiB, so the buffer is drained first and then holds just the new piece. A piece larger than the
// whole buffer is written at once.
void ZipWriter::Put(std::string_view bytes) {
    offset_ += bytes.size();
    if (offset_ >= kZip32Limit)
        throw PackageError(texts::kWorkbookTooBigReason);
    if (buffer_.size() + bytes.size() > kWriteBufferSize) {
        Drain();
        if (bytes.size() > kWriteBufferSize) {
            buffer_.assign(bytes);
            Drain();
            return;
        }
    }
    buffer_.append(bytes);
}

// Starts an entry; Write or Copy must follow with exactly compressedSize bytes, then End. The
// sizes and the crc go into the local header now, so they must be known beforehand: nothing goes
// back to correct them.
void ZipWriter::Begin(const Header& header) {
    if (header.size >= kZip32Limit || header.compressedSize >= kZip32Limit ||
        central_.size() >= kMaxZip32Entries)
        throw PackageError(texts::kWorkbookTooBigReason);
    // Notes offset_ before the header is written, since the directory has to point at the header's
    // first byte. Finish builds its records from this list.
    central_.emplace_back(header, offset_);
    std::string local;
    Put32(local, kLocalHeaderSignature);
    Put16(local, kVersionDeflate);
    Put16(local, IsAscii(header.name) ? 0 : kUtf8NameFlag);
    Put16(local, header.method);
    Put16(local, header.dosTime);
    Put16(local, header.dosDate);
    Put32(local, header.crc);
    Put32(local, static_cast<uint32_t>(header.compressedSize));
    Put32(local, static_cast<uint32_t>(header.size));
    Put16(local, static_cast<uint32_t>(header.name.size()));
    // No extra field in the local header; centralExtra goes only into the directory, which is also
    // where PackageReader looks for it.
    Put16(local, 0);
    local += header.name;
    Put(local);
    entryWritten_ = 0;
}

void ZipWriter::Write(std::string_view compressedBytes) {
    entryWritten_ += compressedBytes.size();
    Put(compressedBytes);
}

// Moves stored bytes from one file to another without passing through the buffer, and so without
// Put. It therefore has to do Put's limit check and counting itself.
void ZipWriter::Copy(const FileRange& range) {
    offset_ += range.length;
    if (offset_ >= kZip32Limit)
        throw PackageError(texts::kWorkbookTooBigReason);
    entryWritten_ += range.length;
    // What is waiting in the buffer, at least this entry's local header if it is still there, must
    // reach the file before the copied bytes do.
    Drain();
    const IoResult copied =
        CopyFullyAt(range.fd, static_cast<long long>(range.offset), fd_, range.length);
    if (copied.error != 0)
        throw WriteFailure(copied.error);
    // The file held the entry's bytes when it was opened; it has been cut short since.
    if (copied.done != range.length)
        throw PackageError(FormatText(texts::kDamagedDataReason, {central_.back().first.name}));
    Written(range.length);
}

// The header has already promised a length, and readers find the next record by it; any difference
// would shift all that follows. Needs an earlier Begin, as it looks at the last entry. The crc is
// not compared.
void ZipWriter::End() {
    if (entryWritten_ != central_.back().first.compressedSize)
        throw Error(texts::kEntrySizeMismatchReason);
}

// Call once, after the End of the last entry: it writes the directory from the headers kept by
// Begin, then the end record, and drains the buffer. The archive can't be read before that.
void ZipWriter::Finish() {
    const uint64_t directoryStart = offset_;
    for (const auto& [header, localOffset] : central_) {
        std::string record;
        Put32(record, kCentralHeaderSignature);
        Put16(record, kVersionDeflate); // made by
        Put16(record, kVersionDeflate); // needed to extract
        Put16(record, IsAscii(header.name) ? 0 : kUtf8NameFlag);
        Put16(record, header.method);
        Put16(record, header.dosTime);
        Put16(record, header.dosDate);
        Put32(record, header.crc);
        Put32(record, static_cast<uint32_t>(header.compressedSize));
        Put32(record, static_cast<uint32_t>(header.size));
        Put16(record, static_cast<uint32_t>(header.name.size()));
        Put16(record, static_cast<uint32_t>(header.centralExtra.size()));
        // Comment length, disk number and internal attributes, followed by four bytes of external
        // attributes, all zero.
        Put16(record, 0);
        Put16(record, 0);
        Put16(record, 0);
        Put32(record, 0);
        Put32(record, static_cast<uint32_t>(localOffset));
        record += header.name;
        record += header.centralExtra;
        Put(record);
    }
    // Taken before the end record is added, as the size covers the directory records alone.
    const uint64_t directorySize = offset_ - directoryStart;
    std::string end;
    Put32(end, kEndOfDirectorySignature);
    // This disk's number and the disk where the directory starts: a single-file archive has 0 for
    // both, and so states the same entry count twice, for this disk and in total.
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<uint32_t>(central_.size()));
    Put16(end, static_cast<uint32_t>(central_.size()));
    Put32(end, static_cast<uint32_t>(directorySize));
    Put32(end, static_cast<uint32_t>(directoryStart));
    Put16(end, 0);
    Put(end);
    Drain();
}

void DosNow(uint16_t& time, uint16_t& date) {
    ToDos(std::time(nullptr), time, date);
}

} // namespace belvora::xlsx
