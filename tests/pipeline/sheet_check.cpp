// Reading and preparing workbooks with openpyxl for the download tests.
#include "sheet_check.h"

#include "external_tools.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace belvora::testing {

namespace {

// Runs a Python script with Debian's interpreter (it has openpyxl); its output, or an error
// that names the script and says what it wrote to standard error.
std::string RunScript(const char* script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kPython, script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    std::string errors;
    if (const int status = RunProgram(argv, &output, &errors); status != 0)
        throw std::runtime_error(std::string(script) + " " + (args.empty() ? "" : args[0]) +
                                 " exited with " + std::to_string(status) + ":\n" + errors);
    return output;
}

// "key<TAB>value" lines.
std::map<int, std::string> KeyedLines(const std::string& output) {
    std::map<int, std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            throw std::runtime_error("unexpected dump line: " + line);
        lines[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
    }
    return lines;
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            json += '\\';
        json += c;
    }
    return json + "\"";
}

std::string JsonCell(const SheetCell& cell) {
    if (const auto* number = std::get_if<long long>(&cell))
        return std::to_string(*number);
    if (const auto* number = std::get_if<double>(&cell)) {
        std::array<char, 32> text;
        auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), *number);
        return error == std::errc() ? std::string(text.data(), end) : "null";
    }
    if (const auto* text = std::get_if<std::string>(&cell))
        return JsonString(*text);
    return "null";
}

std::size_t Count(std::int32_t n) {
    return static_cast<std::size_t>(std::max(n, 0));
}

} // namespace

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string JsonRow(std::vector<SheetCell> cells) {
    while (!cells.empty() && std::holds_alternative<std::monostate>(cells.back()))
        cells.pop_back();
    std::string json = "[";
    for (std::size_t i = 0; i < cells.size(); ++i)
        json += (i ? ", " : "") + JsonCell(cells[i]);
    return json + "]";
}

std::map<int, std::string> ReadSheetRows(const std::filesystem::path& file,
                                         const std::string& sheet) {
    return KeyedLines(RunScript(BELVORA_OPENPYXL_READER, {"values", file.string(), sheet}));
}

std::map<int, std::string> ReadRowFormat(const std::filesystem::path& file,
                                         const std::string& sheet, int row, int firstColumn,
                                         int lastColumn) {
    return KeyedLines(RunScript(BELVORA_OPENPYXL_READER,
                                {"format", file.string(), sheet, std::to_string(row),
                                 std::to_string(firstColumn), std::to_string(lastColumn)}));
}

std::vector<std::string> ReadSheetNames(const std::filesystem::path& file) {
    return SplitLines(RunScript(BELVORA_OPENPYXL_READER, {"sheets", file.string()}));
}

std::vector<std::string> ReadSheetStates(const std::filesystem::path& file) {
    return SplitLines(RunScript(BELVORA_OPENPYXL_READER, {"states", file.string()}));
}

void WriteSheetWithOpenpyxl(const std::filesystem::path& file, const std::string& sheet,
                            const SheetSeed& seed) {
    std::string json = "{\"cells\": [";
    for (std::size_t i = 0; i < seed.cells.size(); ++i) {
        const auto& cell = seed.cells[i];
        json += (i ? ", [" : "[") + std::to_string(cell.row) + ", " + std::to_string(cell.column) +
                ", " + JsonCell(cell.value) + "]";
    }
    json += "], \"series\": [";
    for (std::size_t i = 0; i < seed.series.size(); ++i) {
        const auto& s = seed.series[i];
        json += (i ? ", [" : "[") + std::to_string(s.row) + ", " + std::to_string(s.column) + ", " +
                std::to_string(s.first) + ", " + std::to_string(s.count) + "]";
    }
    json += "], \"framed\": [";
    for (std::size_t i = 0; i < seed.framed.size(); ++i)
        json += (i ? ", [" : "[") + std::to_string(seed.framed[i].row) + ", " +
                std::to_string(seed.framed[i].column) + "]";
    json += "]}";
    RunScript(BELVORA_MAKE_SHEET_SCRIPT, {file.string(), sheet, json});
}

std::string ExpectedHeader(const TLotoParams& params, const RowShape& shape) {
    std::vector<SheetCell> cells(Count(shape.firstColumn - 1));
    cells.emplace_back(std::string("№ тиража"));
    cells.emplace_back(std::string("Дата тиража"));
    auto numbered = [&](const std::string& prefix, int first, int last) {
        for (int n = first; n <= last; ++n)
            cells.emplace_back(prefix + std::to_string(n));
    };
    if (shape.type == TDrawType::dtList) {
        numbered("", 1, params.NumberCount);
        numbered("E", 1, params.ExtraCount);
    } else if (shape.type == TDrawType::dtMap) {
        numbered("", params.MinNumber, params.MaxNumber);
        if (params.ExtraCount > 0)
            numbered("E", params.MinExtra, params.MaxExtra);
    }
    if (shape.summa && params.ExtraCount > 0) {
        for (const char* header : {"Сумма осн.", "Сумма доп.", "Сумма общ."})
            cells.emplace_back(std::string(header));
    } else if (shape.summa) {
        cells.emplace_back(std::string("Сумма"));
    }
    return JsonRow(std::move(cells));
}

std::string ExpectedRow(const replica::ReplicaDraw& draw, const TLotoParams& params,
                        const RowShape& shape) {
    std::vector<int> numbers = draw.numbers;
    std::vector<int> extras = draw.extras;
    numbers.resize(Count(params.NumberCount));
    extras.resize(Count(params.ExtraCount)); // an archive without the extra field shows 0
    if (shape.sorted && shape.type == TDrawType::dtList) {
        std::sort(numbers.begin(), numbers.end());
        std::sort(extras.begin(), extras.end());
    }
    std::vector<SheetCell> cells(Count(shape.firstColumn - 1));
    cells.emplace_back(static_cast<long long>(draw.number));
    cells.emplace_back(draw.date);
    auto map = [&](const std::vector<int>& drawn, int first, int last) {
        for (int n = first; n <= last; ++n) {
            if (std::find(drawn.begin(), drawn.end(), n) != drawn.end())
                cells.emplace_back(static_cast<long long>(n));
            else
                cells.emplace_back(std::monostate{});
        }
    };
    if (shape.type == TDrawType::dtList) {
        for (int n : numbers)
            cells.emplace_back(static_cast<long long>(n));
        for (int e : extras)
            cells.emplace_back(static_cast<long long>(e));
    } else if (shape.type == TDrawType::dtMap) {
        map(numbers, params.MinNumber, params.MaxNumber);
        if (params.ExtraCount > 0)
            map(extras, params.MinExtra, params.MaxExtra);
    }
    if (shape.summa) {
        long long mainSum = 0;
        long long extraSum = 0;
        for (int n : numbers)
            mainSum += n;
        for (int e : extras)
            extraSum += e;
        cells.emplace_back(mainSum);
        if (params.ExtraCount > 0) {
            cells.emplace_back(extraSum);
            cells.emplace_back(mainSum + extraSum);
        }
    }
    return JsonRow(std::move(cells));
}

} // namespace belvora::testing
