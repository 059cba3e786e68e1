// The operation log: records, counters, summaries, guarded handler calls and the viewer.
#include "fileops/operation_log.h"

#include "fileops/texts.h"
#include "support/date_time.h"
#include "support/format_text.h"
#include "support/number_format.h"
#include "support/ui_helpers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <thread>

namespace belvora {

namespace {

namespace ft = fileops::texts;

// Indexed by the numeric value of TQMsgType, so the entries must stay in enum order: WARNING (4)
// and ERROR (5) share 0x800000, STOP (6) gets 0xFF0000.
constexpr std::uint32_t kKindColours[] = {0x000000, 0x008000, 0x000080, 0x808080,
                                          0x800000, 0x800000, 0xFF0000};
// Compares only the lengths of the two tables; a kind added to one of them alone stops the build,
// but a wrong order is not noticed.
static_assert(std::size(kKindColours) == std::size(ft::kKindNames));

// Relies on worse kinds having higher values: the kind can only go up, so a WARNING arriving after
// an ERROR leaves ERROR in place.
void Raise(TQMsgType& kind, TQMsgType to) {
    if (kind < to)
        kind = to;
}

// The text starts with the transaction's end time, so Finished must be set before the transaction
// is added to an operation.
void ShowInViewer(const char* pattern, const TQTransaction& transaction) {
    ShowViewerMessage({},
                      FormatText(pattern, {DateTimeToText(transaction.Finished), transaction.Name,
                                           transaction.Text}),
                      MsgTypeColour(transaction.Kind), 0);
}

// "%n" of a text filled with the number in the locale's form, before the other placeholders.
std::string FillNumber(const char* pattern, double value) {
    std::string text = pattern;
    // Only the first "%n" is replaced; a pattern without one comes back unchanged.
    const auto at = text.find("%n");
    if (at != std::string::npos)
        text.replace(at, 2, FormatNumberN(value));
    return text;
}

} // namespace

const char* MsgTypeName(TQMsgType kind) {
    // The index is unsigned, so the one comparison with the table size catches every value outside
    // the enum.
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(ft::kKindNames) ? ft::kKindNames[index] : "";
}

std::uint32_t MsgTypeColour(TQMsgType kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(kKindColours) ? kKindColours[index] : 0;
}

void NotifyMessage(const TQMsgEvent& onMessage, std::uint8_t level, double time, TQMsgType kind,
                   const std::string& text) {
    // Calling an empty std::function throws std::bad_function_call, hence the test here and in the
    // other guarded calls.
    if (onMessage)
        onMessage(level, time, kind, text);
}

void NotifyCount(const TQCountEvent& onCount, int done, int total) {
    if (onCount)
        onCount(kLevelTransaction, done, total);
}

void NotifyProgress(const TQProgressEvent& onProgress, int position, int maximum) {
    if (onProgress)
        onProgress(position, maximum);
}

// Sets every field, so one record can be reused for step after step. The kind starts as OK: a step
// that reports nothing else is counted as done.
void TransactionInit(const std::string& name, TQTransaction& transaction) {
    transaction.Name = name;
    transaction.Text.clear();
    transaction.Started = DateTimeNow();
    transaction.Finished = 0;
    transaction.Kind = TQMsgType::OK;
    transaction.Bytes = 0;
}

void TransactionBegin(const std::string& name, TQTransaction& transaction,
                      const TQMsgEvent& onMessage) {
    TransactionInit(name, transaction);
    NotifyMessage(onMessage, kLevelTransaction, transaction.Started, TQMsgType::HEADER,
                  transaction.Name);
}

bool TransactionCheckAbort(TQTransaction& transaction, const TQAbortQuery& onAbort) {
    // A step already stopped is not asked about again, which keeps its first text and end time.
    if (transaction.Kind == TQMsgType::STOP)
        return true;
    bool abort = false;
    if (onAbort)
        onAbort(abort);
    if (abort) {
        transaction.Kind = TQMsgType::STOP;
        transaction.Text = ft::kAborted;
        transaction.Finished = DateTimeNow();
    }
    return abort;
}

// Total starts at 0 and OperationAddTransaction leaves it alone; the caller has to set it before
// OperationFinish, which takes 0 as an operation without items.
void OperationInit(const std::string& name, TQOperation& operation) {
    operation.Transactions.clear();
    operation.Name = name;
    operation.Text.clear();
    operation.Started = DateTimeNow();
    operation.Finished = 0;
    operation.Kind = TQMsgType::OK;
    operation.Bytes = 0;
    operation.Total = 0;
    operation.Done = 0;
    operation.Skipped = 0;
    operation.Warnings = 0;
    operation.Errors = 0;
}

void OperationBegin(const std::string& name, TQOperation& operation, const TQMsgEvent& onMessage) {
    OperationInit(name, operation);
    NotifyMessage(onMessage, kLevelOperation, operation.Started, TQMsgType::HEADER, operation.Name);
}

// The copy is stored first and the notice goes out last, so a handler that looks at the operation
// finds the counters already updated.
void OperationAddTransaction(const TQTransaction& transaction, TQOperation& operation,
                             std::uint8_t flags, const TQMsgEvent& onMessage, bool& abort,
                             bool final) {
    operation.Transactions.push_back(transaction);
    switch (transaction.Kind) {
    case TQMsgType::OK:
        ++operation.Done;
        operation.Bytes += transaction.Bytes;
        break;
    case TQMsgType::SKIP:
        ++operation.Skipped;
        break;
    case TQMsgType::WARNING:
        ++operation.Warnings;
        Raise(operation.Kind, TQMsgType::WARNING);
        if ((flags & log_flags::kShowInViewer) != 0)
            ShowInViewer(ft::kViewerWarning, transaction);
        break;
    case TQMsgType::ERROR:
        // Leaves only the switch: an attempt to be retried still reaches the notice below.
        if (!final)
            break;
        ++operation.Errors;
        // kErrorsKeepKind wins over kErrorsAsWarning. From OK, flags 0x6 leave OK, 0x4 gives
        // WARNING and 0 gives ERROR; the error is counted in all three cases.
        if ((flags & log_flags::kErrorsKeepKind) == 0)
            Raise(operation.Kind, (flags & log_flags::kErrorsAsWarning) != 0 ? TQMsgType::WARNING
                                                                             : TQMsgType::ERROR);
        abort = (flags & log_flags::kStopOnError) != 0;
        if ((flags & log_flags::kShowInViewer) != 0)
            ShowInViewer(ft::kViewerError, transaction);
        break;
    case TQMsgType::STOP:
        abort = true;
        operation.Kind = TQMsgType::STOP;
        break;
    case TQMsgType::HEADER:
    case TQMsgType::INFO:
        break;
    }
    NotifyMessage(onMessage, kLevelTransaction, transaction.Finished, transaction.Kind,
                  TransactionText(transaction));
}

bool OperationCheckAbort(TQOperation& operation, bool& abort, const TQAbortQuery& onAbort) {
    // Either sign of a stop is enough. Text may still be empty on this path; OperationFinish then
    // fills in the abort text.
    if (abort || operation.Kind == TQMsgType::STOP)
        return true;
    // The handler gets a fresh false, and the caller's flag is touched only when it asks for a
    // stop.
    bool asked = false;
    if (onAbort)
        onAbort(asked);
    if (asked) {
        abort = true;
        operation.Kind = TQMsgType::STOP;
        operation.Text = ft::kAborted;
        operation.Finished = DateTimeNow();
    }
    return asked;
}

std::string OperationSummary(const TQOperation& operation) {
    const auto number = [](std::int32_t value) {
        return std::to_string(value);
    };
    // Bytes are shown in units of 1024, so 1536 goes to FillNumber as 1.5. With no bytes the
    // pattern without a size is used.
    if (operation.Bytes != 0)
        return FormatText(
            FillNumber(ft::kSummaryWithBytes, static_cast<double>(operation.Bytes) / 1024.0),
            {number(operation.Total), number(operation.Done), number(operation.Skipped),
             number(operation.Warnings), number(operation.Errors)});
    return FormatText(ft::kSummary,
                      {number(operation.Total), number(operation.Done), number(operation.Skipped),
                       number(operation.Warnings), number(operation.Errors)});
}

void OperationFinish(TQOperation& operation, std::uint8_t emptyKind) {
    // A stopped operation keeps the text it has and gets no counter summary, nor does emptyKind
    // change its kind.
    if (operation.Kind == TQMsgType::STOP) {
        if (operation.Text.empty())
            operation.Text = ft::kAborted;
    } else {
        if (operation.Total == 0) {
            if (emptyKind == 1)
                Raise(operation.Kind, TQMsgType::WARNING);
            else if (emptyKind == 2)
                Raise(operation.Kind, TQMsgType::ERROR);
        }
        operation.Text = OperationSummary(operation);
    }
    operation.Finished = DateTimeNow();
}

// Finishing comes first because the notice carries the end time, kind and text that
// OperationFinish writes.
void OperationEnd(TQOperation& operation, std::uint8_t emptyKind, const TQMsgEvent& onMessage) {
    OperationFinish(operation, emptyKind);
    NotifyMessage(onMessage, kLevelOperation, operation.Finished, operation.Kind, operation.Text);
}

bool QueryAbort(bool& abort, const TQAbortQuery& onAbort) {
    if (abort)
        return true;
    if (onAbort)
        onAbort(abort);
    return abort;
}

void PauseWithAbort(unsigned seconds, bool& abort, const std::string& message,
                    const TQAbortQuery& onAbort, const TQMsgEvent& onMessage) {
    // A pause of 0 seconds returns without asking the handler, and a stop requested here
    // suppresses the pause notice too.
    if (seconds == 0 || QueryAbort(abort, onAbort))
        return;
    NotifyMessage(onMessage, kLevelTransaction, DateTimeNow(), TQMsgType::HEADER,
                  message.empty() ? FormatText(ft::kPauseSeconds, {std::to_string(seconds)})
                                  : message);
    const std::uint32_t start = TickCount();
    // Widened before multiplying, since the product would overflow 32 bits from 4294968 seconds
    // on.
    const std::int64_t total = static_cast<std::int64_t>(seconds) * 1000;
    std::int64_t remaining = 0;
    do {
        if (QueryAbort(abort, onAbort))
            return;
        // The counter wraps like the Windows one; the unsigned difference stays right.
        const std::uint32_t elapsed = TickCount() - start;
        // Measured from the start, so time spent in the handler counts towards the pause. For 1
        // second: after 300 ms the slice is 100, after 950 ms it is 50, and from 1000 ms on it is
        // 0 or less, which ends the loop without sleeping.
        remaining = std::min<std::int64_t>(total - static_cast<std::int64_t>(elapsed), 100);
        if (remaining > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
    } while (remaining >= 1);
}

std::uint8_t QueryPercent(std::uint8_t percent, const TQPercentQuery& onPercent) {
    std::uint8_t value = percent;
    if (onPercent)
        onPercent(value);
    // The default is clamped as well, with or without a handler: 0 becomes 1 and 150 becomes 100.
    return std::clamp<std::uint8_t>(value, 1, 100);
}

} // namespace belvora
