// The operation log: logged steps (transactions) gathered into operations with counters and a
// summary, optional handlers for notices, abort requests and load factors, and the warnings and
// errors shown in the message viewer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace belvora {

// The kind of a message or result; worse kinds have higher values.
enum class TQMsgType : std::uint8_t {
    HEADER = 0,
    INFO = 1,
    OK = 2,
    SKIP = 3,
    WARNING = 4,
    ERROR = 5,
    STOP = 6,
};

// "HEADER", "INFO", ... for a kind; an unknown value gives an empty text.
const char* MsgTypeName(TQMsgType kind);
// The message viewer's colour of a kind, 0xRRGGBB.
std::uint32_t MsgTypeColour(TQMsgType kind);

// One logged step. Times are date-times (support/date_time.h); Finished is 0 until the step ends.
struct TQTransaction {
    std::string Name;
    std::string Text;
    double Started = 0;
    double Finished = 0;
    TQMsgType Kind = TQMsgType::OK;
    std::int64_t Bytes = 0;
};

// A logged batch: its own outcome, its counters and a copy of every transaction added.
struct TQOperation {
    std::string Name;
    std::string Text;
    double Started = 0;
    double Finished = 0;
    TQMsgType Kind = TQMsgType::OK;
    std::int64_t Bytes = 0; // of the OK transactions
    std::int32_t Total = 0;
    std::int32_t Done = 0;
    std::int32_t Skipped = 0;
    std::int32_t Warnings = 0;
    std::int32_t Errors = 0;
    std::vector<TQTransaction> Transactions;
};

// Notice levels.
inline constexpr std::uint8_t kLevelOperation = 2;
inline constexpr std::uint8_t kLevelTransaction = 3;

// Handlers; an empty one is allowed everywhere and is then never called.
// A start, an end or a pause: level, time, kind, text.
using TQMsgEvent =
    std::function<void(std::uint8_t level, double time, TQMsgType kind, const std::string& text)>;
// Sets the flag (which comes in false) to ask for a stop.
using TQAbortQuery = std::function<void(bool& abort)>;
// May change a percentage (the load factor of a copy).
using TQPercentQuery = std::function<void(std::uint8_t& percent)>;
// Items done so far of the item count.
using TQCountEvent = std::function<void(std::uint8_t level, int done, int total)>;
// Progress of one copy: position of maximum; maximum -1 closes the display.
using TQProgressEvent = std::function<void(int position, int maximum)>;

// Flags of OperationAddTransaction.
namespace log_flags {
inline constexpr std::uint8_t kStopOnError = 0x1;     // a final error asks to stop the operation
inline constexpr std::uint8_t kErrorsKeepKind = 0x2;  // errors leave the operation's kind
inline constexpr std::uint8_t kErrorsAsWarning = 0x4; // errors raise the kind only to WARNING
inline constexpr std::uint8_t kShowInViewer = 0x8;    // warnings and final errors in the viewer
} // namespace log_flags

// The guarded handler calls: each calls its handler only when one is given.
void NotifyMessage(const TQMsgEvent& onMessage, std::uint8_t level, double time, TQMsgType kind,
                   const std::string& text);
void NotifyCount(const TQCountEvent& onCount, int done, int total);
void NotifyProgress(const TQProgressEvent& onProgress, int position, int maximum);

void TransactionInit(const std::string& name, TQTransaction& transaction);
void TransactionBegin(const std::string& name, TQTransaction& transaction,
                      const TQMsgEvent& onMessage);
// True to stop now; an abort answer makes the transaction STOP with the abort text.
bool TransactionCheckAbort(TQTransaction& transaction, const TQAbortQuery& onAbort);

// "name - text" of a transaction or an operation.
template <typename Record> std::string TransactionText(const Record& record) {
    return record.Name + " - " + record.Text;
}

void OperationInit(const std::string& name, TQOperation& operation);
void OperationBegin(const std::string& name, TQOperation& operation, const TQMsgEvent& onMessage);
// Appends a copy of the transaction and counts it by its kind; an error counts only when final
// (an attempt that will be retried is listed but neither counted nor escalated).
void OperationAddTransaction(const TQTransaction& transaction, TQOperation& operation,
                             std::uint8_t flags, const TQMsgEvent& onMessage, bool& abort,
                             bool final);
bool OperationCheckAbort(TQOperation& operation, bool& abort, const TQAbortQuery& onAbort);
// Writes the summary and the end time; emptyKind 1 or 2 raises an operation without items to
// WARNING or ERROR.
void OperationFinish(TQOperation& operation, std::uint8_t emptyKind);
void OperationEnd(TQOperation& operation, std::uint8_t emptyKind, const TQMsgEvent& onMessage);

bool QueryAbort(bool& abort, const TQAbortQuery& onAbort);
// Waits the seconds in slices of at most 100 ms, asking the abort handler before each slice.
void PauseWithAbort(unsigned seconds, bool& abort, const std::string& message,
                    const TQAbortQuery& onAbort, const TQMsgEvent& onMessage);
// The default as changed by the handler, kept in 1..100.
std::uint8_t QueryPercent(std::uint8_t percent, const TQPercentQuery& onPercent);

// "Всего - ..." with the kilobytes in the locale's number form; the summary OperationFinish
// writes.
std::string OperationSummary(const TQOperation& operation);

} // namespace belvora
