// One HTTP(S) GET per call over libcurl, presented to the server as an ordinary desktop browser.
#include "scraping/http_fetch.h"

#include "scraping/curl_reason.h"
#include "scraping/texts.h"
#include "support/ascii_case.h"
#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "support/posix_file.h"
#include "support/ui_port.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <curl/curl.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace belvora {

namespace {

constexpr const char* kAcceptHeader =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr const char* kAcceptEncodingHeader = "Accept-Encoding: gzip, deflate, sdch";
constexpr const char* kUserAgentHeader =
    "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/47.0.2526.80 Safari/537.36";

std::mutex settingsMutex;
HttpSettings currentSettings;

thread_local HttpLimitsScope::Limits threadLimits;
thread_local bool stopWithHost = false;

HttpSettings SettingsSnapshot() {
    HttpSettings settings;
    {
        std::lock_guard lock(settingsMutex);
        settings = currentSettings;
    }
    if (threadLimits.requestTimeoutSec)
        settings.requestTimeoutSec = *threadLimits.requestTimeoutSec;
    if (threadLimits.maxBodyBytes)
        settings.maxBodyBytes = *threadLimits.maxBodyBytes;
    return settings;
}

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the body goes and what went wrong on our side of the callbacks. Callbacks run inside
// C code, so they never let an exception through: they keep it here and abort the transfer.
struct Transfer {
    std::string* body = nullptr;
    int fd = -1;
    std::string fileName;
    int writeErrno = 0;
    std::int64_t received = 0; // decoded body bytes so far
    std::int64_t limit = 0;
    bool tooLarge = false;
    bool stopped = false;
    CURL* curl = nullptr;
    bool bodyStarted = false;
    std::string caFile;
    bool caFileFailed = false;
    std::exception_ptr failure;
};

// False, with the transfer marked, when count more bytes would pass the body limit or the
// check of the announced length refuses the body.
bool Admit(Transfer& transfer, std::size_t count) {
    if (!transfer.bodyStarted) {
        transfer.bodyStarted = true;
        if (threadLimits.checkAnnouncedSize) {
            curl_off_t announced = -1;
            if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) !=
                CURLE_OK)
                announced = -1;
            try {
                threadLimits.checkAnnouncedSize(static_cast<std::int64_t>(announced));
            } catch (...) {
                transfer.failure = std::current_exception();
                return false;
            }
        }
    }
    const std::int64_t room = std::max<std::int64_t>(transfer.limit - transfer.received, 0);
    if (count > static_cast<std::uint64_t>(room)) {
        transfer.tooLarge = true;
        return false;
    }
    transfer.received += static_cast<std::int64_t>(count);
    return true;
}

std::size_t WriteToString(char* data, std::size_t, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!Admit(*transfer, count))
        return 0;
    try {
        transfer->body->append(data, count);
    } catch (...) {
        transfer->failure = std::current_exception();
        return 0;
    }
    return count;
}

std::size_t WriteToFile(char* data, std::size_t, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!Admit(*transfer, count))
        return 0;
    if (const IoResult written = WriteFully(transfer->fd, data, count); written.error != 0) {
        transfer->writeErrno = written.error;
        return 0;
    }
    return count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        ProcessMessages();
        if (stopWithHost && CurrentUiHost()->StopRequested()) {
            transfer->stopped = true;
            return 1;
        }
    } catch (...) {
        transfer->failure = std::current_exception();
        return 1;
    }
    return 0;
}

// Adds the extra roots to the connection's store; the system's roots curl loaded stay in it.
CURLcode AddExtraRoots(CURL*, void* sslCtx, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    if (store == nullptr || X509_STORE_load_file(store, transfer->caFile.c_str()) != 1) {
        transfer->caFileFailed = true;
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// libcurl's folder of the system's roots when it is a hashed one (a certificate named by its
// subject's hash, as OpenSSL looks roots up); empty otherwise, and the bundle is used. Found once.
const std::string& SystemRootsFolder(CURL* curl) {
    static const std::string folder = [curl] {
        char* path = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &path) != CURLE_OK || path == nullptr)
            return std::string();
        std::error_code error;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.size() == 10 && name.compare(8, 2, ".0") == 0 &&
                std::all_of(name.begin(), name.begin() + 8, [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                }))
                return std::string(path);
        }
        return std::string();
    }();
    return folder;
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void Check(CURLcode code) {
    // Only an option this libcurl does not know fails here: a build fault, not a user error.
    if (code != CURLE_OK)
        throw Error(std::string("libcurl: ") + curl_easy_strerror(code));
}

