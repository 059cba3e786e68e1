// The records that carry draws and game constants between the readers, the pipeline and the UI.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace belvora {

// Sheet layout of a task. Values other than the two named ones can come from a settings file,
// which is not validated, so the type holds any byte.
enum class TDrawType : std::uint8_t {
    dtList = 0, // the drawn numbers as the site lists them
    dtMap = 1,  // one column per possible number
};

// One draw as a reader delivers it; every record starts from all zeros.
struct TDrawData {
    std::int32_t DrawNum = 0;
    std::string DrawDate; // exactly as the archive shows it, never parsed
    std::array<std::uint8_t, 20> Numbers{};
    std::array<std::uint8_t, 4> Extras{};

    bool operator==(const TDrawData&) const = default;
};

using TDrawBuffer = std::vector<TDrawData>;

// Outcome of one task's download, as the task list shows it. LastDraw and LastDate start as the
// sheet's last stored draw, so a task that fails after opening its sheet still tells where the
// sheet stands.
struct TDownloadResult {
    std::int32_t Count = 0;
    std::int32_t LastDraw = 0;
    std::string LastDate;
    bool Abandoned = false; // a chunk failed and was not retried: the draws after it are missing
    bool Stopped = false;   // the user stopped the download after a saved chunk
    bool Failed = false;    // the task ended with an error; the values are what was known then
    // Why the task failed or was abandoned, as the user was told.
    std::string FailureReason{};

    bool operator==(const TDownloadResult&) const = default;
};

// A game's constants.
struct TLotoParams {
    bool ListOnly = false;
    std::int32_t MinNumber = 0;
    std::int32_t MaxNumber = 0;
    std::int32_t MinExtra = 0;
    std::int32_t MaxExtra = 0;
    std::int32_t NumberCount = 0; // at most 20
    std::int32_t ExtraCount = 0;  // at most 4
    std::int32_t FirstDraw = 0;
    std::int32_t FirstRangeEnd = 0;
    std::int32_t ChunkSize = 0;
    bool NewestFirst = false;

    bool operator==(const TLotoParams&) const = default;
};

} // namespace belvora
