// User-visible texts of the draw statistics.
#pragma once

namespace belvora::texts {

// Why a task's sheet gives no statistics. Arguments: the workbook, the sheet, the game.
inline constexpr const char* kStatsNoTask = "Для лотереи \"%s\" нет задания в списке";
inline constexpr const char* kStatsNoWorkbook = "Книга \"%s\" не найдена";
inline constexpr const char* kStatsNoSheet = "В книге \"%s\" нет листа \"%s\"";
inline constexpr const char* kStatsNotWorksheet = "Лист \"%s\" книги \"%s\" не содержит ячеек";
inline constexpr const char* kStatsNoDraws = "На листе \"%s\" книги \"%s\" нет ни одного тиража";
inline constexpr const char* kStatsBadColumn =
    "Номер столбца %d задания не подходит: строка тиража не помещается на листе";
inline constexpr const char* kStatsCancelled = "Чтение тиражей прервано";

} // namespace belvora::texts
