// Texts of the Qt windows of the support library.
#pragma once

namespace belvora::texts {

// The dialog template: the OK and Cancel bar every dialog of the program stands on.
inline constexpr const char* kDialogTemplateCaption = "DialogSTemplate";
inline constexpr const char* kOkBtnCaption = "ОК";
inline constexpr const char* kOkBtnHint = "Сохранить изменения";
inline constexpr const char* kCancelBtnCaption = "Отмена";
inline constexpr const char* kCancelBtnHint = "Отменить изменения и закрыть окно";

// The please-wait window has no title bar; its title only names it to the window system.
inline constexpr const char* kFormWaitCaption = "FormWait";

// The progress dialog of the download.
inline constexpr const char* kProgressStepFormat = "Лотерея %d из %d: %s";
inline constexpr const char* kProgressAmountFormat = "Загружено: %s";
inline constexpr const char* kProgressAmountOfFormat = "Загружено: %s из %d";
inline constexpr const char* kProgressItemOne = "тираж";
inline constexpr const char* kProgressItemFew = "тиража";
inline constexpr const char* kProgressItemMany = "тиражей";
inline constexpr const char* kProgressCancelCaption = "Отмена";
inline constexpr const char* kProgressCancelHint =
    "Остановить загрузку после сохранения текущей порции тиражей";
inline constexpr const char* kProgressStopping =
    "Загрузка будет остановлена после сохранения текущей порции тиражей...";

// The message viewer.
inline constexpr const char* kFormMsgViewerCaption = "Сообщения";
inline constexpr const char* kMsgViewerCountFormat = "Всего сообщений: %d";
inline constexpr const char* kCloseMsgsCaption = "Закрыть";
inline constexpr const char* kCloseMsgsHint = "Закрыть окно";
inline constexpr const char* kEditCopyCaption = "Копировать";
inline constexpr const char* kEditCopyHint = "Копировать выделенный фрагмент в бувер обмена";
inline constexpr const char* kEditSelectAllCaption = "Выделить все";
inline constexpr const char* kEditSelectAllHint = "Выделить весь текст";

} // namespace belvora::texts
