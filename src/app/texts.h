// User-visible texts of the desktop program's windows.
#pragma once

namespace belvora::texts {

// Holds the Russian wording of the main window, its actions, the download, the about box and the
// task editor as constants. Each action has a caption and a longer hint. Texts with % markers are
// format strings, so the arguments that fill them must match in number, order and type. Being
// inline constexpr, the constants can sit in a header that several source files include without
// clashing definitions.
inline constexpr const char* kMainTemplateCaption = "Загрузчик тиражей";
inline constexpr const char* kProgramTitle = "Загрузчик тиражей \"Белвора\"";

inline constexpr const char* kStatusInitialising = "Инициализация...";

inline constexpr const char* kMenuFile = "Файл";
// The visible word is the usual Russian title of an Edit menu, so the constant's name and its text
// do not match word for word.
inline constexpr const char* kMenuLoaders = "Правка";
inline constexpr const char* kMenuHelp = "Справка";

// The first three headings say what is loaded and where it is kept; the last three describe the
// result: how many draws, the last draw and its date.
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
inline constexpr const char* kActMessagesCaption = "Журнал операций";
inline constexpr const char* kActMessagesHint =
    "Показать предупреждения и ошибки операций, выполненных с начала работы программы";
inline constexpr const char* kActAboutCaption = "О программе";
inline constexpr const char* kActAboutHint = "Информация о программе";
inline constexpr const char* kActCloseCaption = "Выход";
inline constexpr const char* kActCloseHint = "Завершить работу с программой";

// The download.
inline constexpr const char* kDownloadProgressCaption = "Загрузка тиражей";
// The reason replaces %s on a line of its own: with "no connection" the hint has two lines, the
// second being just that reason.
inline constexpr const char* kTaskFailedHint = "Загрузка не удалась:\n%s";
inline constexpr const char* kCaptionStopDownload = "Подтверждение";
// The wording promises that the current portion is saved before the program closes, so it must
// change together with that behaviour.
inline constexpr const char* kStopDownloadQuestion =
    "Идёт загрузка тиражей. Остановить её после сохранения текущей порции и закрыть программу?";

// The task editor's reasons for a disabled OK button.
inline constexpr const char* kOkBtnNoGameHint = "Выберите лотерею";
// Takes one string, the folder that was not found; the reason above it has no marker and is
// complete as it stands.
inline constexpr const char* kOkBtnNoFolderHint = "Папка файла не существует: %s";

// The about box.
inline constexpr const char* kAboutCaption = "О программе";
inline constexpr const char* kAboutCloseCaption = "Закрыть";
inline constexpr const char* kAboutCloseHint = "Закрыть окно";
// The bare marker adds nothing to the title; any fixed wording around it would go here.
inline constexpr const char* kAboutTitleFormat = "%s";
// Takes two strings and keeps blanks inside the brackets: "2.1" and "beta" give "2.1 ( beta )".
inline constexpr const char* kAboutVersionFormat = "%s ( %s )";
inline constexpr const char* kAboutNumericVersionFormat = "%d.%d.%d.%d";
inline constexpr const char* kAboutVersionTitle = "Версия программы:";
inline constexpr const char* kAboutWebTitle = "Официальный сайт проекта:";
inline constexpr const char* kAboutBlogTitle = "Наш блог:";
inline constexpr const char* kAboutSocialTitle = "Наши страницы в соцсетях:";
inline constexpr const char* kAboutMailTitle = "Вопросы и пожелания направлять по адресу:";
inline constexpr const char* kAboutDownloadTitle = "Здесь Вы сможете скачать последние обновления:";

// The task editor.
inline constexpr const char* kEditorCaption = "Свойства";
// The label ends with a colon and the hint below repeats the sentence without it, so a change of
// wording concerns both.
inline constexpr const char* kEditorLotoLabel =
    "Выберите лотерею, данные которой требуется загружать:";
inline constexpr const char* kEditorLotoHint =
    "Выберите лотерею, данные которой требуется загружать";
inline constexpr const char* kEditorFileLabel =
    "Имя файла формата Microsoft Excel, куда загружать данные:";
inline constexpr const char* kEditorFileHint =
    "Выберите существующий файл с данными или укажите имя нового файла, который будет создан";
inline constexpr const char* kEditorBrowseTitle = "Выберите файл, куда загружать данные";
// Only the formats the workbook engine can write are offered.
inline constexpr const char* kEditorBrowseFilter = "Файлы Microsoft Excel (*.xlsx *.xlsm)";
// Written without the dot, and one of the two extensions in the filter above; the two texts have
// to stay in step.
inline constexpr const char* kEditorBrowseSuffix = "xlsx";
inline constexpr const char* kEditorDrawTypeLabel = "Метод отображения загруженных данных:";
inline constexpr const char* kEditorDrawTypeHint =
    "Выберите способ, как загруженные с сайта данные будут выводиться на листе";
// The two display methods differ in what reaches the sheet: this one lists just the numbers drawn,
// the next lays out all the possible numbers of a draw.
inline constexpr const char* kEditorDrawTypeList = "Список выпавших чисел (как на сайте)";
inline constexpr const char* kEditorDrawTypeMap = "Карта тиража (все возможные числа тиража)";
inline constexpr const char* kEditorSheetLabel = "Лист:";
inline constexpr const char* kEditorColumnLabel = "Номер столбца:";
// The compiler joins the two pieces into one string, so the blank that ends the first piece is
// what keeps the words at the seam apart.
inline constexpr const char* kEditorColumnHint =
    "Номер столбца на листе, в который будет помещен номер тиража. В следующих столбцах будут "
    "сохранены собственно данные тиража";
inline constexpr const char* kEditorSortCaption = "Сортировать числа тиража";
inline constexpr const char* kEditorSortHint =
    "Сортировать данные тиража в порядке возрастания чисел";
// The caption ends with a blank, as the program has always shown it.
inline constexpr const char* kEditorSumCaption = "Добавлять сумму чисел для каждого тиража ";
inline constexpr const char* kEditorSumHint =
    "Вычислять сумму тиража и добавлять в данные при загрузке";

} // namespace belvora::texts
