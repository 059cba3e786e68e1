// Filling the system's message templates.
#include "scraping/fill_template.h"

#include <cstddef>

namespace belvora {

// Copies literal text up to each '%', then either the matching argument or that '%' itself, and
// searches on only in the pattern, never in inserted text.
std::string FillTemplate(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::size_t total = pattern.size();
    // Only a starting capacity: an argument used twice may still make the string grow.
    for (std::string_view arg : args)
        total += arg.size();
    std::string out;
    out.reserve(total);

    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t pct = pattern.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(pattern.substr(i));
            break;
        }
        out.append(pattern.substr(i, pct - i));
        // "%N:s" with one decimal digit: the templates never need more than ten arguments.
        if (pct + 3 < pattern.size() && pattern[pct + 1] >= '0' && pattern[pct + 1] <= '9' &&
            pattern[pct + 2] == ':' && pattern[pct + 3] == 's') {
            const std::size_t n = static_cast<std::size_t>(pattern[pct + 1] - '0');
            if (n < args.size()) {
                out.append(args.begin()[n]);
                i = pct + 4;
                continue;
            }
        }
        // Resuming one character later keeps overlapping text intact: "%%0:s" with the argument
        // "a" gives "%a".
        out.push_back('%');
        i = pct + 1;
    }
    return out;
}

} // namespace belvora