// The connect and low-speed limits end a request with the same code as the overall one; only
// a request that ran for the whole allowance was stopped by the latter.
bool TookWholeTimeout(CURL* curl, const HttpSettings& settings) {
    double seconds = 0;
    if (curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &seconds) != CURLE_OK)
        return false;
    return settings.requestTimeoutSec > 0 &&
           seconds + 0.5 >= static_cast<double>(settings.requestTimeoutSec);
}

} // namespace

struct HttpSession::State {
    std::unique_ptr<CURL, EasyDeleter> easy;
    HttpSettings settings; // what easy's connections were made under
    bool inUse = false;
};

namespace {

thread_local HttpSession::State* currentSession = nullptr;

// The handle of one request: the open session's kept one, reset to no options but keeping its
// connections, or one of its own that ends with the request.
class RequestHandle {
public:
    explicit RequestHandle(const HttpSettings& settings) {
        session_ = currentSession != nullptr && !currentSession->inUse ? currentSession : nullptr;
        if (session_ == nullptr) {
            own_.reset(curl_easy_init());
            curl_ = own_.get();
            return;
        }
        if (session_->easy && session_->settings == settings) {
            curl_easy_reset(session_->easy.get());
        } else {
            // Connections made under other settings (another CA file, other limits) are not
            // carried over.
            session_->easy.reset(curl_easy_init());
            session_->settings = settings;
        }
        curl_ = session_->easy.get();
        session_->inUse = true;
    }
    ~RequestHandle() {
        if (session_ != nullptr)
            session_->inUse = false;
    }
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;

    CURL* get() const { return curl_; }
    bool Kept() const { return session_ != nullptr; }

private:
    HttpSession::State* session_ = nullptr;
    std::unique_ptr<CURL, EasyDeleter> own_;
    CURL* curl_ = nullptr;
};

// Performs one GET of url; the body goes where transfer says.
void Perform(const std::string& url, bool useTls, bool followRedirects, Transfer& transfer,
             curl_write_callback writer) {
    const bool https = IsHttpsUrl(url);
    if (https && !useTls)
        throw Error(FormatText(texts::kFetchTlsRequired, {url}));
    if (!https && useTls)
        throw Error(FormatText(texts::kFetchTlsNotApplicable, {url}));

    InitCurlOnce();
    const HttpSettings settings = SettingsSnapshot();
    transfer.caFile = settings.caFile;
    transfer.limit = settings.maxBodyBytes;

    const RequestHandle handle(settings);
    CURL* curl = handle.get();
    if (curl == nullptr)
        throw Error(FormatText(texts::kFetchFailed, {url, "curl_easy_init"}));
    transfer.curl = curl;

    curl_slist* list = nullptr;
    for (const char* header : {kAcceptHeader, kAcceptEncodingHeader, kUserAgentHeader}) {
        curl_slist* grown = curl_slist_append(list, header);
        if (grown == nullptr) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = grown;
    }
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(list);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    Check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer));
    Check(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
    Check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    Check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    // A request begun over TLS never continues in the clear.
    Check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https"));
    Check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L));
    Check(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.maxRedirects));
    // The environment's proxy variables are not consulted: requests go to the server directly.
    Check(curl_easy_setopt(curl, CURLOPT_PROXY, ""));
    // Decoding of gzip and deflate is switched on here; the header the server sees is the
    // custom one in the list, which takes precedence over curl's own.
    Check(curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate"));
    Check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
    Check(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L));

    Check(curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    if (const std::string& folder = SystemRootsFolder(curl); !folder.empty()) {
        // The system's roots come from its hashed folder, one as a connection needs it, instead
        // of the whole bundle being parsed for every new connection.
        Check(curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr));
        Check(curl_easy_setopt(curl, CURLOPT_CAPATH, folder.c_str()));
    }
    if (!settings.caFile.empty()) {
        // The extra roots go into the store of the connection being made. A kept handle caches
        // that store for its later connections, which are made under the same settings; a
        // handle of its own keeps nothing.
        if (!handle.Kept())
            Check(curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L));
        Check(curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddExtraRoots));
        Check(curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &transfer));
    }

    Check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSec));
    Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimitBytes));
    Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTimeSec));
    // libcurl refuses longer allowances (it counts in milliseconds in an int).
    Check(curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                           std::clamp(settings.requestTimeoutSec, 0L, long{INT_MAX / 1000})));
    // Refuses an announced length over the limit before any body arrives; the writers above
    // count the decoded bytes, which a compressed body does not announce.
    Check(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(settings.maxBodyBytes)));

    Check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writer));
    Check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
    Check(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    Check(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress));
    Check(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer));

    const CURLcode result = curl_easy_perform(curl);
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    if (result == CURLE_OK)
        return;
    if (transfer.stopped)
        throw Error(FormatText(texts::kFetchStopped, {url}));
    if (transfer.caFileFailed)
        throw Error(FormatText(texts::kFetchCaFileUnusable, {url, settings.caFile}));
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        throw Error(FormatText(texts::kFetchTooLarge,
                               {url, std::to_string(settings.maxBodyBytes),
                                threadLimits.maxBodyBytes && threadLimits.maxBodyLimit != nullptr
                                    ? threadLimits.maxBodyLimit
                                    : texts::kPageSizeLimit}));
    if (result == CURLE_OPERATION_TIMEDOUT && TookWholeTimeout(curl, settings))
        throw Error(
            FormatText(texts::kFetchTimedOut, {url, std::to_string(settings.requestTimeoutSec)}));
    if (transfer.writeErrno != 0)
        throw Error(FormatText(texts::kFileWriteFailed,
                               {transfer.fileName, ErrnoText(transfer.writeErrno)}));
    if (result == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        throw Error(FormatText(texts::kFetchHttpStatus, {url, std::to_string(status)}));
    }
    if (https && result == CURLE_UNSUPPORTED_PROTOCOL) {
        // A refused redirect leaves the address it pointed to as the effective one.
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective != nullptr && !IsHttpsUrl(effective))
            throw Error(FormatText(texts::kFetchInsecureRedirect, {url, effective}));
    }
    throw Error(FormatText(texts::kFetchFailed, {url, CurlErrorText(result, errorBuffer)}));
}

} // namespace

