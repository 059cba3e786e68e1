// User-visible texts of the archive scraping.
#pragma once

#include <curl/curl.h>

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

// The network library's reasons for a failed request, worded to follow a colon in a message;
// its own text is added after them in brackets (CurlErrorText).
struct CurlReason {
    CURLcode code;
    const char* text;
};
inline constexpr CurlReason kCurlReasons[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "протокол адреса не поддерживается"},
    {CURLE_URL_MALFORMAT, "неверный адрес"},
    {CURLE_COULDNT_RESOLVE_PROXY, "не удалось найти адрес прокси-сервера"},
    {CURLE_COULDNT_RESOLVE_HOST, "не удалось найти адрес сервера"},
    {CURLE_COULDNT_CONNECT, "не удалось подключиться к серверу"},
    {CURLE_WEIRD_SERVER_REPLY, "сервер прислал непонятный ответ"},
    {CURLE_REMOTE_ACCESS_DENIED, "сервер отказал в доступе"},
    {CURLE_HTTP2, "ошибка протокола HTTP/2"},
    {CURLE_PARTIAL_FILE, "ответ сервера получен не полностью"},
    {CURLE_WRITE_ERROR, "не удалось сохранить полученные данные"},
    {CURLE_READ_ERROR, "не удалось прочитать данные для отправки"},
    {CURLE_OUT_OF_MEMORY, "недостаточно памяти"},
    {CURLE_OPERATION_TIMEDOUT, "сервер не ответил вовремя"},
    {CURLE_RANGE_ERROR, "сервер не поддерживает загрузку части файла"},
    {CURLE_SSL_CONNECT_ERROR, "не удалось установить защищённое соединение"},
    {CURLE_ABORTED_BY_CALLBACK, "загрузка прервана"},
    {CURLE_TOO_MANY_REDIRECTS, "слишком много переадресаций"},
    {CURLE_GOT_NOTHING, "сервер закрыл соединение, ничего не ответив"},
    {CURLE_SSL_ENGINE_NOTFOUND, "не найден модуль шифрования"},
    {CURLE_SEND_ERROR, "ошибка отправки данных серверу"},
    {CURLE_RECV_ERROR, "ошибка приёма данных от сервера"},
    {CURLE_SSL_CERTPROBLEM, "ошибка в сертификате клиента"},
    {CURLE_SSL_CIPHER, "не удалось согласовать шифр с сервером"},
    {CURLE_PEER_FAILED_VERIFICATION, "сертификат сервера не прошёл проверку"},
    {CURLE_BAD_CONTENT_ENCODING, "ответ сервера сжат с ошибкой"},
    {CURLE_FILESIZE_EXCEEDED, "ответ сервера слишком велик"},
    {CURLE_SSL_CACERT_BADFILE, "не удалось прочитать доверенные сертификаты"},
    {CURLE_SSL_SHUTDOWN_FAILED, "не удалось правильно закрыть защищённое соединение"},
    {CURLE_AGAIN, "сервер временно недоступен"},
    {CURLE_HTTP2_STREAM, "ошибка потока HTTP/2"},
    {CURLE_HTTP3, "ошибка протокола HTTP/3"},
};
// Any other code of the network library. Argument: the code.
inline constexpr const char* kCurlReasonOther = "ошибка сети (код libcurl %0:s)";
// The reason and, in brackets, the library's own text. Arguments: the two.
inline constexpr const char* kCurlReasonWithTechnicalText = "%0:s (%1:s)";

} // namespace belvora::texts
