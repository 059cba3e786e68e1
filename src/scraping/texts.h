// User-visible texts of the archive scraping.
#pragma once

namespace belvora::texts {

// Arguments: {0} the whole text searched, {1} the start marker, {2} the end marker.
inline constexpr const char* kMissingMarkerPair =
    "Не удалось найти пару идентификаторов \"%1:s\" - \"%2:s\" в тексте\r\r[%0:s]!";

} // namespace belvora::texts
