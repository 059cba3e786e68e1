// User-visible texts of the desktop program's windows.
#pragma once

namespace belvora::texts {

inline constexpr const char* kMainTemplateCaption = "Загрузчик тиражей";
inline constexpr const char* kProgramTitle = "Загрузчик тиражей \"Белвора\"";

inline constexpr const char* kStatusInitialising = "Инициализация...";

inline constexpr const char* kMenuFile = "Файл";
inline constexpr const char* kMenuLoaders = "Правка";
inline constexpr const char* kMenuHelp = "Справка";

inline constexpr const char* kColumnLotoName = "Название лотереи";
inline constexpr const char* kColumnFile = "Файл - хранилище";
inline constexpr const char* kColumnSheet = "Лист";
inline constexpr const char* kColumnCount = "Загружено";
inline constexpr const char* kColumnLastDraw = "Посл.тираж";
inline constexpr const char* kColumnLastDate = "Дата посл.тиража";

inline constexpr const char* kActDownloadCaption = "Загрузить";
inline constexpr const char* kActDownloadHint = "Загрузить тиражи для отмеченных лотерей";
inline constexpr const char* kActAddItemCaption = "Добавить";
inline constexpr const char* kActAddItemHint = "Добавить лотерею в список загрузки";
inline constexpr const char* kActEditItemCaption = "Изменить";
inline constexpr const char* kActEditItemHint = "Изменить выделенную строку в списке загрузки";
inline constexpr const char* kActDelItemCaption = "Удалить";
inline constexpr const char* kActDelItemHint = "Удалить выделенную строку в списке загрузки";
inline constexpr const char* kActAboutCaption = "О программе";
inline constexpr const char* kActAboutHint = "Информация о программе";
inline constexpr const char* kActCloseCaption = "Выход";
inline constexpr const char* kActCloseHint = "Завершить работу с программой";

} // namespace belvora::texts
