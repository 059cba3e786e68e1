/*
 * Turns a NetworkError into one user-visible line: its kind is looked up in the table of reasons
 * and the error's own detail follows in brackets.
 */
#include "scraping/network_error.h"

#include "scraping/texts.h"
#include "support/format_text.h"

namespace belvora {

std::string NetworkErrorText(const NetworkError& failure) {
    const char* reason = texts::kNetworkReasonOther;
    for (const texts::NetworkReason& known : texts::kNetworkReasons) {
        if (known.kind == failure.Kind()) {
            reason = known.text;
            break;
        }
    }
    return FormatText(texts::kNetworkReasonWithDetail, {reason, failure.what()});
}

} // namespace belvora
