// The self-update's windows on the offscreen platform, and the main window's start-up step:
// the tasks load at once and the update check runs beside them; an installed update restarts
// the program; no server, no sign.
#include "app/frm_belvora.h"
#include "archive_replica.h"
#include "dialog_driver.h"
#include "layout_checks.h"
#include "loaders/registry.h"
#include "scraping/http_fetch.h"
#include "selfupdate/gui/update_forms.h"
#include "selfupdate/self_update.h"
#include "selfupdate/version_record.h"
#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/program_folder.h"
#include "support/ui_helpers.h"
#include "temp_dir.h"
#include "update_set.h"
#include "update_set_builder.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace belvora {
namespace {

namespace fs = std::filesystem;

// Installs the real update windows for one test.
class UpdateWindowsScope {
public:
    // Members are built before the constructor's body runs, so the host pointer is to a finished
    // object. From here on ShowProgress, CloseProgress and ShowUpdateInformer work through these
    // windows.
    UpdateWindowsScope() { SetUpdateWindowsHost(&windows); }
    ~UpdateWindowsScope() {
        // The progress window has to go while the host is still set. The null afterwards keeps the
        // program from holding a pointer to a member that is about to die.
        CloseProgress();
        SetUpdateWindowsHost(nullptr);
    }
    QtUpdateWindows windows;
};

TEST(ProgressWindowForm, SizeTextAndBarFollowTheCore) {
    UpdateWindowsScope scope;
    // The stop button adds 31 pixels to the height and leaves the width at 416.
    const struct {
        bool withStop;
        int height;
    } cases[] = {{false, 74}, {true, 105}};
    for (const auto& c : cases) {
        ShowProgress("Поиск доступных обновлений...", 5, c.withStop);
        TFormProgress* form = scope.windows.Progress();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->size(), QSize(416, c.height));
        EXPECT_EQ(form->BtnStop->isVisible(), c.withStop);
        EXPECT_TRUE(form->BtnStop->isEnabled());
        EXPECT_EQ(form->Text->text(), "Поиск доступных обновлений...");
        EXPECT_EQ(form->Gauge->maximum(), 5);
        EXPECT_EQ(form->Gauge->value(), 0);
        // Six steps on a gauge of five: steps 1 to 5 show as they come, and the sixth leaves the
        // value at 5.
        for (int i = 1; i <= 6; ++i) {
            ProgressStep(1);
            EXPECT_EQ(form->Gauge->value(), std::min(i, 5));
        }
        // A second window is refused with an Error while the first is open. The checks after the
        // catch show that the refused call changed nothing: the form is the same one and its
        // maximum is still 5, not 3.
        try {
            ShowProgress("второе", 3, false);
            ADD_FAILURE() << "a second progress window";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Окно индикатора уже создано!");
        }
        EXPECT_EQ(scope.windows.Progress(), form);
        EXPECT_EQ(form->Gauge->maximum(), 5);
        if (c.withStop) {
            // One click disables the button, so the same window cannot be asked to stop twice.
            QTest::mouseClick(form->BtnStop, Qt::LeftButton);
            EXPECT_FALSE(form->BtnStop->isEnabled());
        }
        // Progress() must be null again before the next row, or that row's ShowProgress would
        // throw as the second one above did.
        CloseProgress();
        EXPECT_EQ(scope.windows.Progress(), nullptr);
    }
}

// The id and the description differ on purpose: the informer's new version field is expected to
// hold "Версия 7", so a form that showed VerId instead would fail.
TqSU_VerData Offer() {
    TqSU_VerData offered;
    offered.VerId = "1.0.4.7";
    offered.Description = "Версия 7";
    return offered;
}

