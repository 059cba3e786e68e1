// User-visible texts of the archive scraping.
#pragma once

#include "scraping/network_error.h"

namespace belvora::texts {

// Arguments: {0} the text searched (an excerpt of a long one), {1} the start marker, {2} the
// end marker.
inline constexpr const char* kMissingMarkerPair =
    "Не удалось найти пару идентификаторов \"%1:s\" - \"%2:s\" в тексте\r\r[%0:s]!";

// Closes the excerpt of a long text. {0}: the text's whole length in characters.
inline constexpr const char* kExcerptTail = "… (всего символов: %0:s)";

// Page fetching. {0} is always the requested address.
// {1}: the network library's description of the failure.
inline constexpr const char* kFetchFailed = "Ошибка загрузки \"%0:s\": %1:s";
// {1}: the HTTP status code.
inline constexpr const char* kFetchHttpStatus =
    "Ошибка загрузки \"%0:s\": сервер ответил кодом HTTP %1:s";
// {1}: the plain-http address the server redirected to.
inline constexpr const char* kFetchInsecureRedirect =
    "Ошибка загрузки \"%0:s\": переадресация с защищённого адреса на незащищённый "
    "\"%1:s\" запрещена";
inline constexpr const char* kFetchTlsRequired =
    "Ошибка загрузки \"%0:s\": адрес https:// требует защищённого соединения";
inline constexpr const char* kFetchTlsNotApplicable =
    "Ошибка загрузки \"%0:s\": защищённое соединение возможно только для адреса https://";
// {1}: the file of extra trusted certificates.
inline constexpr const char* kFetchCaFileUnusable =
    "Ошибка загрузки \"%0:s\": не удалось прочитать доверенные сертификаты из файла \"%1:s\"";
// {1}: the limit in bytes; {2}: what the limit is (kPageSizeLimit unless a limits scope names
// another).
inline constexpr const char* kFetchTooLarge =
    "Ошибка загрузки \"%0:s\": ответ сервера больше %1:s байт (%2:s)";
inline constexpr const char* kPageSizeLimit = "параметр MaxPageSize";
// {1}: the limit in seconds (installation setting RequestTimeout).
inline constexpr const char* kFetchTimedOut =
    "Ошибка загрузки \"%0:s\": ответ сервера не получен целиком за %1:s с (параметр "
    "RequestTimeout)";
inline constexpr const char* kFetchStopped = "Загрузка \"%0:s\" прервана";
// {0}: the file, {1}: the system's description of the failure.
inline constexpr const char* kFileOpenFailed = "Не удалось открыть файл \"%0:s\" для записи: %1:s";
inline constexpr const char* kFileWriteFailed = "Ошибка записи в файл \"%0:s\": %1:s";

// Why a request failed, worded to follow a colon in a message; the technical detail is added
// after them in brackets (NetworkErrorText).
struct NetworkReason {
    NetworkErrorKind kind;
    const char* text;
};
inline constexpr NetworkReason kNetworkReasons[] = {
    {NetworkErrorKind::BadAddress, "неверный адрес"},
    {NetworkErrorKind::UnsupportedProtocol, "протокол адреса не поддерживается"},
    {NetworkErrorKind::ResolveHost, "не удалось найти адрес сервера"},
    {NetworkErrorKind::Connect, "не удалось подключиться к серверу"},
    {NetworkErrorKind::TlsHandshake, "не удалось установить защищённое соединение"},
    {NetworkErrorKind::PeerVerification, "сертификат сервера не прошёл проверку"},
    {NetworkErrorKind::Send, "ошибка отправки данных серверу"},
    {NetworkErrorKind::Receive, "ошибка приёма данных от сервера"},
    {NetworkErrorKind::GotNothing, "сервер закрыл соединение, ничего не ответив"},
    {NetworkErrorKind::WeirdReply, "сервер прислал непонятный ответ"},
    {NetworkErrorKind::Partial, "ответ сервера получен не полностью"},
    {NetworkErrorKind::BadContentEncoding, "ответ сервера сжат с ошибкой"},
    {NetworkErrorKind::TimedOut, "сервер не ответил вовремя"},
    {NetworkErrorKind::TooManyRedirects, "слишком много переадресаций"},
};
inline constexpr const char* kNetworkReasonOther = "ошибка сети";
// The reason and, in brackets, the technical detail. Arguments: the two.
inline constexpr const char* kNetworkReasonWithDetail = "%0:s (%1:s)";

} // namespace belvora::texts
