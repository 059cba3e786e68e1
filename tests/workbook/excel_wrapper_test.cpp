// The workbook wrapper over the recording server: connection lifecycle, catching rules, sheet
// lookup and creation, and the exact member calls of the writing operations.
#include "recording_fixture.h"
#include "workbook/texts.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace belvora {
namespace {

using testing::RecordingFixture;
using Sheet = RecordingServer::Sheet;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Members not given here keep their defaults, which describe a visible worksheet without formulas
// or drawings.
Sheet Untouched(std::string name) {
    return {std::move(name), {}};
}
// Cell keys are {row, column}, counted from 1, so {5, 2} is B5. Where a test spells out a whole
// Sheet, the members after the cells are the formula cells without a cached value, the visibility,
// the sheet type and whether it holds objects.
Sheet WithCells(std::string name, RecordingServer::CellMap cells) {
    return {std::move(name), std::move(cells)};
}

class ExcelWrapperTest : public RecordingFixture {};

// ---------------------------------------------------------------- connection

TEST_F(ExcelWrapperTest, ProgIdComesFromTheInstallationSetting) {
    // An absent setting and a present one are different things: only the absent one falls back to
    // the default, while a present value is returned exactly as it stands.
    struct Case {
        std::optional<std::string> setting;
        std::string progId;
    } cases[] = {
        {std::nullopt, "Excel.Application"},
        {"", ""},
        {"Recording.Application", "Recording.Application"},
        {"Excel.Application.16", "Excel.Application.16"},
    };
    for (const auto& c : cases) {
        settings.ExcelProgId(c.setting);
        EXPECT_EQ(GetExcelProgId(), c.progId) << c.setting.value_or("<absent>");
    }
}

// The log is matched in full, so it also shows that connecting makes no call on Visible: the
// instance is hidden because nobody showed it. Events are switched off as a separate step after
// creation, which is why that step can fail on its own.
TEST_F(ExcelWrapperTest, ConnectStartsHiddenInstanceWithEventsOff) {
    ASSERT_TRUE(ConnectExcel());
    EXPECT_FALSE(ExcelApp.Empty());
    EXPECT_THAT(server.Log(), ElementsAre("CreateObject(\"Recording.Application\")",
                                          "Application.EnableEvents=False"));
    auto instances = server.Instances();
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_FALSE(instances[0]->visible);
    EXPECT_FALSE(instances[0]->enableEvents);
    EXPECT_THAT(reports, IsEmpty());
}

TEST_F(ExcelWrapperTest, ConnectFailsForEmptyOrUnknownProgId) {
    for (std::string progId : {"", "Nobody.Application"}) {
        // The fixture collects reports for the whole test, so each round starts from an empty list
        // to count its own single report.
        reports.clear();
        settings.ExcelProgId(progId);
        EXPECT_FALSE(ConnectExcel()) << progId;
        EXPECT_TRUE(ExcelApp.Empty());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, texts::kExcelConnectError);
        EXPECT_NE(reports[0].message.find(progId), std::string::npos) << reports[0].message;
    }
    EXPECT_THAT(server.Instances(), IsEmpty());
}

// The object already exists when the events call fails. ConnectExcel reports the failure under the
// connection text but keeps the reference and returns true, so a report does not by itself mean
// there is no connection.
TEST_F(ExcelWrapperTest, ConnectStaysConnectedWhenEventsCannotBeTurnedOff) {
    server.FailOn("Application.EnableEvents");
    EXPECT_TRUE(ConnectExcel());
    EXPECT_FALSE(ExcelApp.Empty());
    EXPECT_THAT(ReportTexts(), ElementsAre(texts::kExcelConnectError));
}

// Connecting again first lets go of the held instance in the way ReleaseExcel does: events on,
// then visible, and only then is the new object created. The old instance is not quit, so it stays
// on screen with its books; a hidden one with no reference left could not be reached by the user.
TEST_F(ExcelWrapperTest, SecondConnectionLeavesFirstInstanceVisibleWithEventsOn) {
    ASSERT_TRUE(ConnectExcel());
    ASSERT_TRUE(ConnectExcel());
    EXPECT_THAT(server.Log(),
                ElementsAre("CreateObject(\"Recording.Application\")",
                            "Application.EnableEvents=False", "Application.EnableEvents=True",
                            "Application.Visible=True", "CreateObject(\"Recording.Application\")",
                            "Application.EnableEvents=False"));
    auto instances = server.Instances();
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_TRUE(instances[0]->visible);
    EXPECT_TRUE(instances[0]->enableEvents);
    EXPECT_FALSE(instances[0]->quit);
    EXPECT_FALSE(instances[1]->visible);
    EXPECT_FALSE(instances[1]->enableEvents);
}

// The empty log shows that none of the three reaches the server when there is no connection, so
// callers may use them without checking first.
TEST_F(ExcelWrapperTest, LifecycleCallsOnUnconnectedWrapperDoNothing) {
    for (auto call : {&ShowExcel, &ReleaseExcel, &QuitExcel}) {
        EXPECT_NO_THROW(call());
        EXPECT_TRUE(ExcelApp.Empty());
    }
    EXPECT_THAT(server.Log(), IsEmpty());
}

