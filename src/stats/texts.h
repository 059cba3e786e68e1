// User-visible texts of the draw statistics.
#pragma once

namespace belvora::texts {

// Why a task's sheet gives no statistics. Arguments: the workbook, the sheet, the game.
inline constexpr const char* kStatsNoTask = "Для лотереи \"%s\" нет задания в списке";
inline constexpr const char* kStatsNoWorkbook = "Книга \"%s\" не найдена";
// Takes the workbook first and then the sheet; the next two texts take them the other way round.
inline constexpr const char* kStatsNoSheet = "В книге \"%s\" нет листа \"%s\"";
inline constexpr const char* kStatsNotWorksheet = "Лист \"%s\" книги \"%s\" не содержит ячеек";
// StartReading passes the sheet and then the file name, in the order of the placeholders; a
// reworded text must keep that order.
inline constexpr const char* kStatsNoDraws = "На листе \"%s\" книги \"%s\" нет ни одного тиража";
inline constexpr const char* kStatsBadColumn =
    "Номер столбца %d задания не подходит: строка тиража не помещается на листе";
inline constexpr const char* kStatsCancelled = "Чтение тиражей прервано";

// The statistics window. Arguments: the game's title; draws, first and last draw number.
inline constexpr const char* kStatsCaption = "Статистика";
inline constexpr const char* kStatsHint = "Статистика тиражей выбранного задания";
inline constexpr const char* kStatsWindowTitle = "Статистика: %s";
inline constexpr const char* kStatsWindowAll = "Все тиражи";
// The window passes the number already converted to text, here and in the summary.
inline constexpr const char* kStatsWindowLast = "Последние %d";
inline constexpr const char* kStatsWindowLabel = "Тиражи:";
// The three values are the number of draws, then the oldest and the newest draw number of the
// chosen window.
inline constexpr const char* kStatsSummary = "Тиражей: %d, с № %d по № %d";
// Stands in the summary label until the result or an error replaces it.
inline constexpr const char* kStatsReading = "Чтение тиражей из книги...";
inline constexpr const char* kStatsCancel = "Прервать";
inline constexpr const char* kStatsNoPrediction =
    "Прошлые тиражи не предсказывают следующий: каждый тираж разыгрывается заново, и любое число "
    "выпадает с той же вероятностью, что и другие.";
// Arguments: the statistic, the degrees of freedom, p.
inline constexpr const char* kStatsWithinChance =
    "Отклонения частот от ожидаемых не выходят за пределы случайных колебаний "
    "(хи-квадрат %s при %d степенях свободы, p = %s).";
// Used when p is below 0.05. One call fills either this text or the one above, so their
// placeholders must match in number, order and type. The statistic and p are %s because they
// arrive as text with a decimal comma.
inline constexpr const char* kStatsBeyondChance =
    "Отклонения частот от ожидаемых больше, чем обычно даёт случай "
    "(хи-квадрат %s при %d степенях свободы, p = %s): проверьте, все ли тиражи записаны верно.";
// Serves as both the button's label and the title of the file dialog, as does the next text.
inline constexpr const char* kStatsSaveChart = "Сохранить диаграмму...";
inline constexpr const char* kStatsSaveTable = "Сохранить таблицу...";
// Qt's filter syntax: two semicolons separate the choices, and the patterns stand in parentheses.
inline constexpr const char* kStatsChartFilter = "Рисунок PNG (*.png);;Рисунок SVG (*.svg)";
inline constexpr const char* kStatsTableFilter = "Таблица CSV (*.csv)";
// Shared by the chart and the table; the argument is the chosen file name.
inline constexpr const char* kStatsSaveFailed = "Не удалось записать файл \"%s\"";
inline constexpr const char* kStatsChartTitle = "Сколько раз выпало каждое число";
inline constexpr const char* kStatsSeriesCounts = "Выпадения";
// This and the next series stay at zero when all counts are equal.
inline constexpr const char* kStatsSeriesMost = "Чаще всего";
inline constexpr const char* kStatsSeriesLeast = "Реже всего";
inline constexpr const char* kStatsSeriesExpected = "Ожидаемое число";
inline constexpr const char* kStatsColumnNumber = "Число";
inline constexpr const char* kStatsColumnCount = "Выпадений";
inline constexpr const char* kStatsColumnShare = "Доля тиражей";
inline constexpr const char* kStatsColumnSince = "Тиражей назад";
inline constexpr const char* kStatsColumnPair = "Пара";
inline constexpr const char* kStatsPairsTitle = "Частые пары";

} // namespace belvora::texts
