// User-visible texts of the native workbook engine.
#pragma once

namespace belvora::xlsx::texts {

// Opening: the first %s is the file, the second the reason (one of the k*Reason texts).
inline constexpr const char* kNotWorkbook = "Файл \"%s\" не является книгой Excel (.xlsx): %s";
inline constexpr const char* kCannotRead = "Не удалось прочитать файл \"%s\": %s";
inline constexpr const char* kCannotSave = "Не удалось сохранить книгу в файл \"%s\": %s";
inline constexpr const char* kNoFileName =
    "Книга ещё не сохранялась в файл: укажите имя файла (Сохранить как)";

inline constexpr const char* kLegacyXlsReason =
    "это книга старого формата Excel 97-2003 (.xls), сохраните её в формате .xlsx";
inline constexpr const char* kNotZipReason = "файл не является ZIP-архивом";
inline constexpr const char* kEncryptedWorkbookReason = "книга зашифрована паролем";
inline constexpr const char* kOwnerLockFileReason =
    "это файл блокировки, который создаёт другая программа, а не книга";
inline constexpr const char* kEmptyFileReason = "файл пуст";
inline constexpr const char* kNoPermissionReason = "нет прав на чтение файла";
inline constexpr const char* kNoSuchFileReason = "файл не найден";
inline constexpr const char* kNoContentTypesReason = "в пакете нет части [Content_Types].xml";
inline constexpr const char* kMalformedXmlReason =
    "часть \"%s\" не является правильным XML (строка %s)";
inline constexpr const char* kNestedTooDeepReason =
    "в части \"%s\" элементы вложены слишком глубоко (больше %s уровней)";
inline constexpr const char* kDamagedZipReason = "ZIP-архив повреждён (%s)";
// Details of kDamagedZipReason found by the engine's own look at the archive's layout.
inline constexpr const char* kNoDirectoryDetail = "не найдено оглавление архива";
inline constexpr const char* kLocalHeaderDetail =
    "заголовок части \"%s\" не совпадает с оглавлением архива";
inline constexpr const char* kOverlapDetail = "части \"%s\" и \"%s\" занимают одни и те же байты";
inline constexpr const char* kEncryptedReason = "часть \"%s\" зашифрована";
inline constexpr const char* kBadPartNameReason = "недопустимое имя части \"%s\"";
inline constexpr const char* kDuplicatePartReason = "часть \"%s\" встречается дважды";
inline constexpr const char* kTooManyPartsReason = "слишком много частей в архиве (%s)";
inline constexpr const char* kPartTooBigReason = "часть \"%s\" слишком велика";
inline constexpr const char* kPackageTooBigReason = "распакованное содержимое слишком велико";
inline constexpr const char* kZipBombReason =
    "часть \"%s\" сжата подозрительно сильно (возможна ZIP-бомба)";
inline constexpr const char* kDtdReason =
    "часть \"%s\" содержит объявление DTD, недопустимое в книге Excel";
inline constexpr const char* kXmlErrorReason = "ошибка XML в части \"%s\": %s";
inline constexpr const char* kEncodingReason = "часть \"%s\" записана не в кодировке UTF-8";
inline constexpr const char* kMissingPartReason = "нет обязательной части \"%s\"";
inline constexpr const char* kNoSheetsReason = "в книге нет ни одного листа";
inline constexpr const char* kBadCellRefReason =
    "в части \"%s\" ссылка на ячейку \"%s\" выходит за пределы листа Excel";
inline constexpr const char* kRowOrderReason =
    "в части \"%s\" строки или ячейки идут не по порядку (строка %s)";
inline constexpr const char* kBadSheetStructureReason = "часть \"%s\" не является листом книги";
inline constexpr const char* kDamagedDataReason = "данные части \"%s\" повреждены";

// Second %s of kXmlErrorReason when the fault is in the part's prolog.
inline constexpr const char* kPrologDetail = "пролог";

// Saving: reasons.
inline constexpr const char* kReadOnlyReason = "файл доступен только для чтения";
inline constexpr const char* kWorkbookTooBigReason = "книга слишком велика для формата .xlsx";
inline constexpr const char* kLegacyXlsNameReason =
    "движок не записывает книги старого формата Excel 97-2003 (.xls), выберите имя с "
    "расширением .xlsx или .xlsm";
inline constexpr const char* kChangedOnDiskReason =
    "файл изменён другой программой после открытия; он оставлен как есть, закройте ту программу и "
    "повторите загрузку";
inline constexpr const char* kCompressionFailedReason = "не удалось сжать данные книги";
inline constexpr const char* kEntrySizeMismatchReason =
    "внутренняя ошибка: размер записанной части архива не совпадает с заявленным";

// Sheets and cells.
inline constexpr const char* kNoSuchSheet = "В книге нет листа с номером %s";
inline constexpr const char* kBadSheetName = "Недопустимое имя листа \"%s\": %s";
inline constexpr const char* kSheetNameEmptyReason = "имя не может быть пустым";
inline constexpr const char* kSheetNameTooLongReason = "имя длиннее 31 символа";
inline constexpr const char* kSheetNameCharsReason =
    "имя не может содержать символы : \\ / ? * [ ]";
inline constexpr const char* kSheetNameQuoteReason =
    "имя не может начинаться или заканчиваться апострофом";
inline constexpr const char* kSheetNameControlReason =
    "имя не может содержать управляющие символы и символы, недопустимые в XML";
inline constexpr const char* kSheetNameReservedReason = "это имя зарезервировано Excel";
inline constexpr const char* kSheetNameTakenReason = "лист с таким именем уже есть в книге";
inline constexpr const char* kNotCellSheet = "Лист \"%s\" не содержит ячеек (это лист диаграммы)";
inline constexpr const char* kBadCellAddress = "Недопустимый адрес ячейки (строка %s, столбец %s)";
inline constexpr const char* kBadValueCount =
    "Число значений (%s) не совпадает с числом ячеек диапазона (%s)";
inline constexpr const char* kBadNumber = "Недопустимое числовое значение ячейки";
inline constexpr const char* kBadAlignment = "Недопустимое значение выравнивания: %s";
inline constexpr const char* kBadColumnWidth =
    "Недопустимая ширина столбца: %s (допустимо от 0 до 255)";
inline constexpr const char* kBadColorIndex = "Недопустимый номер цвета: %s";
inline constexpr const char* kBadFontSize = "Недопустимый размер шрифта: %s";

// Displayed texts of booleans, as Russian Excel shows them.
inline constexpr const char* kTrue = "ИСТИНА";
inline constexpr const char* kFalse = "ЛОЖЬ";
// A number that cannot be shown (infinite or not a number), as Russian Excel shows it.
inline constexpr const char* kNumError = "#ЧИСЛО!";

// Month and weekday names of date formats, as Russian Excel shows them (weekdays from Sunday).
inline constexpr const char* kMonthShort[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                              "июл", "авг", "сен", "окт", "ноя", "дек"};
inline constexpr const char* kMonthLong[] = {"Январь",   "Февраль", "Март",   "Апрель",
                                             "Май",      "Июнь",    "Июль",   "Август",
                                             "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
inline constexpr const char* kDayShort[] = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
inline constexpr const char* kDayLong[] = {"воскресенье", "понедельник", "вторник", "среда",
                                           "четверг",     "пятница",     "суббота"};

// Name of the built-in cell style of a new workbook, as Russian Excel names it.
inline constexpr const char* kNormalStyleName = "Обычный";

// New sheets are named this prefix plus a number.
inline constexpr const char* kSheetNamePrefix = "Лист";

} // namespace belvora::xlsx::texts