TEST(UpdateInformerForm, ShowsTheOfferAndAnswersByItsButtons) {
    TfrmUpdateInformer form;
    EXPECT_EQ(form.windowTitle(), "Найдена новая версия программы");
    EXPECT_EQ(form.size(), QSize(461, 360));
    EXPECT_EQ(form.OkBtn->text(), "Установить");
    EXPECT_EQ(form.OkBtn->toolTip(), "Установить это обновление");
    EXPECT_EQ(form.CancelBtn->text(), "Отмена");
    EXPECT_EQ(form.CancelBtn->toolTip(), "Отказаться от обновления");
    EXPECT_EQ(form.lblVersionCur->text(), "Текущая версия программы:");
    EXPECT_EQ(form.lblVersionNew->text(), "Новая версия программы:");
    EXPECT_EQ(form.lblVersionDsc->text(), "Описание версии:");
    form.show();
    testing::ExpectLaidOutInOrder(form, {form.lblVersionCur, form.edVersionCur, form.lblVersionNew,
                                         form.edVersionNew, form.lblVersionDsc, form.edVersionDsc,
                                         form.OkBtn, form.CancelBtn});
    // The version fields at the designed width, along the right edge.
    EXPECT_EQ(form.edVersionCur->width(), 165);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1. With a 12 pixel
    // margin in a window 461 wide it is 448, so a field of 165 starts at 284.
    EXPECT_EQ(testing::RectIn(form, *form.edVersionCur).right(), form.width() - 12 - 1);
    form.hide();
    // Only the Tab bit of the policy is tested: Tab must pass over the three fields, while focus
    // by mouse is left open. The casts give the list one element type.
    for (QWidget* edit :
         {static_cast<QWidget*>(form.edVersionCur), static_cast<QWidget*>(form.edVersionNew),
          static_cast<QWidget*>(form.edVersionDsc)})
        EXPECT_EQ(edit->focusPolicy() & Qt::TabFocus, 0) << edit->objectName().toStdString();

    // The form above was checked on its own; the rows below go through ShowUpdateInformer, which
    // needs the host.
    UpdateWindowsScope scope;
    const struct {
        const char* name;
        std::function<void(QDialog&)> steps;
        bool accepted;
    } cases[] = {
        {"Enter", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, true},
        {"Install",
         [](QDialog& d) {
             QTest::mouseClick(static_cast<TfrmUpdateInformer&>(d).OkBtn, Qt::LeftButton);
         },
         true},
        {"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"Cancel",
         [](QDialog& d) {
             QTest::mouseClick(static_cast<TfrmUpdateInformer&>(d).CancelBtn, Qt::LeftButton);
         },
         false},
        {"Close", [](QDialog& d) { d.close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The driver is armed before ShowUpdateInformer because that call returns only when its
        // dialog has been answered.
        testing::DialogDriver driver;
        std::vector<std::string> seen;
        driver.OnNextDialog([&](QDialog& dialog) {
            auto& informer = static_cast<TfrmUpdateInformer&>(dialog);
            // The fields are read before the row's steps, since those steps end the dialog. They
            // are copied as strings, so they can be compared after the form is gone.
            seen = {informer.edVersionCur->text().toStdString(),
                    informer.edVersionNew->text().toStdString(),
                    informer.edVersionDsc->toPlainText().toStdString()};
            c.steps(dialog);
        });
        // The result tells acceptance from refusal, and the two description lines must arrive
        // joined by a line break.
        EXPECT_EQ(ShowUpdateInformer("1.0.4.6", Offer(), {"строка 1", "строка 2"}), c.accepted);
        EXPECT_EQ(seen, (std::vector<std::string>{"1.0.4.6", "Версия 7", "строка 1\nстрока 2"}));
    }
}

// How far the field's text runs with the caret at its end, from where it starts with the
// caret at its start: the whole width of the text unless the field had to scroll.
int ShownTextWidth(QLineEdit& edit) {
    // QLineEdit settles its scroll offset while painting, so each caret move is followed by an
    // immediate repaint before the caret's place is read. A text 300 pixels wide in a field with
    // room for 150 gives about 150 here, because the field scrolls to keep the caret in sight.
    edit.home(false);
    edit.repaint();
    const int start = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    edit.end(false);
    edit.repaint();
    const int end = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    // Leaves the caret at the start, with the beginning of the text in view again.
    edit.home(false);
    edit.repaint();
    return end - start;
}

// The offered version's name is shown whole from its start, at the default font and at one and
// a half times its size; a short one keeps the window as designed.
TEST(UpdateInformerForm, ShowsEachVersionWhole) {
    // The application font is shared by the whole process, so it is kept here and put back after
    // the last row.
    const QFont defaultFont = QApplication::font();
    const std::string longName = "Загрузчик тиражей \"Белвора\" 1.0.0.5";
    // Only the row with designedSize set pins the window to 461x360. The others may grow it and
    // are checked for fit alone.
    const struct {
        std::string offered;
        double scale;
        bool designedSize;
    } cases[] = {
        {"Версия 7", 1.0, true},
        {longName, 1.0, false},
        {longName, 1.5, false},
        {longName + ", исправления загрузки и окна статистики 2026", 1.0, false},
    };
    UpdateWindowsScope scope;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered + " x" + std::to_string(c.scale));
        QFont font = defaultFont;
        font.setPointSizeF(defaultFont.pointSizeF() * c.scale);
        // The font is set before the informer is shown, so that its fields and its layout are
        // measured with the scaled font.
        QApplication::setFont(font);
        testing::DialogDriver driver;
        bool seen = false;
        driver.OnNextDialog([&](QDialog& dialog) {
            auto& informer = static_cast<TfrmUpdateInformer&>(dialog);
            // Without this flag a row in which no dialog came up would pass, since the other
            // checks are all inside this handler.
            seen = true;
            for (QLineEdit* edit : {informer.edVersionCur, informer.edVersionNew}) {
                // This has to come before ShownTextWidth, which moves the caret itself.
                EXPECT_EQ(edit->cursorPosition(), 0);
                // The one pixel allowed is for rounding between the caret's position and the
                // font's measure.
                EXPECT_GE(ShownTextWidth(*edit),
                          edit->fontMetrics().horizontalAdvance(edit->text()) - 1)
                    << edit->text().toStdString();
                EXPECT_LE(testing::RectIn(informer, *edit).right(), informer.width() - 12);
            }
            // Both labels are held against the left edge of the new version field, so neither may
            // run into the column of fields, whatever the font.
            for (QLabel* label : {informer.lblVersionCur, informer.lblVersionNew})
                EXPECT_LT(testing::RectIn(informer, *label).x() + label->sizeHint().width(),
                          testing::RectIn(informer, *informer.edVersionNew).x());
            // The description spans the window less 12 pixels on either side.
            EXPECT_EQ(informer.edVersionDsc->width(), informer.width() - 24);
            // The mapped point is one past the button's last pixel, so a button that ends exactly
            // at the window's edge still passes.
            EXPECT_LE(informer.OkBtn->mapTo(&informer, QPoint(informer.OkBtn->width(), 0)).x(),
                      informer.width());
            if (c.designedSize) {
                EXPECT_EQ(informer.size(), QSize(461, 360));
                EXPECT_EQ(informer.edVersionNew->width(), 165);
            }
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        TqSU_VerData offered;
        offered.VerId = "1.0.0.5";
        offered.Description = c.offered;
        ShowUpdateInformer("1.0.0.4", offered, {"строка"});
        EXPECT_TRUE(seen);
    }
    QApplication::setFont(defaultFont);
}

// The main window with its update source and restart in the test's hands.
class UpdatingWindow : public TfrmBelvora {
public:
    std::string source;
    int restarts = 0;
    std::string UpdateSource() const override { return source; }
    // Counts the request instead of carrying it out, so the test process lives on and can check
    // how often a restart was asked for.
    void Restart() override { ++restarts; }
};

// Gives each test an https server with a signed update set, and a task file with one active task.
// The update names the test program's own file, and the copy of that name in dir shows by its
// content whether the update was installed.
class StartUpdateTest : public testing::WindowTest {
protected:
    StartUpdateTest() : server_(replica::ReplicaOptions{.https = true}) {}

    void SetUp() override {
        WindowTest::SetUp();
        server_.Start();
        server_.ServeUpdateSet(set_.path());
        HttpSettings http = GetHttpSettings();
        http.caFile = server_.CaFile();
        processSettings.Http(http);
        SetUpdatePublicKeys(key_.PublicKeyBase64());
        WriteFileAtomically(settings,
                            "[BELVORA_20x80]\nactive=1\nfile=/data/keno.xlsx\nsheet=Кено\n");
        // The update is for the running program's file, here the test program.
        section_ = ProgramFilePath().filename().string();
        WriteFileAtomically(dir / section_, "old program");
        // The package is written before the manifest is put together, because the manifest holds
        // the package's SHA256.
        testing::WriteSelfExtractingPackage(set_ / "p.upd", {{section_, "new program"}});
        const std::string current = GetProgramVersion();
        manifest_ =
            testing::ManifestText({{section_,
                                    {{"VerId", current.substr(0, current.rfind('.') + 1) +
                                                   std::to_string(VersionBuild(current) + 1)},
                                     {"Description", "Новая сборка"},
                                     {"DownloadUrl", server_.BaseUrl() + "/files/au_loaders/p.upd"},
                                     {"OriginalFileName", "setup.run"},
                                     {"SHA256", testing::Sha256Of(set_ / "p.upd")}}}});
        WriteFileAtomically(set_ / "MirellLoaders_AU.cfg", manifest_);
        // The signature covers the exact bytes just written. The same string is kept in manifest_
        // so that a slowed reply still matches it.
        WriteFileAtomically(set_ / "MirellLoaders_AU.cfg.sig", key_.Sign(manifest_));
    }
    void TearDown() override {
        // The key is set for the whole process, so it is cleared for the tests that follow.
        SetUpdatePublicKeys("");
        WindowTest::TearDown();
    }

    // The manifest comes one byte every trickleMs milliseconds, as from a slow server.
    void TrickleManifest(int trickleMs) {
        // Only the pace changes. A manifest of 300 bytes at 8 ms a byte would take about 2.4
        // seconds.
        replica::RawResponse slow;
        slow.body = manifest_;
        slow.trickleMs = trickleMs;
        server_.AddRoute(kUpdateManifestPath, slow);
    }
    // The check's time cap, as the installation settings give it.
    void SetCheckTimeout(std::int64_t seconds) {
        InstallationSettings installation;
        // The settings are handed over whole, so the key goes along with the cap; otherwise it
        // would be passed on empty.
        installation.UpdatePublicKey = key_.PublicKeyBase64();
        installation.UpdateCheckTimeout = seconds;
        SetUpdateSettings(installation);
    }

    // This name hides the base class's template, which is why calls to that one are written with
    // WindowTest:: in front.
    std::unique_ptr<UpdatingWindow> OpenWindow(const std::string& source) {
        return WindowTest::OpenWindow<UpdatingWindow>(
            [&](UpdatingWindow& window) { window.source = source; });
    }

    replica::ArchiveReplica server_;
    testing::TempDir set_;
    testing::UpdateKeyPair key_;
    // Members are destroyed in reverse order, so the update windows go before the key, the set's
    // folder and the server.
    UpdateWindowsScope windows_;
    std::string section_;
    std::string manifest_;
};

// Ticks on the window's thread from before the window opens: how long the thread went without
// answering its event loop, and when the task list was first filled.
class EventLoopProbe {
public:
    explicit EventLoopProbe(const std::function<bool()>& tasksShown) {
        clock_.start();
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this, tasksShown] {
            // A blocked thread cannot run the timer, so the time since the last tick shows the
            // block: ticks normally come about 20 ms apart, and a thread held for 300 ms gives a
            // gap of at least that much. The first gap counts from the start of the clock.
            const qint64 now = clock_.elapsed();
            longestGapMs = std::max(longestGapMs, now - lastTickMs_);
            lastTickMs_ = now;
            // Only the first sighting is kept, and -1 means the tasks were never seen. The time is
            // late by up to one tick or one gap.
            if (tasksShownAtMs < 0 && tasksShown())
                tasksShownAtMs = now;
        });
        timer_.start();
    }
    qint64 ElapsedMs() const { return clock_.elapsed(); }

    qint64 longestGapMs = 0;
    qint64 tasksShownAtMs = -1;

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 lastTickMs_ = 0;
};

