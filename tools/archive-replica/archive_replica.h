// A local stand-in for the operator's results archive (and any other HTTP(S) server the
// program talks to): serves generated draws for all ten games on loopback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace belvora::replica {

class UpdateSet;

enum class BodyEncoding { Identity, Gzip, Deflate };

// Ways in which a single draw is shown wrongly or incompletely, as real pages sometimes do.
enum class DrawQuirk {
    NoListNumbers,  // the list page shows the draw with an empty number container
    NoOwnPage,      // the draw's own page has no number block (combine with NoListNumbers)
    NoDate,         // empty date title on the list page
    NoLink,         // the list segment has no draw link
    NumberTooLarge, // first main number shown as 256
    NegativeNumber, // first main number shown as -1
    PlainExtraTag,  // 8x20: the extra number in a plain "<b >" element, as older pages have it
};

struct ReplicaDraw {
    int number = 0;
    std::string date;         // as the page shows it, e.g. "15.12.2026 21:00"
    std::vector<int> numbers; // main field, in drawn order
    std::vector<int> extras;  // extra field, in drawn order (empty for games without one and
                              // for 5x36 draws before 7269, which were played without it)
};

struct ReplicaOptions {
    bool https = false;
    // The name the server certificate is issued for; "127.0.0.1" (and "localhost") by default.
    // Another name makes the host-name check of a client fail.
    std::string certificateHost = "127.0.0.1";
    std::uint32_t seed = 1;
    // Page markup variants of the real site.
    bool upperCaseTags = false;
    bool nbspInNumbers = false;
    BodyEncoding encoding = BodyEncoding::Identity;
    // Each request as a line "connection N: METHOD target" (the standalone server's --log).
    bool logRequests = false;
};

// A canned answer for fetch tests.
struct RawResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Above 0 the head goes out at once and the body one byte every trickleMs milliseconds, as
    // from a server that keeps a connection alive without ever finishing its answer.
    int trickleMs = 0;
};

// A gzip body (RFC 1952) of zero bytes that inflates to decodedSize bytes, built from one
// compressed megabyte repeated, so a body that inflates to gigabytes takes a few megabytes and
// no time. Send it with "Content-Encoding: gzip".
std::string InflatingGzipBody(std::uint64_t decodedSize);

// A request as the server received it.
struct RecordedRequest {
    std::string target;                         // path and query
    std::map<std::string, std::string> headers; // names in lower case
    std::string method;
    // Which accepted connection carried it: 1 for the first since construction, and so on.
    // Connections are kept open between answers unless the client or the answer ends them.
    long long connection = 0;
};

class ArchiveReplica {
public:
    explicit ArchiveReplica(ReplicaOptions options = {});
    ~ArchiveReplica();
    ArchiveReplica(const ArchiveReplica&) = delete;
    ArchiveReplica& operator=(const ArchiveReplica&) = delete;

    // Binds 127.0.0.1 on a free port (or the given one) and serves on a background thread.
    // With https the certificate authority is made at the first Start and kept until destruction.
    void Start(std::uint16_t port = 0);
    // Closes every open connection, delayed answers included, and waits for the threads.
    // The replica may be started again afterwards (on a new port unless one is given).
    void Stop();

    std::uint16_t Port() const;
    std::string BaseUrl() const; // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    std::string CaFile() const;  // PEM file of the run's certificate authority (https only)

    // Game data, by game code ("5x36", "6x45", ..., "20x80"); draws in ascending order.
    // Every game's archive runs from its first draw up to its last draw. The draws come from the
    // seed alone; quirks change how pages show them, never what Draws returns. An unknown code
    // throws std::invalid_argument.
    void SetLastDraw(std::string_view gameCode, int lastDraw);
    int FirstDraw(std::string_view gameCode) const;
    int LastDraw(std::string_view gameCode) const;
    std::vector<ReplicaDraw> Draws(std::string_view gameCode) const;
    void SetQuirk(std::string_view gameCode, int drawNumber, DrawQuirk quirk);
    // The pages show this text, exactly as given, as the draw's date (Draws is unchanged).
    void SetShownDate(std::string_view gameCode, int drawNumber, std::string date);

    // Misbehaviour switches; each may be changed while the server runs.
    void SetEncoding(BodyEncoding encoding);
    void SetUpperCaseTags(bool on);
    void SetNbspInNumbers(bool on);
    void SetDelayMs(int delayMs);                       // every answer waits this long
    void FailNextRequests(int count, int status = 500); // the next count requests get status
    void FailRequestNumber(int n, int status = 500);    // the n-th request from now (1-based)
    // Every request is first answered with a 302 to the same target under redirectBase
    // (empty: this server itself), hops times. With this server as the base, each target keeps
    // its own count of hops, so a client that follows arrives at the page after hops answers;
    // with another base every request is redirected.
    void SetRedirects(int hops, std::string redirectBase = {});
    // An exact path and query answered with a canned response instead of the generated pages.
    // Failures and redirects still come first. The body goes out in the chosen encoding unless
    // the route names its own Content-Encoding or Content-Length (a wrong Content-Length makes a
    // broken transfer).
    void AddRoute(std::string target, RawResponse response);
    // After this many answers on one connection the server closes it without notice, as a
    // server's idle limit does (0: never).
    void SetAnswersPerConnection(int answers);
    // Connections accepted since construction.
    long long ConnectionCount() const;

    // Serves the update set in the folder below "/files/au_loaders/" (after the routes); the
    // set stays until the next call and may be told to damage answers.
    UpdateSet& ServeUpdateSet(std::filesystem::path folder);

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace belvora::replica
