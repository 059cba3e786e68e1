#include "scraping/curl_reason.h"

#include "scraping/fill_template.h"
#include "scraping/texts.h"

namespace belvora {

std::string CurlErrorText(CURLcode code, std::string_view detail) {
    std::string reason =
        FillTemplate(texts::kCurlReasonOther, {std::to_string(static_cast<int>(code))});
    for (const texts::CurlReason& known : texts::kCurlReasons) {
        if (known.code == code) {
            reason = known.text;
            break;
        }
    }
    const std::string_view technical = detail.empty() ? curl_easy_strerror(code) : detail;
    return FillTemplate(texts::kCurlReasonWithTechnicalText, {reason, technical});
}

} // namespace belvora