// Unlike a release, quitting must not show the instance or turn its events back on. The two last
// checks would fail if QuitExcel went through the release path first.
TEST_F(ExcelWrapperTest, QuitEndsInstanceAndDisconnects) {
    ASSERT_TRUE(ConnectExcel());
    QuitExcel();
    EXPECT_TRUE(ExcelApp.Empty());
    EXPECT_EQ(server.Log().back(), "Application.Quit()");
    EXPECT_TRUE(server.Instances()[0]->quit);
    EXPECT_FALSE(server.Instances()[0]->visible);
    EXPECT_FALSE(server.Instances()[0]->enableEvents);
}

// The counterpart of quitting: the wrapper forgets the instance, but the user gets it visible,
// with events on and still running.
TEST_F(ExcelWrapperTest, ReleaseShowsInstanceAndDisconnectsWithoutQuitting) {
    ASSERT_TRUE(ConnectExcel());
    ReleaseExcel();
    EXPECT_TRUE(ExcelApp.Empty());
    EXPECT_TRUE(server.Instances()[0]->visible);
    EXPECT_TRUE(server.Instances()[0]->enableEvents);
    EXPECT_FALSE(server.Instances()[0]->quit);
}

// An instance that no longer answers must not keep the wrapper connected to it forever.
TEST_F(ExcelWrapperTest, DeadInstanceIsForgottenWhileTheErrorPropagates) {
    struct Case {
        const char* failingCall;
        void (*operation)();
    } cases[] = {{"Application.Visible", &ReleaseExcel}, {"Application.Quit", &QuitExcel}};
    // An injected failure stays in force for its server, so each round gets a server of its own
    // under another ProgId and the fixture's server keeps answering for the reconnect.
    for (const auto& c : cases) {
        RecordingServer dying("Dying.Application");
        dying.FailOn(c.failingCall);
        settings.ExcelProgId(dying.ProgId());
        ASSERT_TRUE(ConnectExcel());
        // The error reaches the caller, yet the reference must be gone by then. Otherwise the next
        // ConnectExcel would start by showing the dead instance, because connecting again releases
        // the held one, and could fail on that too.
        EXPECT_THROW(c.operation(), Error) << c.failingCall;
        EXPECT_TRUE(ExcelApp.Empty()) << c.failingCall;
        settings.ExcelProgId(server.ProgId());
        EXPECT_TRUE(ConnectExcel()) << c.failingCall;
        // Drops the fixture server's instance without any call on it, so the next round connects
        // from the unconnected state.
        ExcelApp.Clear();
    }
}

// ---------------------------------------------------------------- catching rules

struct CatchingCase {
    const char* name;
    const char* failOn; // nullptr: nothing injected
    // Runs the operation; true when its result is empty.
    std::function<bool(RecordingFixture&, const AutoRef<IWorkbook>& fullBook)> run;
    std::vector<std::pair<std::string, std::string>> reports; // text, exception message
};

// GoogleTest finds this overload through the namespace of the argument, so it must stay in the
// same namespace as the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const CatchingCase& c, std::ostream* os) {
    *os << c.name;
}

class CatchingTest : public RecordingFixture, public ::testing::WithParamInterface<CatchingCase> {
public:
    using RecordingFixture::OpenFile;
};

// An operation that catches must do two things at once: leave its output empty and report once.
// The report comes from the innermost operation that failed, so the expected list also shows that
// callers further out do not add a second text for the same failure.
TEST_P(CatchingTest, FailureGivesEmptyResultAndOneReportPerOperation) {
    const auto& c = GetParam();
    // The one sheet holds a value on purpose. An untouched sheet would be reused by AddSheet, and
    // the cases that inject a failure into Sheets.Add would never get there.
    auto book = OpenFile({WithCells("Data", {{{1, 1}, "x"}})});
    ASSERT_FALSE(book.Empty());
    ExcelApp.Clear(); // the operations under test connect by themselves
    // Set only after the book is open, since the setup itself creates an object and opens a
    // workbook and would run into the same injected failure.
    if (c.failOn != nullptr)
        server.FailOn(c.failOn);
    EXPECT_TRUE(c.run(*this, book));
    // The count must match before the loop indexes the expected list by the position of the actual
    // report.
    ASSERT_EQ(reports.size(), c.reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].text, c.reports[i].first);
        // A case that gives no message checks the report text alone.
        if (!c.reports[i].second.empty()) {
            EXPECT_EQ(reports[i].message, c.reports[i].second);
        }
    }
}

// Injected failures carry this prefix followed by the call as the log would show it, which lets a
// case check that the original message arrives in the report unchanged.
const std::string kRecordedFailure = "Recorded failure: ";