// A slow update server holds up nothing: the tasks are on the screen and the window answers
// its events while the manifest still trickles in; the offer comes afterwards, and the
// installed update restarts the program.
TEST_F(StartUpdateTest, TasksLoadWhileTheCheckRunsAndTheOfferFollows) {
    TrickleManifest(8);
    testing::DialogDriver driver;
    int tasksWhenOffered = -1;
    // Null until the window is being prepared. The probe already ticks by then, so its condition
    // tests the pointer first.
    UpdatingWindow* opened = nullptr;
    driver.OnNextDialog([&](QDialog& dialog) {
        tasksWhenOffered = opened->lvLoaders->topLevelItemCount();
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    EventLoopProbe probe(
        [&] { return opened != nullptr && opened->lvLoaders->topLevelItemCount() == 1; });
    auto window = WindowTest::OpenWindow<UpdatingWindow>([&](UpdatingWindow& prepared) {
        prepared.source = server_.BaseUrl() + kUpdateManifestPath;
        opened = &prepared;
    });
    // The wait runs the event loop, and the probe's ticks, the offer and the restart request are
    // all handled inside it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->restarts > 0; }, 30000));
    const qint64 checkEndedMs = probe.ElapsedMs();
    // The manifest alone takes over two seconds to arrive.
    EXPECT_GT(checkEndedMs, 2000);
    ASSERT_GE(probe.tasksShownAtMs, 0);
    // The tasks are due before 1.5 seconds and the check ends after 2, so the list cannot have
    // waited for the manifest.
    EXPECT_LT(probe.tasksShownAtMs, 1500);
    EXPECT_LT(probe.longestGapMs, 1000);
    EXPECT_EQ(driver.dialogsSeen, 1);
    EXPECT_EQ(tasksWhenOffered, 1);
    EXPECT_EQ(window->restarts, 1);
    EXPECT_EQ(window->lvLoaders->topLevelItemCount(), 1);
    EXPECT_EQ(ReadWholeFile(dir / section_), "new program");
    EXPECT_FALSE(fs::exists(dir / "SelfUpdates.inf"));
    EXPECT_FALSE(fs::exists(dir / "SelfUpdate"));
    // Asserted, not just expected, because the next line reads the first box.
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Установка обновления \"Новая сборка\" успешно выполнена.\r\r"
                                  "Для завершения установки необходимо перезапустить программу!");
    EXPECT_TRUE(IsNotBusy());
}

// The whole check has its cap (UpdateCheckTimeout), however slowly the server answers; the
// window's commands are free again once it ends.
TEST_F(StartUpdateTest, TheStartUpCheckEndsAtItsCap) {
    SetCheckTimeout(2);
    // A manifest that needs over 2 seconds at 8 ms a byte needs over 25 at 100 ms. The check can
    // therefore end within the limits below only by its cap.
    TrickleManifest(100);
    testing::DialogDriver driver;
    // No offer is expected; the driver is here so that dialogsSeen would show one.
    driver.OnNextDialog([](QDialog&) {});
    QElapsedTimer clock;
    clock.start();
    auto window = OpenWindow(server_.BaseUrl() + kUpdateManifestPath);
    EXPECT_EQ(window->lvLoaders->topLevelItemCount(), 1);
    EXPECT_TRUE(window->UpdateCheckRunning());
    EXPECT_FALSE(window->actDownload->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->UpdateCheckRunning(); }, 15000));
    EXPECT_LT(clock.elapsed(), 10000);
    // Refreshes the commands' enabled state now, so that the next line does not depend on when the
    // window does it by itself.
    window->UpdateActions();
    EXPECT_TRUE(window->actDownload->isEnabled());
    EXPECT_EQ(driver.dialogsSeen, 0);
    EXPECT_EQ(window->restarts, 0);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(ReadWholeFile(dir / section_), "old program");
    EXPECT_TRUE(IsNotBusy());
    // The cap outlives this test, so the default is put back for the next ones.
    SetCheckTimeout(kDefaultUpdateCheckTimeout);
}

