#include "scraping/curl_reason.h"

#include "scraping/texts.h"
#include "support/format_text.h"

namespace belvora {

std::string CurlErrorText(CURLcode code, std::string_view detail) {
    std::string reason =
        FormatText(texts::kCurlReasonOther, {std::to_string(static_cast<int>(code))});
    for (const texts::CurlReason& known : texts::kCurlReasons) {
        if (known.code == code) {
            reason = known.text;
            break;
        }
    }
    const std::string_view technical = detail.empty() ? curl_easy_strerror(code) : detail;
    return FormatText(texts::kCurlReasonWithTechnicalText, {reason, technical});
}

} // namespace belvora