INSTANTIATE_TEST_SUITE_P(
    ExcelWrapper, CatchingTest,
    ::testing::Values(
        CatchingCase{"ConnectCreateFails",
                     "CreateObject",
                     [](auto&, auto&) { return !ConnectExcel(); },
                     {{texts::kExcelConnectError,
                       kRecordedFailure + "CreateObject(\"Recording.Application\")"}}},
        CatchingCase{"CreateWorkbookAddFails",
                     "Workbooks.Add",
                     [](auto&, const AutoRef<IWorkbook>& full) {
                         // Starting from a filled reference proves that the failing call emptied
                         // it; a fresh one would be empty in any case.
                         AutoRef<IWorkbook> book = full; // cleared before anything else
                         CreateWorkbook(book);
                         return book.Empty();
                     },
                     {{texts::kExcelCreateBookError, kRecordedFailure + "Workbooks.Add()"}}},
        CatchingCase{"CreateWorkbookCannotConnect",
                     "CreateObject",
                     [](auto&, auto&) {
                         // CreateWorkbook connects by itself, and ConnectExcel has already
                         // reported when that fails. Only the connection text is expected, so
                         // CreateWorkbook has to stop quietly instead of adding its own text about
                         // the book.
                         AutoRef<IWorkbook> book;
                         CreateWorkbook(book);
                         return book.Empty() && ExcelApp.Empty();
                     },
                     {{texts::kExcelConnectError, ""}}},
        CatchingCase{"OpenWorkbookMissingFile",
                     nullptr,
                     [](auto&, auto&) {
                         // No failure is injected: the server has no file registered under this
                         // path, so the open call itself fails. The path becomes part of the
                         // report text.
                         AutoRef<IWorkbook> book;
                         OpenWorkbook("/data/Отчёт 2024.xlsx", book);
                         return book.Empty();
                     },
                     {{"Ошибка чтения книги из файла \"/data/Отчёт 2024.xlsx\"!", ""}}},
        CatchingCase{"AddSheetWithoutBook",
                     nullptr,
                     [](auto&, auto&) {
                         // A missing book is treated like any other failure, caught and reported
                         // under the text of the operation, with the reason as the message.
                         AutoRef<IWorksheet> sheet;
                         AddSheet(nullptr, "Итоги", sheet);
                         return sheet.Empty();
                     },
                     {{texts::kExcelAddSheetError, texts::kExcelBookNotActive}}},
        CatchingCase{"AddSheetAddFails",
                     "Sheets.Add",
                     [](auto&, const AutoRef<IWorkbook>& book) {
                         AutoRef<IWorksheet> sheet;
                         AddSheet(book, "Итоги", sheet);
                         return sheet.Empty();
                     },
                     {{texts::kExcelAddSheetError, ""}}},
        CatchingCase{"OpenSheetWithoutBook",
                     nullptr,
                     [](auto&, auto&) {
                         // Creation is allowed here, but the missing book is noticed before
                         // AddSheet is reached. The report therefore carries the text for opening
                         // the sheet, not the one for adding it.
                         AutoRef<IWorksheet> sheet;
                         OpenSheet(nullptr, "Итоги", true, sheet);
                         return sheet.Empty();
                     },
                     {{"Ошибка открытия листа \"Итоги\"!", texts::kExcelBookNotActive}}},
        CatchingCase{"OpenSheetMissingWithoutCreate",
                     nullptr,
                     [](auto&, const AutoRef<IWorkbook>& book) {
                         // Without permission to create, a name that is not found is an error, and
                         // the message names the sheet that was asked for.
                         AutoRef<IWorksheet> sheet;
                         OpenSheet(book, "Итоги", false, sheet);
                         return sheet.Empty();
                     },
                     {{"Ошибка открытия листа \"Итоги\"!", "Лист \"Итоги\" не найден!"}}},
        // AddSheet reports its own failure; OpenSheet then has nothing to report.
        CatchingCase{"OpenSheetCreateFails",
                     "Sheets.Add",
                     [](auto&, const AutoRef<IWorkbook>& book) {
                         AutoRef<IWorksheet> sheet;
                         OpenSheet(book, "Итоги", true, sheet);
                         return sheet.Empty();
                     },
                     {{texts::kExcelAddSheetError, ""}}},
        CatchingCase{"OpenSheetNameUnreadable",
                     "Sheet[Data].Name",
                     [](auto&, const AutoRef<IWorkbook>& book) {
                         // The sheet asked for exists, but its name cannot be read. The failed
                         // read must end the lookup; if it counted as no match, creation would go
                         // ahead and add a sheet to a book that already has this one.
                         AutoRef<IWorksheet> sheet;
                         OpenSheet(book, "Data", true, sheet);
                         return sheet.Empty();
                     },
                     {{"Ошибка открытия листа \"Data\"!", ""}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The same variable is used for a success and then a failure. If the output were set only on
// success, the second call would leave the caller holding the sheet Data while believing it to be
// Missing.
TEST_F(ExcelWrapperTest, OutputsAreClearedBeforeTheOperationStarts) {
    auto book = OpenFile({Untouched("Data")});
    AutoRef<IWorksheet> sheet;
    OpenSheet(book, "Data", false, sheet);
    ASSERT_FALSE(sheet.Empty());
    OpenSheet(book, "Missing", false, sheet);
    EXPECT_TRUE(sheet.Empty());
    AutoRef<IWorkbook> other = book;
    OpenWorkbook("/data/missing.xlsx", other);
    EXPECT_TRUE(other.Empty());
}

// Removing the receiver changes only the reporting. The failures are still caught, so a caller
// without a receiver must look at the result, as nothing else tells of the error.
TEST_F(ExcelWrapperTest, ReportsAreDroppedWithoutReceiver) {
    ExceptionReportHook::Install(nullptr);
    settings.ExcelProgId("");
    EXPECT_FALSE(ConnectExcel());
    AutoRef<IWorksheet> sheet;
    EXPECT_NO_THROW(OpenSheet(nullptr, "x", false, sheet));
}

// Formatting and writing report nothing: every failure reaches the caller.
TEST_F(ExcelWrapperTest, WritingOperationsPropagateFailures) {
    // The failing member is written as the log names it, with the address the server derives from
    // the arguments: column 3 is C:C, and rows 2 to 2 with columns 1 to 2 are A2:B2.
    struct Case {
        const char* failOn;
        std::function<void(const AutoRef<IWorksheet>&)> run;
    } cases[] = {
        {"Sheet[Data].HasValues",
         [](const auto& s) {
             IsSheetEmpty(s);
         }},
        {"Sheet[Data].HasObjects",
         [](const auto& s) {
             IsSheetFree(s);
         }},
        {"Range[A1].HasFormula",
         [](const auto& s) {
             IsCellOccupied(s->Cells(1, 1));
         }},
        {"Range[C:C].Font.Size",
         [](const auto& s) {
             FormatColumn(s->Columns(3), kXlCenter, kXlCenter, 7, 10, "@");
         }},
        {"Range[A1].Value",
         [](const auto& s) {
             WriteCell(s->Cells(1, 1), "x", 8, 0, 3, 1, 1, false, "");
         }},
        {"Range[A1].Borders.Weight",
         [](const auto& s) {
             SetRangeBorders(s->Cells(1, 1), 2);
         }},
        {"Range[A2:B2].Value",
         [](const auto& s) {
             // This case and the next make the same call but break it at different points. Here
             // the values cannot be written; in the next they are already in the cells when the
             // borders fail, so a thrown error does not mean that the sheet is unchanged.
             WriteRange(s, 2, 2, 1, 2, VariantArray::Row({1, 2}), 2);
         }},
        {"Range[A2:B2].Borders.LineStyle",
         [](const auto& s) {
             WriteRange(s, 2, 2, 1, 2, VariantArray::Row({1, 2}), 2);
         }},
    };
    // Each round has its own server because injected failures persist. The book and the sheet are
    // declared after it and so are released before it goes away.
    for (const auto& c : cases) {
        RecordingServer failing("Failing.Application");
        settings.ExcelProgId(failing.ProgId());
        failing.AddFile("/data/f.xlsx", {Untouched("Data")});
        AutoRef<IWorkbook> book;
        OpenWorkbook("/data/f.xlsx", book);
        AutoRef<IWorksheet> sheet;
        OpenSheet(book, "Data", false, sheet);
        ASSERT_FALSE(sheet.Empty()) << c.failOn;
        // Injected after the sheet has been found, so the failure can only come from the operation
        // under test.
        failing.FailOn(c.failOn);
        EXPECT_THROW(c.run(sheet), Error) << c.failOn;
        // The wrapper's own reference lives outside this loop and has to be dropped by hand before
        // the round's server is destroyed.
        ExcelApp.Clear();
    }
    EXPECT_THAT(reports, IsEmpty());
}

// Writing through an empty reference raises an error with a fixed text instead of being skipped,
// so a lost sheet cannot pass for a written one. IsSheetEmpty is the exception: for no sheet at
// all it answers true and raises nothing.
TEST_F(ExcelWrapperTest, WritingThroughEmptyReferencesRaises) {
    const AutoRef<IRange> noRange;
    const AutoRef<IWorksheet> noSheet;
    std::function<void()> calls[] = {
        [&] { FormatColumn(noRange, kXlCenter, kXlCenter, 7, 10, "@"); },
        [&] { SetRangeBorders(noRange, 2); },
        [&] { WriteCell(noRange, "x", 8, 0, 0, 1, 1, false, ""); },
        [&] { WriteRange(noSheet, 1, 1, 1, 1, VariantArray::Row({1}), 0); },
    };
    for (const auto& call : calls) {
        EXPECT_THAT(call, ThrowsMessage<Error>(StrEq(texts::kAutomationEmptyReference)));
    }
    EXPECT_TRUE(IsSheetEmpty(noSheet));
    EXPECT_THAT(reports, IsEmpty());
}

// ---------------------------------------------------------------- workbooks and sheets

TEST_F(ExcelWrapperTest, WorkbookOperationsConnectOnDemand) {
    AutoRef<IWorkbook> created;
    CreateWorkbook(created);
    EXPECT_FALSE(created.Empty());
    EXPECT_FALSE(ExcelApp.Empty());
    EXPECT_THAT(server.Log(), ElementsAre("CreateObject(\"Recording.Application\")",
                                          "Application.EnableEvents=False", "Workbooks.Add()"));

    // The file is registered while the wrapper is already connected. Clearing the log then leaves
    // just the calls of the second operation, and a single Open entry shows that the existing
    // instance was used.
    server.AddFile("/data/a.xlsx", {Untouched("A")});
    server.ClearLog();
    AutoRef<IWorkbook> opened;
    OpenWorkbook("/data/a.xlsx", opened);
    EXPECT_FALSE(opened.Empty());
    // Already connected: no second instance.
    EXPECT_THAT(server.Log(), ElementsAre("Workbooks.Open(Filename=\"/data/a.xlsx\")"));
}

// A value anywhere, an empty text or a formula without a cached value is the user's data.
TEST_F(ExcelWrapperTest, SheetCountsAsEmptyOnlyWithoutValuesAndFormulas) {
    // A picture does not make a sheet non-empty here, nor does hiding it matter. IsSheetEmpty asks
    // about values and formulas alone; AddSheet needs the stricter test, which also looks at
    // visibility, type and objects.
    struct Case {
        const char* what;
        Sheet sheet;
        bool empty;
    } cases[] = {
        {"untouched", Untouched("S"), true},
        {"one value in B5", WithCells("S", {{{5, 2}, "17"}}), false},
        {"one value in A1", WithCells("S", {{{1, 1}, "17"}}), false},
        {"an empty text", WithCells("S", {{{3, 3}, ""}}), false},
        {"a formula without a cached value", {"S", {}, {{1, 1}}}, false},
        {"a picture only", {"S", {}, {}, kXlSheetVisible, kXlWorksheet, true}, true},
        {"hidden", {"S", {}, {}, kXlSheetHidden}, true},
    };
    for (const auto& c : cases) {
        auto book = OpenFile({c.sheet}, std::string("/data/") + c.what);
        EXPECT_EQ(IsSheetEmpty(book->Sheets(1)), c.empty) << c.what;
    }
}

// A1 holds a value, B1 an empty text and C1 a formula with no cached value, while D1 is untouched.
// Looking at the value alone would miss C1, so the formula has to be asked for as well.
TEST_F(ExcelWrapperTest, OccupiedCellsAreValuesEmptyTextsAndFormulas) {
    auto book = OpenFile({{"S", {{{1, 1}, "7"}, {{1, 2}, ""}}, {{1, 3}}}});
    const AutoRef<IWorksheet> sheet = book->Sheets(1);
    EXPECT_TRUE(IsCellOccupied(sheet->Cells(1, 1)));
    EXPECT_TRUE(IsCellOccupied(sheet->Cells(1, 2)));
    EXPECT_TRUE(IsCellOccupied(sheet->Cells(1, 3)));
    EXPECT_FALSE(IsCellOccupied(sheet->Cells(1, 4)));
}

// Only Latin letters are folded: a request differing in the final x finds its sheet, but one
// differing in the first Cyrillic letter does not. The comparison covers the whole name and trims
// nothing, so a trailing space or a missing last letter is also a miss.
TEST_F(ExcelWrapperTest, SheetLookupIgnoresTheCaseOfLatinLettersOnly) {
    auto book = OpenFile({Untouched("Лист"), Untouched("Data"), Untouched("Данные X")});
    struct Case {
        const char* asked;
        const char* found; // nullptr: not found
    } cases[] = {
        {"Data", "Data"},   {"DATA", "Data"},  {"data", "Data"},         {"Лист", "Лист"},
        {"ЛИСТ", nullptr},  {"лист", nullptr}, {"Данные x", "Данные X"}, {"данные X", nullptr},
        {"Data ", nullptr}, {"Dat", nullptr},
    };
    for (const auto& c : cases) {
        reports.clear();
        AutoRef<IWorksheet> sheet;
        OpenSheet(book, c.asked, false, sheet);
        if (c.found == nullptr) {
            EXPECT_TRUE(sheet.Empty()) << c.asked;
            EXPECT_EQ(reports.size(), 1u) << c.asked;
        } else {
            ASSERT_FALSE(sheet.Empty()) << c.asked;
            EXPECT_EQ(sheet->Name(), c.found);
            EXPECT_THAT(reports, IsEmpty());
        }
    }
    // None of the failed lookups may have added or renamed a sheet.
    EXPECT_THAT(SheetNames(), ElementsAre("Лист", "Data", "Данные X"));
}

// A new book arrives with one untouched sheet. OpenSheet does not find the name, passes to
// AddSheet, and that renames the existing sheet, so the book ends with one sheet instead of a
// blank one beside the result.
TEST_F(ExcelWrapperTest, NewWorkbookUntouchedSheetIsReusedAndRenamed) {
    AutoRef<IWorkbook> book;
    CreateWorkbook(book);
    AutoRef<IWorksheet> sheet;
    OpenSheet(book, "5x36", true, sheet);
    ASSERT_FALSE(sheet.Empty());
    ASSERT_EQ(server.NewBooks().size(), 1u);
    const auto& sheets = server.NewBooks()[0]->sheets;
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->name, "5x36");
    EXPECT_THAT(reports, IsEmpty());
}

// The values of B sit away from A1, so a check of the first cell alone would take B for free and
// rename it.
TEST_F(ExcelWrapperTest, SheetIsAddedAfterTheLastWhenEverySheetHoldsData) {
    auto book =
        OpenFile({WithCells("A", {{{1, 1}, "x"}}), WithCells("B", {{{2, 3}, "y"}, {{9, 3}, "z"}})});
    AutoRef<IWorksheet> sheet;
    OpenSheet(book, "Итоги", true, sheet);
    ASSERT_FALSE(sheet.Empty());
    EXPECT_THAT(SheetNames(), ElementsAre("A", "B", "Итоги"));
}

// A user's sheet is never renamed and filled: only a visible worksheet holding nothing of
// theirs is taken, otherwise the new sheet goes after the last one.
TEST_F(ExcelWrapperTest, AddSheetTakesOnlyASheetThatHoldsNothingOfTheUsers) {
    // The names are the expected sheet order afterwards. A reused sheet keeps its place, so the
    // new name comes first; a refused one stays as A, and the new sheet goes to the end.
    struct Case {
        const char* what;
        Sheet first;
        std::vector<std::string> names;
    } cases[] = {
        {"untouched", Untouched("A"), {"Новый", "B"}},
        {"one value off A1", WithCells("A", {{{5, 2}, "7"}}), {"A", "B", "Новый"}},
        {"an empty text", WithCells("A", {{{2, 2}, ""}}), {"A", "B", "Новый"}},
        {"a formula without a cached value", {"A", {}, {{1, 1}}}, {"A", "B", "Новый"}},
        {"a drawing or comments",
         {"A", {}, {}, kXlSheetVisible, kXlWorksheet, true},
         {"A", "B", "Новый"}},
        {"hidden", {"A", {}, {}, kXlSheetHidden}, {"A", "B", "Новый"}},
        {"very hidden", {"A", {}, {}, kXlSheetVeryHidden}, {"A", "B", "Новый"}},
        {"a chart sheet", {"A", {}, {}, kXlSheetVisible, kXlChart}, {"A", "B", "Новый"}},
        {"a dialog sheet", {"A", {}, {}, kXlSheetVisible, kXlDialogSheet}, {"A", "B", "Новый"}},
        {"a macro sheet", {"A", {}, {}, kXlSheetVisible, kXlExcel4MacroSheet}, {"A", "B", "Новый"}},
    };
    for (const auto& c : cases) {
        // B holds a value and can never be taken, so the outcome depends on the first sheet alone.
        // The description goes into the path to give each round its own file.
        auto book =
            OpenFile({c.first, WithCells("B", {{{1, 1}, "x"}})}, std::string("/data/") + c.what);
        AutoRef<IWorksheet> sheet;
        AddSheet(book, "Новый", sheet);
        ASSERT_FALSE(sheet.Empty()) << c.what;
        EXPECT_EQ(sheet->Name(), "Новый") << c.what;
        std::vector<std::string> names;
        // Sheets are counted from 1, so the last index equals the count.
        for (std::int32_t i = 1; i <= book->Sheets()->Count(); ++i)
            names.push_back(book->Sheets(i)->Name());
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST_F(ExcelWrapperTest, CleanedSheetNameIsNotFoundUnderTheRawName) {
    auto book = OpenFile({WithCells("A", {{{1, 1}, "x"}})});
    // Traced through the cleaning: the apostrophes, the colon, the double quote, the asterisk and
    // the question mark are dropped, square brackets become round ones, slash and backslash become
    // hyphens, and the outer spaces are trimmed. That leaves the name checked below, whose last
    // hyphen comes from the backslash.
    const std::string raw = " 'Итоги' [2024/25]: \"*?\\ ";
    AutoRef<IWorksheet> sheet;
    OpenSheet(book, raw, true, sheet);
    ASSERT_FALSE(sheet.Empty());
    EXPECT_THAT(SheetNames(), ElementsAre("A", "Итоги (2024-25) -"));

    // The lookup compares the name as it was given and does not clean it first. Whoever wants the
    // sheet again has to ask for the cleaned name, as the second call does.
    OpenSheet(book, raw, false, sheet);
    EXPECT_TRUE(sheet.Empty());
    OpenSheet(book, "Итоги (2024-25) -", false, sheet);
    EXPECT_FALSE(sheet.Empty());
}

// AddSheet first adds the sheet and then names it. Here the name clashes with A, because sheet
// names are unique regardless of case, so the second step fails. The added sheet is not taken
// back: it stays under its default name while the caller gets an empty result and one report.
TEST_F(ExcelWrapperTest, AddedSheetStaysWhenNamingItFails) {
    auto book = OpenFile({WithCells("A", {{{1, 1}, "x"}})});
    AutoRef<IWorksheet> sheet;
    AddSheet(book, "a", sheet); // the name of the existing sheet in another case
    EXPECT_TRUE(sheet.Empty());
    EXPECT_THAT(ReportTexts(), ElementsAre(texts::kExcelAddSheetError));
    EXPECT_THAT(SheetNames(), ElementsAre("A", "Лист1"));
}

// ---------------------------------------------------------------- exact member calls

struct SequenceCase {
    const char* name;
    std::vector<Sheet> file;
    // Gets the open book and its first sheet; the sheet is an empty reference when the file has
    // none.
    std::function<void(const AutoRef<IWorkbook>&, const AutoRef<IWorksheet>& first)> run;
    // The complete log expected from run, in order. An extra read counts as a difference just as a
    // missing write does, so a change in how often a count is asked for has to be reflected here.
    std::vector<std::string> log;
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class CallSequenceTest : public RecordingFixture,
                         public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(CallSequenceTest, MembersAreCalledInOrderWithTheirArguments) {
    const auto& c = GetParam();
    auto book = OpenFile(c.file);
    ASSERT_FALSE(book.Empty());
    // A book without sheets has no sheet 1 to ask for, so that case passes an empty reference.
    AutoRef<IWorksheet> first = c.file.empty() ? AutoRef<IWorksheet>() : book->Sheets(1);
    // Drops the calls made by connecting, opening the file and fetching the first sheet, so the
    // log starts with the first call of the operation.
    server.ClearLog();
    c.run(book, first);
    EXPECT_EQ(server.Log(), c.log);
    EXPECT_THAT(reports, IsEmpty());
}

// The number format comes before the value, and the order matters: Excel converts a text such as a
// date while it is being entered, and a text format set afterwards would not bring the original
// back. Font, borders and alignment follow, and the four font styles are written even when off,
// which clears what the cell had before.
const std::vector<std::string> kHeaderCellC1 = {
    "Sheet[Лист1].Cells(1,3)",
    "Range[C1].NumberFormat=\"@\"",
    "Range[C1].Value=\"№ тиража\"",
    "Range[C1].Font.Size=8",
    "Range[C1].Font.Bold=False",
    "Range[C1].Font.Italic=False",
    "Range[C1].Font.Underline=False",
    "Range[C1].Font.Strikethrough=False",
    "Range[C1].Borders.LineStyle=9",
    "Range[C1].Borders.Weight=3",
    "Range[C1].Borders.ColorIndex=-4105",
    "Range[C1].HorizontalAlignment=-4108",
    "Range[C1].VerticalAlignment=-4108",
    "Range[C1].WrapText=True",
};

// The format argument must already carry its quotation marks, and the width must be spelled as the
// log prints it. Column 4 is addressed as D:D.
std::vector<std::string> ColumnFormatLog(const std::string& width, const std::string& format) {
    return {"Sheet[Лист1].Columns(4)",
            "Range[D:D].ColumnWidth=" + width,
            "Range[D:D].Font.Size=10",
            "Range[D:D].HorizontalAlignment=-4108",
            "Range[D:D].VerticalAlignment=-4108",
            "Range[D:D].NumberFormat=" + format};
}

// The width is capped at 255, the widest column Excel accepts. From that value on an integer is
// passed: 300 and 255 both log as 255, while 254.99 stays as it is and 7 logs as 7.0. The missing
// decimal therefore shows that the limit was applied.
SequenceCase FormatColumnCase(const char* name, double width, const char* format,
                              const std::string& loggedWidth) {
    // The lambda is stored in the case and runs long after this function has returned, so it must
    // copy the width and the format pointer; captured references would dangle. The pointer itself
    // stays valid because the callers pass literals.
    return {name,
            {Untouched("Лист1")},
            [=](auto&, const AutoRef<IWorksheet>& sheet) {
                FormatColumn(sheet->Columns(4), kXlCenter, kXlCenter, width, 10, format);
            },
            ColumnFormatLog(loggedWidth, std::string("\"") + format + "\"")};
}

// The first count decides whether the book has sheets at all, and the second bounds the search for
// a reusable one. A and B each pass on type and visibility and are refused at HasValues, so
// HasObjects is not asked. The third count finds the last sheet, the new one is added after it,
// and naming comes last.
const std::vector<std::string> kAddSheetIntoFullBook = {
    "Sheets.Count",
    "Sheets.Count",
    "Workbook.Sheets(1)",
    "Sheet[A].Type",
    "Sheet[A].Visible",
    "Sheet[A].HasValues",
    "Workbook.Sheets(2)",
    "Sheet[B].Type",
    "Sheet[B].Visible",
    "Sheet[B].HasValues",
    "Sheets.Count",
    "Workbook.Sheets(2)",
    "Sheets.Add(After=Sheet[B])",
    "Sheet[Лист1].Name=\"Итоги\"",
};

INSTANTIATE_TEST_SUITE_P(
    ExcelWrapper, CallSequenceTest,
    ::testing::Values(
        SequenceCase{"WriteCellHeader",
                     {Untouched("Лист1")},
                     [](auto&, const AutoRef<IWorksheet>& sheet) {
                         // The border weight of 3 leads to three border calls, and the centring
                         // constant is logged as -4108 for both directions.
                         WriteCell(sheet->Cells(1, 3), "№ тиража", 8, 0, kBorderWeightHeader,
                                   kXlCenter, kXlCenter, true, "@");
                     },
                     kHeaderCellC1},
        SequenceCase{"WriteCellWithoutFormatOrBorders",
                     {Untouched("Лист1")},
                     [](auto&, const AutoRef<IWorksheet>& sheet) {
                         // A border weight of 0 skips all three border members instead of writing
                         // a zero, so existing borders stay. The two style flags combine by
                         // bitwise or, and each font member is derived from its own bit: bold and
                         // strikethrough are on, italic and underline off.
                         WriteCell(sheet->Cells(2, 1), "Итого", 12, fsBold | fsStrikeOut, 0, 1,
                                   -4160, false, "");
                     },
                     {"Sheet[Лист1].Cells(2,1)", "Range[A2].Value=\"Итого\"",
                      "Range[A2].Font.Size=12", "Range[A2].Font.Bold=True",
                      "Range[A2].Font.Italic=False", "Range[A2].Font.Underline=False",
                      "Range[A2].Font.Strikethrough=True", "Range[A2].HorizontalAlignment=1",
                      "Range[A2].VerticalAlignment=-4160", "Range[A2].WrapText=False"}},
        SequenceCase{
            "WriteCellItalicUnderline",
            {Untouched("Лист1")},
            [](auto&, const AutoRef<IWorksheet>& sheet) {
                // The remaining two style bits, so that together with the case before each flag
                // has been seen both on and off. The lightest weight, 1, still counts as a request
                // for borders.
                WriteCell(sheet->Cells(1, 1), "", 9, fsItalic | fsUnderline, 1, 1, 1, true, "0.00");
            },
            {"Sheet[Лист1].Cells(1,1)", "Range[A1].NumberFormat=\"0.00\"", "Range[A1].Value=\"\"",
             "Range[A1].Font.Size=9", "Range[A1].Font.Bold=False", "Range[A1].Font.Italic=True",
             "Range[A1].Font.Underline=True", "Range[A1].Font.Strikethrough=False",
             "Range[A1].Borders.LineStyle=9", "Range[A1].Borders.Weight=1",
             "Range[A1].Borders.ColorIndex=-4105", "Range[A1].HorizontalAlignment=1",
             "Range[A1].VerticalAlignment=1", "Range[A1].WrapText=True"}},
        FormatColumnCase("FormatColumnNarrow", 2.14, "@", "2.14"),
        FormatColumnCase("FormatColumnWholeWidth", 7, "@", "7.0"),
        FormatColumnCase("FormatColumnJustBelowLimit", 254.99, "@", "254.99"),
        FormatColumnCase("FormatColumnAtLimit", 255, "@", "255"),
        FormatColumnCase("FormatColumnTooWide", 300, "@", "255"),
        FormatColumnCase("FormatColumnEmptyFormatIsStillSet", 5, "", "5.0"),
        SequenceCase{"SetRangeBorders",
                     {Untouched("Лист1")},
                     [](auto&, const AutoRef<IWorksheet>& sheet) {
                         // Only the borders are touched here: the line style goes first, then the
                         // weight and the colour, the same three calls in the same order as
                         // WriteCell makes.
                         SetRangeBorders(sheet->Cells(3, 2), kBorderWeightData);
                     },
                     {"Sheet[Лист1].Cells(3,2)", "Range[B3].Borders.LineStyle=9",
                      "Range[B3].Borders.Weight=2", "Range[B3].Borders.ColorIndex=-4105"}},
        SequenceCase{
            "WriteRangeRowWithBorders",
            {Untouched("Лист1")},
            [](auto&, const AutoRef<IWorksheet>& sheet) {
                // The arguments are first row, last row, first column and last column: 2, 2, 3, 6
                // is C2:F2, four columns for four values. The values go over in one assignment,
                // not cell by cell. The range is then looked up a second time for the borders,
                // which is why the two Cells calls and the Range call appear twice.
                WriteRange(sheet, 2, 2, 3, 6, VariantArray::Row({7300, "01.02.2024", "", 2.5}),
                           kBorderWeightData);
            },
            {"Sheet[Лист1].Cells(2,3)", "Sheet[Лист1].Cells(2,6)", "Sheet[Лист1].Range(C2,F2)",
             "Range[C2:F2].Value={{7300,\"01.02.2024\",\"\",2.5}}", "Sheet[Лист1].Cells(2,3)",
             "Sheet[Лист1].Cells(2,6)", "Sheet[Лист1].Range(C2,F2)",
             "Range[C2:F2].Borders.LineStyle=9", "Range[C2:F2].Borders.Weight=2",
             "Range[C2:F2].Borders.ColorIndex=-4105"}},
        SequenceCase{"WriteRangeBlockWithoutBorders",
                     {Untouched("Лист1")},
                     [](auto&, const AutoRef<IWorksheet>& sheet) {
                         // The array counts from 0 and the sheet from 1, so element (0, 0) lands
                         // in A4 and (1, 1) in B5. A default Variant is sent as Empty, which is
                         // not the same as an empty text. With weight 0 the range is looked up
                         // only once.
                         VariantArray block(2, 2);
                         block(0, 0) = 1;
                         block(0, 1) = true;
                         block(1, 0) = Variant();
                         block(1, 1) = "x";
                         WriteRange(sheet, 4, 5, 1, 2, block, 0);
                     },
                     {"Sheet[Лист1].Cells(4,1)", "Sheet[Лист1].Cells(5,2)",
                      "Sheet[Лист1].Range(A4,B5)", "Range[A4:B5].Value={{1,True},{Empty,\"x\"}}"}},
        SequenceCase{
            "AddSheetAfterTheLastFullSheet",
            {WithCells("A", {{{1, 1}, "x"}}), WithCells("B", {{{1, 1}, "x"}, {{2, 3}, "y"}})},
            [](const AutoRef<IWorkbook>& book, auto&) {
                // Neither sheet is free, so this runs the whole search before adding.
                AutoRef<IWorksheet> sheet;
                AddSheet(book, "Итоги", sheet);
            },
            kAddSheetIntoFullBook},
        SequenceCase{"AddSheetIntoBookWithoutSheets",
                     {},
                     [](const AutoRef<IWorkbook>& book, auto&) {
                         // With no last sheet to go after, Sheets.Add is called without the After
                         // argument. The first count already shows this, so no sheet is looked up.
                         AutoRef<IWorksheet> sheet;
                         AddSheet(book, "", sheet);
                     },
                     {"Sheets.Count", "Sheets.Add()"}},
        SequenceCase{"OpenSheetCreatesByReusingUntouchedSheet",
                     {Untouched("Лист1")},
                     [](const AutoRef<IWorkbook>& book, auto&) {
                         // The first three log entries are the lookup by name, the rest is
                         // AddSheet. The sheet passes type, visibility, values and, this time,
                         // objects as well, so it is renamed and Sheets.Add is not called. The
                         // colon is dropped from the name, which turns a:b into ab.
                         AutoRef<IWorksheet> sheet;
                         OpenSheet(book, "a:b", true, sheet);
                     },
                     {"Sheets.Count", "Workbook.Sheets(1)", "Sheet[Лист1].Name", "Sheets.Count",
                      "Sheets.Count", "Workbook.Sheets(1)", "Sheet[Лист1].Type",
                      "Sheet[Лист1].Visible", "Sheet[Лист1].HasValues", "Sheet[Лист1].HasObjects",
                      "Sheet[Лист1].Name=\"ab\""}},
        SequenceCase{"OpenSheetStopsAtTheFirstMatch",
                     {Untouched("x"), Untouched("Data"), Untouched("DATA")},
                     [](const AutoRef<IWorkbook>& book, auto&) {
                         // Two sheets would match without regard to case, and the first in book
                         // order wins. The third sheet is not even fetched, and the count is read
                         // once, before the loop.
                         AutoRef<IWorksheet> sheet;
                         OpenSheet(book, "data", false, sheet);
                     },
                     {"Sheets.Count", "Workbook.Sheets(1)", "Sheet[x].Name", "Workbook.Sheets(2)",
                      "Sheet[Data].Name"}}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace belvora
