// The columns of a task's sheet.
#include "loaders/sheet_layout.h"

#include "loaders/custom_loader.h"
#include "loaders/texts.h"
#include "support/format_text.h"

namespace belvora {

namespace {

constexpr double kWidthDrawNumber = 7;
constexpr double kWidthDrawDate = 20;
constexpr double kWidthNumber = 2.14;
constexpr double kWidthSum = 5;

} // namespace

std::vector<LayoutColumn> SheetLayout(TDrawType drawType, bool summa, const TLotoParams& params) {
    std::vector<LayoutColumn> columns{
        {ColumnRole::DrawNumber, 0, texts::kHeaderDrawNumber, kWidthDrawNumber},
        {ColumnRole::DrawDate, 0, texts::kHeaderDrawDate, kWidthDrawDate}};
    auto numbered = [&](ColumnRole role, const char* pattern, std::int32_t first,
                        std::int32_t last) {
        for (std::int32_t n = first; n <= last; ++n)
            columns.push_back({role, n, FormatText(pattern, {std::to_string(n)}), kWidthNumber});
    };
    if (drawType == TDrawType::dtList) {
        numbered(ColumnRole::Number, texts::kHeaderNumber, 1, params.NumberCount);
        numbered(ColumnRole::Extra, texts::kHeaderExtra, 1, params.ExtraCount);
    } else if (drawType == TDrawType::dtMap) {
        numbered(ColumnRole::Number, texts::kHeaderNumber, params.MinNumber, params.MaxNumber);
        if (params.ExtraCount > 0)
            numbered(ColumnRole::Extra, texts::kHeaderExtra, params.MinExtra, params.MaxExtra);
    }
    if (summa) {
        if (params.ExtraCount > 0) {
            columns.push_back({ColumnRole::MainSum, 0, texts::kHeaderMainSum, kWidthSum});
            columns.push_back({ColumnRole::ExtraSum, 0, texts::kHeaderExtraSum, kWidthSum});
            columns.push_back({ColumnRole::TotalSum, 0, texts::kHeaderTotalSum, kWidthSum});
        } else {
            columns.push_back({ColumnRole::Sum, 0, texts::kHeaderSum, kWidthSum});
        }
    }
    return columns;
}

std::vector<LayoutColumn> SheetLayout(const TCustomLoader& task) {
    return SheetLayout(task.DrawType, task.Summa, task.LotoParams());
}

} // namespace belvora
