// What the window tests share: the answering host, a temporary program folder with its task
// file, the main window opened as the program opens it, and the clean-up of process state.
#pragma once

#include "answering_host.h"
#include "app/frm_belvora.h"
#include "loaders/registry.h"
#include "settings_override.h"
#include "support/ui_helpers.h"
#include "temp_dir.h"

#include <QComboBox>
#include <QString>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace belvora::testing {

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

inline std::vector<std::string> Items(const QComboBox& box) {
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i)
        items.push_back(box.itemText(i).toStdString());
    return items;
}

// One task's section of the task file, with the default layout.
inline std::string TaskSection(const std::string& id, bool active, const std::string& file,
                               const std::string& sheet) {
    return "[" + id + "]\nactive=" + (active ? "1" : "0") + "\nfile=" + file + "\nsheet=" + sheet +
           "\ntype=0\nfirst_column=1\nsorted=0\nsumma=0\n";
}

// Leaves no busy level and no registered game behind for the next test.
class GuiTest : public ::testing::Test {
protected:
    void TearDown() override {
        while (!IsNotBusy())
            EndWait();
        ClearLoaders();
    }

    AnsweringHost host;
    TempDir dir;
};

// The main window over a task file in a temporary program folder, which also keeps the
// window's placement.
class WindowTest : public GuiTest {
protected:
    void SetUp() override {
        processSettings.TaskFile(settings);
        processSettings.ProgramFolder(dir.path());
    }

    // Opens the window as the program does and lets its start-up run from the event loop;
    // `prepare` sees the window before it is shown.
    template <class Window = TfrmBelvora>
    std::unique_ptr<Window> OpenWindow(const std::function<void(Window&)>& prepare = {}) {
        auto window = std::make_unique<Window>();
        if (prepare)
            prepare(*window);
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->InitTimer->isActive(); }));
        return window;
    }

    SettingsOverride processSettings;
    std::filesystem::path settings = dir / "belvora-loader.ini";
};

} // namespace belvora::testing