// Closing the window while the check runs stops the check: the window goes at once, by its
// close button or by its destruction, and nothing is offered or installed.
TEST_F(StartUpdateTest, ClosingTheWindowStopsTheCheck) {
    // At this pace the manifest needs over 50 seconds, so the check is still running when the
    // window goes.
    TrickleManifest(200);
    for (const bool byDestruction : {false, true}) {
        SCOPED_TRACE(byDestruction ? "destroyed" : "closed");
        testing::DialogDriver driver;
        driver.OnNextDialog([](QDialog&) {});
        auto window = OpenWindow(server_.BaseUrl() + kUpdateManifestPath);
        ASSERT_TRUE(window->UpdateCheckRunning());
        // Runs the event loop for a moment, so the check is stopped in mid-course and not before
        // it has begun.
        QTest::qWait(100);
        QElapsedTimer clock;
        clock.start();
        if (byDestruction) {
            window.reset();
        } else {
            window->close();
            // Hiding may come after close() returns, so the loop is run until the window is gone
            // from view. The destroyed case has no such wait: reset() itself must come back within
            // the time limit.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
            EXPECT_FALSE(window->UpdateCheckRunning());
            EXPECT_EQ(window->restarts, 0);
            window.reset();
        }
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_EQ(driver.dialogsSeen, 0);
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_EQ(ReadWholeFile(dir / section_), "old program");
        EXPECT_TRUE(IsNotBusy());
        // Empties the list of loaders before the next window in this process loads its tasks.
        ClearLoaders();
    }
}

