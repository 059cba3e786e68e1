// Builds the replica's pages by appending into one string; a page of thousands of draws is cheap.
#include "page_builder.h"

#include <charconv>

namespace belvora::replica {
namespace {

// The site's own texts.
constexpr std::string_view kSiteName = "Белвора — официальные результаты тиражей";
constexpr std::string_view kArchiveHeading = "Архив тиражей";
constexpr std::string_view kDrawCaption = "Тираж № ";
constexpr std::string_view kNothingFound = "По вашему запросу ничего не найдено";
constexpr std::string_view kNotPublished = "Результаты тиража ещё не опубликованы";
constexpr std::string_view kShare = "Поделиться";
constexpr std::string_view kFooter = "© Белвора. Все права защищены.";
constexpr std::string_view kWinningNumbers = "Выигрышная комбинация";

constexpr std::string_view kNbsp = "&nbsp;";

void AppendInt(std::string& out, long long value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendHead(std::string& out, std::string_view title) {
    out += "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    out += title;
    out += " | ";
    out += kSiteName;
    out += "</title>\n<link rel=\"stylesheet\" href=\"/static/css/main.css\">\n</head>\n"
           "<body class=\"archive\">\n<div class=\"page\">\n<div class=\"header\">"
           "<a class=\"logo\" href=\"/\">";
    out += kSiteName;
    out += "</a></div>\n<ul class=\"menu\">";
    for (const GameSpec& game : AllGames()) {
        out += "<li><a href=\"";
        out += game.archives.back().path;
        out += "\">";
        out += game.title;
        out += "</a></li>";
    }
    out += "</ul>\n<div class=\"main\">\n";
}

void AppendFoot(std::string& out) {
    out += "<div class=\"content_decor\"></div>\n</div>\n<div class=\"footer\"><p>";
    out += kFooter;
    out += "</p></div>\n</div>\n</body>\n</html>\n";
}

int ShownFirstNumber(const ShownDraw& shown) {
    if (shown.quirks & QuirkBit(DrawQuirk::NumberTooLarge)) {
        return 256;
    }
    if (shown.quirks & QuirkBit(DrawQuirk::NegativeNumber)) {
        return -1;
    }
    return shown.draw.numbers.front();
}

// Calls emit(value) for the main numbers, the first one as its quirks show it.
template <typename Emit> void ForEachMainNumber(const ShownDraw& shown, Emit emit) {
    for (std::size_t i = 0; i < shown.draw.numbers.size(); ++i) {
        emit(i == 0 ? ShownFirstNumber(shown) : shown.draw.numbers[i]);
    }
}

void AppendListNumbers(std::string& out, const GameSpec& game, const ArchiveSpec& archive,
                       const ShownDraw& shown, const PageStyle& style) {
    ForEachMainNumber(shown, [&](int value) {
        out += "<b>";
        if (style.nbspInNumbers) {
            out += kNbsp;
        }
        AppendInt(out, value);
        out += "</b>";
    });
    if (!archive.showsExtras) {
        return;
    }
    for (const int extra : shown.draw.extras) {
        if (game.extraWithTrailingNbsp) {
            // The site closes this game's extra number with a no-break space and never puts one
            // in front of it; its readers take the digits as they stand.
            out += (shown.quirks & QuirkBit(DrawQuirk::PlainExtraTag)) ? "<b >"
                                                                       : "<b class=\"extra\">";
            AppendInt(out, extra);
            out += kNbsp;
            out += "</b>";
        } else {
            out += "<b class=\"extra\">";
            if (style.nbspInNumbers) {
                out += kNbsp;
            }
            AppendInt(out, extra);
            out += "</b>";
        }
    }
}

void AppendSegment(std::string& out, const GameSpec& game, const ArchiveSpec& archive,
                   const ShownDraw& shown, const PageStyle& style) {
    const ReplicaDraw& draw = shown.draw;
    out += "<div class=\"elem\">\n<div class=\"draw\">";
    if (shown.quirks & QuirkBit(DrawQuirk::NoLink)) {
        out += kDrawCaption;
        AppendInt(out, draw.number);
    } else {
        out += "<a href=\"";
        out += archive.path;
        out += '/';
        AppendInt(out, draw.number);
        out += "\">";
        out += kDrawCaption;
        AppendInt(out, draw.number);
        out += "</a>";
    }
    out += "</div>\n<div class=\"draw_date\" title=\"";
    const bool dated = !(shown.quirks & QuirkBit(DrawQuirk::NoDate));
    if (dated) {
        out += draw.date;
    }
    out += "\">";
    if (dated) {
        out += draw.date;
    }
    out += "</div>\n<div class=\"container cleared\">\n";
    if (!(shown.quirks & QuirkBit(DrawQuirk::NoListNumbers))) {
        AppendListNumbers(out, game, archive, shown, style);
    }
    out += "\n</div>\n";
    if (game.markup == NumberMarkup::Nested) {
        out += "<div class=\"controls\"><span class=\"share\">";
        out += kShare;
        out += "</span></div>\n";
    }
    out += "</div>\n";
}

} // namespace

std::string BuildListPage(const GameSpec& game, const ArchiveSpec& archive, int fromDraw,
                          int toDraw, const DrawSource& source, const PageStyle& style) {
    std::string page;
    const long long count = toDraw >= fromDraw ? static_cast<long long>(toDraw) - fromDraw + 1 : 0;
    page.reserve(static_cast<std::size_t>(2048 + count * (360 + game.numberCount * 14)));

    AppendHead(page, game.title);
    page += "<h1>";
    page += kArchiveHeading;
    page += ": ";
    page += game.title;
    page += "</h1>\n<form class=\"archive_filter\" action=\"";
    page += archive.path;
    page += "\" method=\"get\"><input type=\"hidden\" name=\"mode\" value=\"draw\">"
            "<input type=\"text\" name=\"firstDraw\"><input type=\"text\" name=\"lastDraw\">"
            "</form>\n";
    if (count == 0) {
        page += "<div class=\"no_data\"><p>";
        page += kNothingFound;
        page += "</p></div>\n";
    } else {
        page += "<div class=\"data drawings_data\">\n";
        for (long long number = toDraw; number >= fromDraw; --number) {
            AppendSegment(page, game, archive, source(static_cast<int>(number)), style);
        }
        page += "</div>\n";
    }
    AppendFoot(page);
    if (style.upperCaseTags) {
        UpperCaseMarkup(page);
    }
    return page;
}

std::string BuildDrawPage(const GameSpec& game, const ArchiveSpec& archive, const ShownDraw& shown,
                          const PageStyle& style) {
    std::string page;
    page.reserve(4096);
    AppendHead(page, game.title);
    page += "<div class=\"draw_info\">\n<h1>";
    page += kDrawCaption;
    AppendInt(page, shown.draw.number);
    page += "</h1>\n<div class=\"draw_date\">";
    page += shown.draw.date;
    page += "</div>\n";
    if (shown.quirks & QuirkBit(DrawQuirk::NoOwnPage)) {
        page += "<p class=\"notice\">";
        page += kNotPublished;
        page += "</p>\n";
    } else {
        page += "<h2>";
        page += kWinningNumbers;
        page += "</h2>\n<div class=\"winning_numbers cleared\">\n";
        ForEachMainNumber(shown, [&](int value) {
            page += "<p class=\"number\">";
            AppendInt(page, value);
            page += "</p>\n";
        });
        if (archive.showsExtras) {
            for (const int extra : shown.draw.extras) {
                page += "<p class=\"number\">";
                AppendInt(page, extra);
                page += "</p>\n";
            }
        }
        page += "</div>\n";
    }
    page += "</div>\n";
    AppendFoot(page);
    if (style.upperCaseTags) {
        UpperCaseMarkup(page);
    }
    return page;
}

std::string BuildStatusPage(int status, std::string_view reason, const PageStyle& style) {
    std::string page = "<!DOCTYPE html>\n<html>\n<head><title>";
    AppendInt(page, status);
    page += ' ';
    page += reason;
    page += "</title></head>\n<body><h1>";
    AppendInt(page, status);
    page += ' ';
    page += reason;
    page += "</h1></body>\n</html>\n";
    if (style.upperCaseTags) {
        UpperCaseMarkup(page);
    }
    return page;
}

void UpperCaseMarkup(std::string& page) {
    enum class State { Text, Tag, Entity } state = State::Text;
    for (char& c : page) {
        switch (state) {
        case State::Text:
            if (c == '<') {
                state = State::Tag;
            } else if (c == '&') {
                state = State::Entity;
            }
            break;
        case State::Tag:
            if (c == '>') {
                state = State::Text;
            }
            break;
        case State::Entity:
            if (c == ';' || c == '<' || c == ' ') {
                state = c == '<' ? State::Tag : State::Text;
            }
            break;
        }
        if (state != State::Text && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
}

} // namespace belvora::replica
