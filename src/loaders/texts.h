// User-visible texts of the loader framework: the games' titles.
#pragma once

namespace belvora::texts {

inline constexpr const char* kLotoName5x36 = "Гослото «5 из 36»";
inline constexpr const char* kLotoName6x45 = "Гослото «6 из 45»";
inline constexpr const char* kLotoName7x49 = "Гослото «7 из 49»";
inline constexpr const char* kLotoName6x36 = "Белвора «6 из 36»";
inline constexpr const char* kLotoName4x20 = "Гослото «4 из 20»";
inline constexpr const char* kLotoName8x20 = "Рапидо";
inline constexpr const char* kLotoName3x10 = "Топ-3";
inline constexpr const char* kLotoName12x24 = "Белвора «12/24»";
inline constexpr const char* kLotoName5x50 = "Спортлото «Матчбол»";
inline constexpr const char* kLotoName20x80 = "КЕНО-Спортлото";

} // namespace belvora::texts

// The download pipeline and the download command.
namespace belvora::texts {

inline constexpr const char* kLoadingDrawsOf = "Загрузка тиражей лотереи \"%s\"...";
inline constexpr const char* kLoadingRange = "Загрузка данных для \"%s\"...\r\rтиражи с %d по %d";
inline constexpr const char* kTransferringRow = "Передача данных в Misrosoft Excel...\r\rстрока %d";
inline constexpr const char* kRetryDownload =
    "Ошибка загрузки тиражей для \"%s\":\r\r%s\r\rПовторить попытку?";
inline constexpr const char* kDownloadFailed = "Ошибка загрузки тиражей для \"%s\":\r\r%s";
inline constexpr const char* kDownloadSummary = "Успешно загружены тиражи для %d лотерей из %d";
// The summary when not every task loaded new draws: its parts are joined by "; ", each count
// followed by the agreeing form of "лотерея" after "для".
inline constexpr const char* kSummaryLoaded = "Новые тиражи загружены для %s из %d";
inline constexpr const char* kSummaryUpToDate = "новых тиражей нет для %s";
inline constexpr const char* kSummaryFailed = "не удалось загрузить тиражи для %s";
inline constexpr const char* kSummaryNotRun = "не загружались тиражи для %s";
inline constexpr const char* kSummaryStopped = "Загрузка остановлена. ";
inline constexpr const char* kSummaryPartSeparator = "; ";
inline constexpr const char* kSummaryEnd = ".";
inline constexpr const char* kLotteryGenitiveOne = "лотереи";
inline constexpr const char* kLotteryGenitiveMany = "лотерей";
// The date shown when the last request brought no draw.
inline constexpr const char* kNoNewDrawDate = "-";

// Header row of a new sheet.
inline constexpr const char* kHeaderDrawNumber = "№ тиража";
inline constexpr const char* kHeaderDrawDate = "Дата тиража";
inline constexpr const char* kHeaderNumber = "%d";
inline constexpr const char* kHeaderExtra = "E%d";
inline constexpr const char* kHeaderSum = "Сумма";
inline constexpr const char* kHeaderMainSum = "Сумма осн.";
inline constexpr const char* kHeaderExtraSum = "Сумма доп.";
inline constexpr const char* kHeaderTotalSum = "Сумма общ.";

inline constexpr const char* kWorkbookAppNotStarted =
    "Не удалось запустить Microsoft Excel (ProgID \"%s\"); проверьте параметр ExcelProgId";
inline constexpr const char* kValueTooLong =
    "Страница архива повреждена: дата тиража %d длиннее %d символов и не поместится в ячейку";
inline constexpr const char* kRowOccupied =
    "На листе \"%s\" строка %d уже занята другими данными; чтобы не затереть их, загрузка "
    "остановлена";

} // namespace belvora::texts