HttpSession::HttpSession() : state_(std::make_unique<State>()), previous_(currentSession) {
    currentSession = state_.get();
}

HttpSession::~HttpSession() {
    currentSession = previous_;
}

HttpLimitsScope::HttpLimitsScope(std::optional<long> requestTimeoutSec,
                                 std::optional<std::int64_t> maxBodyBytes, const char* maxBodyLimit,
                                 std::function<void(std::int64_t)> checkAnnouncedSize)
    : previous_(threadLimits) {
    if (checkAnnouncedSize)
        threadLimits.checkAnnouncedSize = std::move(checkAnnouncedSize);
    if (requestTimeoutSec)
        threadLimits.requestTimeoutSec = requestTimeoutSec;
    if (maxBodyBytes) {
        threadLimits.maxBodyBytes = maxBodyBytes;
        threadLimits.maxBodyLimit = maxBodyLimit;
    }
}

HttpLimitsScope::~HttpLimitsScope() {
    threadLimits = previous_;
}

HttpStopScope::HttpStopScope() : previous_(stopWithHost) {
    stopWithHost = true;
}

HttpStopScope::~HttpStopScope() {
    stopWithHost = previous_;
}

void SetHttpSettings(const HttpSettings& settings) {
    std::lock_guard lock(settingsMutex);
    currentSettings = settings;
}

HttpSettings GetHttpSettings() {
    std::lock_guard lock(settingsMutex);
    return currentSettings;
}

bool IsHttpsUrl(std::string_view url) {
    return StartsWithIgnoringAsciiCase(url, "https://");
}

std::string ExtractUrlPath(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(url.substr(0, slash + 1));
}

std::string HttpGetString(const std::string& url, bool useTls, bool handleRedirects) {
    std::string body;
    Transfer transfer;
    transfer.body = &body;
    Perform(url, useTls, handleRedirects, transfer, WriteToString);
    return body;
}

void HttpGetFile(const std::string& url, const std::string& fileName, bool useTls) {
    // The body goes to a temporary file beside the target, which takes the target's place only
    // when the transfer is complete: a failed or cut-off download leaves the old file as it was.
    // The temporary file comes first, so that a file that cannot be written costs no request.
    std::optional<AtomicFile> file;
    try {
        std::error_code error;
        if (std::filesystem::is_directory(fileName, error))
            throw FileWriteError(fileName, ErrnoText(EISDIR));
        file.emplace(fileName);
    } catch (const FileWriteError& error) {
        throw Error(FormatText(texts::kFileOpenFailed, {fileName, error.Reason()}));
    }
    Transfer transfer;
    transfer.fd = file->Descriptor();
    transfer.fileName = fileName;
    Perform(url, useTls, true, transfer, WriteToFile);
    try {
        file->Commit();
    } catch (const FileWriteError& error) {
        throw Error(FormatText(texts::kFileWriteFailed, {fileName, error.Reason()}));
    }
}

} // namespace belvora
