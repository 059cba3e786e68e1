// The shared string table of a package, read into one blob with the offset of each string.
#pragma once

#include "workbook/xlsx/zip_package.h"

#include <cstdint>
#include <string>
#include <vector>

namespace belvora::xlsx {

struct SharedStrings {
    std::string blob;
    std::vector<uint64_t> offsets; // string i is blob[offsets[i], offsets[i + 1])

    // The string at the index; empty for an index the table does not have.
    std::string At(size_t index) const;
};

// Reads the part: each <si>'s text runs without the phonetic ones, entities decoded. The table
// held obeys the cap of a part read whole; PackageError beyond it or for malformed XML.
SharedStrings ReadSharedStrings(const PackageReader& reader, const ZipEntry& entry);

} // namespace belvora::xlsx
