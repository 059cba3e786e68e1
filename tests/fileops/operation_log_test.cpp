// The operation log: kinds, counting by kind and flags, summaries in the locale's number form,
// abort queries, pauses, load factors and the viewer messages.
#include "fileops/operation_log.h"
#include "fileops_testing.h"
#include "scripted_ui_host.h"
#include "settings_override.h"
#include "support/date_time.h"

#include <chrono>
#include <gtest/gtest.h>

namespace belvora {
namespace {

using testing::MessageRecorder;

// Checks how an operation's log is built up: a record is initialised, finished transactions are
// added to it, and its kind, counters and summary text follow from them. The handlers are plain
// callables, so the tests pass recorders and read back the exact lines. Time does not come from
// the real clock in the pause tests: a settings override supplies the ticks, which lets long
// pauses end at once. Messages for the viewer go to a scripted host. The expected texts are
// compared in full, so a change of wording, level or separator shows up here.
TEST(OperationLogTest, KindsHaveTheirNamesAndViewerColours) {
    struct Case {
        TQMsgType kind;
        const char* name;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {TQMsgType::HEADER, "HEADER", 0x000000},   {TQMsgType::INFO, "INFO", 0x008000},
        {TQMsgType::OK, "OK", 0x000080},           {TQMsgType::SKIP, "SKIP", 0x808080},
        {TQMsgType::WARNING, "WARNING", 0x800000}, {TQMsgType::ERROR, "ERROR", 0x800000},
        {TQMsgType::STOP, "STOP", 0xFF0000},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(MsgTypeName(c.kind), c.name);
        EXPECT_EQ(MsgTypeColour(c.kind), c.colour) << c.name;
    }
    // A value outside the table gives an empty string. EXPECT_STREQ would tell that from a null
    // pointer.
    EXPECT_STREQ(MsgTypeName(static_cast<TQMsgType>(7)), "");
    // The order of the kinds matters, because an operation's kind may only rise from one to a
    // higher one.
    EXPECT_LT(TQMsgType::WARNING, TQMsgType::ERROR);
}

// Builds a transaction that is ready to be added. TransactionInit goes first, as it prepares the
// record that the lines below fill in. The fixed text is what makes the log lines end in "step -
// text".
TQTransaction Finished(TQMsgType kind, std::int64_t bytes = 0, const std::string& name = "step") {
    TQTransaction transaction;
    TransactionInit(name, transaction);
    transaction.Kind = kind;
    transaction.Bytes = bytes;
    transaction.Text = "text";
    transaction.Finished = DateTimeNow();
    return transaction;
}

TEST(OperationLogTest, TransactionsAreCountedByKindFlagsAndFinality) {
    struct Case {
        const char* what;
        TQMsgType kind;
        std::uint8_t flags;
        bool final;
        TQMsgType operationKind;
        int done, skipped, warnings, errors;
        bool abort;
    };
    // The flags change how errors are treated: with 1 a final error also asks for an abort, with 2
    // the operation keeps its kind, and with 4 the kind rises only to WARNING. The error is
    // counted in all three cases. An error that will be retried is not counted and does not abort,
    // even with flag 1, and an INFO with flag 1 does not abort either.
    const Case cases[] = {
        {"ok", TQMsgType::OK, 0, true, TQMsgType::OK, 1, 0, 0, 0, false},
        {"skip", TQMsgType::SKIP, 0, true, TQMsgType::OK, 0, 1, 0, 0, false},
        {"warning", TQMsgType::WARNING, 0, true, TQMsgType::WARNING, 0, 0, 1, 0, false},
        {"final error", TQMsgType::ERROR, 0, true, TQMsgType::ERROR, 0, 0, 0, 1, false},
        {"retried error", TQMsgType::ERROR, 1, false, TQMsgType::OK, 0, 0, 0, 0, false},
        {"error keeps kind", TQMsgType::ERROR, 2, true, TQMsgType::OK, 0, 0, 0, 1, false},
        {"error as warning", TQMsgType::ERROR, 4, true, TQMsgType::WARNING, 0, 0, 0, 1, false},
        {"error stops", TQMsgType::ERROR, 1, true, TQMsgType::ERROR, 0, 0, 0, 1, true},
        {"stop", TQMsgType::STOP, 0, true, TQMsgType::STOP, 0, 0, 0, 0, true},
        {"info", TQMsgType::INFO, 1, true, TQMsgType::OK, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        TQOperation operation;
        OperationInit("op", operation);
        bool abort = false;
        MessageRecorder messages;
        OperationAddTransaction(Finished(c.kind, 10), operation, c.flags, messages.Handler(), abort,
                                c.final);
        // Each transaction is kept in the record, even a retried error that changes no counter.
        EXPECT_EQ(operation.Transactions.size(), 1u) << c.what;
        EXPECT_EQ(operation.Kind, c.operationKind) << c.what;
        EXPECT_EQ(operation.Done, c.done) << c.what;
        // Each case brings 10 bytes, but only transactions counted as done add theirs, so a
        // skipped or failed one leaves the sum at 0.
        EXPECT_EQ(operation.Bytes, c.done * 10) << c.what;
        EXPECT_EQ(operation.Skipped, c.skipped) << c.what;
        EXPECT_EQ(operation.Warnings, c.warnings) << c.what;
        EXPECT_EQ(operation.Errors, c.errors) << c.what;
        EXPECT_EQ(abort, c.abort) << c.what;
        // One notice per transaction at level 3, whatever the kind, so retried errors still appear
        // in the log.
        ASSERT_EQ(messages.lines.size(), 1u) << c.what;
        EXPECT_EQ(messages.lines[0], std::string("3 ") + MsgTypeName(c.kind) + " step - text");
    }
}

// The worst result comes first and milder ones follow. If the last transaction decided the kind,
// the operation would end as OK and the error would be lost.
TEST(OperationLogTest, KindOnlyRises) {
    TQOperation operation;
    OperationInit("op", operation);
    bool abort = false;
    OperationAddTransaction(Finished(TQMsgType::ERROR), operation, 0, {}, abort, true);
    OperationAddTransaction(Finished(TQMsgType::WARNING), operation, 0, {}, abort, true);
    OperationAddTransaction(Finished(TQMsgType::OK), operation, 0, {}, abort, true);
    EXPECT_EQ(operation.Kind, TQMsgType::ERROR);
}

TEST(OperationLogTest, SummaryShowsKilobytesWithTheLocaleSeparators) {
    testing::SettingsOverride settings;
    struct Case {
        NumberSeparators separators;
        std::int64_t bytesEach;
        const char* kilobytes;
    };
    // Three transactions each: 3 * 1536 = 4608 bytes, divided by 1024 is 4.50. In the third case
    // the integer division gives 421398869, plus 1 and times 3 is 1264196610, which is 1234567
    // kilobytes and 2 bytes. The rest vanishes in rounding, while the number is long enough for
    // two group separators. An empty group separator means no grouping.
    const Case cases[] = {
        {{"\u00a0", ","}, 1536, "4,50"},
        {{"", "."}, 1536, "4.50"},
        {{"\u00a0", ","}, 1024 * 1234567 / 3 + 1, "1\u00a0234\u00a0567,00"},
        {{",", "."}, 2048 * 1000, "6,000.00"},
    };
    for (const auto& c : cases) {
        // The separators must be in place before OperationFinish, after which the text is checked.
        settings.NumberFormat(c.separators);
        TQOperation operation;
        OperationInit("copy", operation);
        operation.Total = 3;
        bool abort = false;
        for (int i = 0; i < 3; ++i)
            OperationAddTransaction(Finished(TQMsgType::OK, c.bytesEach), operation, 0, {}, abort,
                                    true);
        // The 2 would turn an operation without transactions into an error. This one has three, so
        // the kind stays OK.
        OperationFinish(operation, 2);
        EXPECT_EQ(operation.Kind, TQMsgType::OK);
        EXPECT_EQ(operation.Text, std::string("Всего - 3, обработано - 3 ( ") + c.kilobytes +
                                      " Kb ), пропущено - 0, предупреждений - 0, ошибок - 0.");
        EXPECT_GT(operation.Finished, 0);
    }
}

TEST(OperationLogTest, FormatNumberNGroupsAndRounds) {
    const NumberSeparators space{" ", ","};
    struct Case {
        double value;
        const char* text;
    };
    // Rounding to two places comes before grouping, so 999.999 becomes "1 000,00" with a separator
    // it did not need before. A value that rounds to zero loses its minus sign: -0.001 gives
    // "0,00".
    const Case cases[] = {{0, "0,00"},
                          {0.005, "0,01"},
                          {999.999, "1 000,00"},
                          {1234.5, "1 234,50"},
                          {-1234.5, "-1 234,50"},
                          {-0.001, "0,00"},
                          {123456.0, "123 456,00"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatNumberN(c.value, space), c.text) << c.value;
}

TEST(OperationLogTest, EmptyOperationIsRaisedByEmptyKind) {
    struct Case {
        std::uint8_t emptyKind;
        TQMsgType kind;
    };
    // Only 1 and 2 raise the kind, to WARNING and ERROR. 0 and the unknown value 3 leave it at OK.
    for (const Case c : {Case{0, TQMsgType::OK}, Case{1, TQMsgType::WARNING},
                         Case{2, TQMsgType::ERROR}, Case{3, TQMsgType::OK}}) {
        TQOperation operation;
        OperationInit("op", operation);
        MessageRecorder messages;
        // OperationEnd fills in the summary and also sends it, at level 2 and with the kind
        // already raised. Sent before that, the notice would still say OK.
        OperationEnd(operation, c.emptyKind, messages.Handler());
        EXPECT_EQ(operation.Kind, c.kind) << int(c.emptyKind);
        // Without any processed bytes the part in brackets with the kilobytes is left out.
        const std::string summary =
            "Всего - 0, обработано - 0, пропущено - 0, предупреждений - 0, ошибок - 0.";
        EXPECT_EQ(operation.Text, summary);
        EXPECT_EQ(messages.lines, std::vector<std::string>{"2 " + std::string(MsgTypeName(c.kind)) +
                                                           " " + summary});
    }
}

// A stop outranks the summary. There are no transactions and the empty kind is 2, yet the
// operation stays STOP and does not become an error.
TEST(OperationLogTest, StoppedOperationKeepsItsTextAndGetsNoSummary) {
    TQOperation operation;
    OperationInit("op", operation);
    operation.Kind = TQMsgType::STOP;
    operation.Text = "own";
    OperationFinish(operation, 2);
    EXPECT_EQ(operation.Text, "own");
    EXPECT_EQ(operation.Kind, TQMsgType::STOP);

    // With no text of its own, a stopped operation gets the standard abort text, so the log does
    // not end in an empty line.
    operation.Text.clear();
    OperationFinish(operation, 2);
    EXPECT_EQ(operation.Text, "Операция прервана по команде пользователя или системы!");
}

TEST(OperationLogTest, BeginAndInitResetTheRecords) {
    MessageRecorder messages;
    TQOperation operation;
    // Leftovers of an earlier run. A record may be used again, so beginning must clear the
    // transactions, counters and kind, or the old errors would be counted into the new run.
    operation.Transactions.resize(2);
    operation.Errors = 5;
    operation.Kind = TQMsgType::STOP;
    OperationBegin("Копирование", operation, messages.Handler());
    EXPECT_TRUE(operation.Transactions.empty());
    EXPECT_EQ(operation.Errors, 0);
    EXPECT_EQ(operation.Kind, TQMsgType::OK);
    EXPECT_GT(operation.Started, 0);
    // Zero marks an operation that is still running; OperationFinish sets the time.
    EXPECT_EQ(operation.Finished, 0);

    TQTransaction transaction;
    transaction.Text = "old";
    transaction.Bytes = 3;
    transaction.Kind = TQMsgType::ERROR;
    TransactionBegin("Шаг", transaction, messages.Handler());
    EXPECT_EQ(transaction.Text, "");
    EXPECT_EQ(transaction.Bytes, 0);
    EXPECT_EQ(transaction.Kind, TQMsgType::OK);
    // The level tells the depth: operations report at 2, their transactions at 3.
    EXPECT_EQ(messages.lines, (std::vector<std::string>{"2 HEADER Копирование", "3 HEADER Шаг"}));
    // The separator stays even when the text is empty.
    EXPECT_EQ(TransactionText(transaction), "Шаг - ");
}

TEST(OperationLogTest, AbortChecksAskOnlyWhenNotStoppedYet) {
    // Counts the calls of both handlers, which shows when a check answers without asking.
    int asked = 0;
    const TQAbortQuery yes = [&](bool& abort) {
        ++asked;
        abort = true;
    };
    // Leaves the flag as it is; that alone means to go on.
    const TQAbortQuery no = [&](bool&) {
        ++asked;
    };

    TQTransaction transaction;
    TransactionInit("t", transaction);
    EXPECT_FALSE(TransactionCheckAbort(transaction, no));
    // Without a handler nobody can ask for a stop, so the answer is no, and the count does not
    // grow.
    EXPECT_FALSE(TransactionCheckAbort(transaction, {}));
    EXPECT_TRUE(TransactionCheckAbort(transaction, yes));
    EXPECT_EQ(transaction.Kind, TQMsgType::STOP);
    EXPECT_EQ(transaction.Text, "Операция прервана по команде пользователя или системы!");
    EXPECT_GT(transaction.Finished, 0);
    // The transaction is already STOP, so the answer is yes although this handler would have said
    // no. It is not called: the count stays at 2, one call each for "no" and "yes".
    EXPECT_TRUE(TransactionCheckAbort(transaction, no));
    EXPECT_EQ(asked, 2);

    TQOperation operation;
    OperationInit("o", operation);
    bool abort = false;
    EXPECT_FALSE(OperationCheckAbort(operation, abort, no));
    EXPECT_TRUE(OperationCheckAbort(operation, abort, yes));
    // For an operation the answer is also left in the caller's flag, so that loops around it can
    // stop.
    EXPECT_TRUE(abort);
    EXPECT_EQ(operation.Kind, TQMsgType::STOP);
    EXPECT_TRUE(OperationCheckAbort(operation, abort, no));
    EXPECT_EQ(asked, 4);

    // A flag that is already set is answered from itself, without a call to the handler.
    bool flag = true;
    EXPECT_TRUE(QueryAbort(flag, no));
    EXPECT_EQ(asked, 4);
}

// The result stays between 1 and 100, whether it comes from the default or from the handler: a
// default of 0 gives 1, and answers of 0 and 250 give 1 and 100.
TEST(OperationLogTest, QueryPercentKeepsOneToHundred) {
    struct Case {
        std::uint8_t byDefault;
        int answer; // -1: no handler
        std::uint8_t result;
    };
    for (const Case c : {Case{100, -1, 100}, Case{0, -1, 1}, Case{80, 0, 1}, Case{80, 250, 100},
                         Case{80, 50, 50}}) {
        TQPercentQuery handler;
        // For -1 the handler stays empty, so the default is the value that gets limited.
        if (c.answer >= 0)
            handler = [&](std::uint8_t& percent) {
                percent = static_cast<std::uint8_t>(c.answer);
            };
        EXPECT_EQ(QueryPercent(c.byDefault, handler), c.result) << c.answer;
    }
}

TEST(OperationLogTest, PauseAnnouncesItselfAndEndsOnAbort) {
    testing::SettingsOverride settings;
    std::uint32_t now = 1000;
    // Each reading moves the clock on by 1000 ms, so a pause of two seconds is over after a few
    // readings.
    settings.TickSource([&] { return now += 1000; });

    MessageRecorder messages;
    bool abort = false;
    // A pause of zero seconds sends no notice at all.
    PauseWithAbort(0, abort, "", {}, messages.Handler());
    EXPECT_TRUE(messages.lines.empty());

    PauseWithAbort(2, abort, "", {}, messages.Handler());
    // An empty text is replaced by the standard one, which names the number of seconds.
    EXPECT_EQ(messages.lines, std::vector<std::string>{"3 HEADER Пауза 2 секунд..."});

    int asked = 0;
    const auto started = std::chrono::steady_clock::now();
    // The handler agrees on its third call. By then the clock is far from 600 seconds, so only the
    // abort can have ended the pause, and the handler is not asked again after it.
    PauseWithAbort(
        600, abort, "Ждём", [&](bool& flag) { flag = ++asked == 3; }, messages.Handler());
    EXPECT_TRUE(abort);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(messages.lines.back(), "3 HEADER Ждём");
    // Measured on the real clock: the pause must not sleep through its nominal 600 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(OperationLogTest, PauseWaitsItsTimeOnTheTickCounterAcrossTheWrap) {
    testing::SettingsOverride settings;
    // This is 512 below 2^32. The first reading adds 300 and is 212 below it; the second wraps
    // round to 88. Unsigned subtraction still gives 88 - (2^32 - 212) = 300, so elapsed time has
    // to be taken as a difference of 32-bit values.
    std::uint32_t now = 0xFFFFFE00u; // wraps between the start and the first slice
    int ticks = 0;
    settings.TickSource([&] {
        // Counting the readings shows when the pause ended: one too few would mean it ended early
        // at the wrap.
        ++ticks;
        return now += 300;
    });
    bool abort = false;
    PauseWithAbort(1, abort, "x", {}, {});
    EXPECT_FALSE(abort);
    EXPECT_EQ(ticks, 5); // the start, then 300, 600, 900 and 1200 ms: the second is over
}

TEST(OperationLogTest, WarningsAndFinalErrorsGoToTheViewerWhenAsked) {
    // Takes the viewer messages in place of a window, so it has to exist before the first
    // transaction is added.
    testing::ScriptedUiHost host;
    TQOperation operation;
    OperationInit("op", operation);
    bool abort = false;
    // The transactions are kept in variables because the expected texts below need their exact
    // finishing times. The name contains quotes to show that they go into the message as they are.
    TQTransaction first = Finished(TQMsgType::WARNING, 0, "Копирование \"a\"");
    first.Text = "Первое";
    TQTransaction second = Finished(TQMsgType::WARNING, 0, "Копирование \"b\"");
    second.Text = "Второе";
    OperationAddTransaction(first, operation, log_flags::kShowInViewer, {}, abort, true);
    OperationAddTransaction(second, operation, log_flags::kShowInViewer, {}, abort, true);
    TQTransaction retried = Finished(TQMsgType::ERROR, 0, "c");
    // The last argument is false: the step will be tried again, so the viewer is not told yet.
    OperationAddTransaction(retried, operation, log_flags::kShowInViewer, {}, abort, false);
    // The same kind as the first two but without the flag, so it reaches the operation and not the
    // viewer.
    TQTransaction unseen = Finished(TQMsgType::WARNING, 0, "d");
    OperationAddTransaction(unseen, operation, 0, {}, abort, true);

    // Two of the four transactions so far. The size is asserted because the lines below index into
    // the list.
    ASSERT_EQ(host.viewerMessages.size(), 2u);
    EXPECT_EQ(host.viewerMessages[0].text,
              "[" + DateTimeToText(first.Finished) +
                  "] Предупреждение при выполнении операции \"Копирование \"a\"\":\r\nПервое!");
    EXPECT_EQ(host.viewerMessages[1].text,
              "[" + DateTimeToText(second.Finished) +
                  "] Предупреждение при выполнении операции \"Копирование \"b\"\":\r\nВторое!");
    for (const auto& message : host.viewerMessages) {
        EXPECT_EQ(message.colour, 0x800000u);
        EXPECT_EQ(message.caption, "");
        EXPECT_EQ(message.fontStyle, 0);
    }

    TQTransaction error = Finished(TQMsgType::ERROR, 0, "e");
    OperationAddTransaction(error, operation, log_flags::kShowInViewer, {}, abort, true);
    // A final error is shown, with its own wording; the same kind was held back above while a
    // retry was to follow.
    ASSERT_EQ(host.viewerMessages.size(), 3u);
    EXPECT_EQ(host.viewerMessages[2].text, "[" + DateTimeToText(error.Finished) +
                                               "] Ошибка при выполнении операции \"e\":\r\ntext!");
}

TEST(OperationLogTest, DateTimeTextIsTheLocalDateAndTime) {
    // A date is a number of days since 30.12.1899 and its fraction is the time of day: 0.5 is
    // noon, and 45000.25 is six in the morning of day 45000.
    EXPECT_EQ(DateTimeToText(0), "30.12.1899 00:00:00");
    EXPECT_EQ(DateTimeToText(kUnixEpochDateTime + 0.5), "01.01.1970 12:00:00");
    EXPECT_EQ(DateTimeToText(45000.25), "15.03.2023 06:00:00");
    const double now = DateTimeNow();
    // The two clocks are read one after the other, so they may differ a little. Two seconds are
    // allowed, written as a part of a day.
    EXPECT_NEAR(now, LocalDateTimeOf(std::time(nullptr), 0), 2.0 / 86400);
}

// Calling an empty std::function throws, so each notifier has to test its handler first. The three
// calls with {} pass only if it does.
TEST(OperationLogTest, NotifiersCallOnlyGivenHandlers) {
    NotifyMessage({}, 3, 0, TQMsgType::OK, "x");
    NotifyCount({}, 1, 2);
    NotifyProgress({}, 1, 2);
    std::vector<int> seen;
    // The caller gives only the two counts; the level 3 that leads the recorded values is added by
    // NotifyCount.
    NotifyCount(
        [&](std::uint8_t level, int done, int total) {
            seen.insert(seen.end(), {level, done, total});
        },
        1, 2);
    NotifyProgress(
        [&](int position, int maximum) {
            seen.insert(seen.end(), {position, maximum});
        },
        101, 103);
    // The order of the values also shows that each handler ran once and got its arguments
    // unchanged.
    EXPECT_EQ(seen, (std::vector<int>{3, 1, 2, 101, 103}));
}

} // namespace
} // namespace belvora