TEST_F(StartUpdateTest, WithoutNetworkOrServerTheTasksLoadSilently) {
    // The address is taken while the server still runs, and nothing answers there after Stop().
    // The empty source is the other way to have no server.
    const std::string offline = server_.BaseUrl() + kUpdateManifestPath;
    server_.Stop();
    for (const std::string& source : {offline, std::string()}) {
        SCOPED_TRACE(source);
        auto window = OpenWindow(source);
        EXPECT_EQ(window->restarts, 0);
        EXPECT_EQ(window->lvLoaders->topLevelItemCount(), 1);
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_EQ(ReadWholeFile(dir / section_), "old program");
        window.reset();
        ClearLoaders();
    }
}

TEST_F(StartUpdateTest, TheWindowAsksTheInstallationsServer) {
    // The plain window is used here, as UpdatingWindow overrides the very method under test.
    TfrmBelvora window;
    // Stops the start-up timer before any event is handled, so the start-up step does not run in
    // this test.
    window.InitTimer->stop();
    // Both trailing slashes must be dropped, since the expected address has a single one before
    // "files".
    window.Installation.UpdateUrl = "https://updates.example//";
    window.Installation.UpdatePublicKey = key_.PublicKeyBase64();
    EXPECT_EQ(window.UpdateSource(),
              "https://updates.example/files/au_loaders/MirellLoaders_AU.cfg");
    // Without a key no manifest could be verified: no check is made at all.
    window.Installation.UpdatePublicKey.clear();
    EXPECT_EQ(window.UpdateSource(), "");
    // The key is put back so that the last empty answer can come only from the missing address.
    window.Installation.UpdatePublicKey = key_.PublicKeyBase64();
    window.Installation.UpdateUrl.clear();
    EXPECT_EQ(window.UpdateSource(), "");
}

} // namespace
} // namespace belvora
