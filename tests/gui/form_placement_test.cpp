// The main window's place and its task list's column widths kept across restarts in the
// window-state file of a temporary program folder.
#include "app/frm_belvora.h"
#include "loaders/registry.h"
#include "loaders/task_settings.h"
#include "support/form_storage.h"
#include "support/gui/form_placement.h"
#include "support/ini_file.h"
#include "support/program_folder.h"
#include "support/ui_helpers.h"
#include "window_fixture.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace belvora {
namespace {

std::vector<int> ColumnWidths(const TMainTemplate& window) {
    std::vector<int> widths;
    for (int column = 0; column < window.lvLoaders->columnCount(); ++column)
        widths.push_back(window.lvLoaders->header()->sectionSize(column));
    return widths;
}

std::string ScreenSuffix(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

class FormPlacementTest : public testing::WindowTest {
protected:
    // Where the window stands when the file has nothing for it.
    QRect DesignedGeometry() {
        std::filesystem::remove(FormStorageFileName());
        auto window = OpenWindow();
        const QRect geometry = window->normalGeometry();
        window.reset();
        std::filesystem::remove(FormStorageFileName());
        return geometry;
    }
};

TEST_F(FormPlacementTest, PlaceAndColumnWidthsSurviveARestart) {
    const QRect moved(123, 87, 640, 400);
    std::vector<int> widths;
    {
        auto window = OpenWindow();
        window->setGeometry(moved);
        window->lvLoaders->header()->resizeSection(1, 260);
        window->lvLoaders->header()->resizeSection(5, 95);
        ASSERT_EQ(window->normalGeometry(), moved);
        widths = ColumnWidths(*window);
    }

    // Filed under the complete window class, with the keys of this screen.
    const IniFile file = IniFile::Load(FormStorageFileName());
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const std::string suffix = ScreenSuffix(screen.width(), screen.height());
    EXPECT_EQ(file.SectionNames(), std::vector<std::string>{"TfrmBelvora"});
    EXPECT_EQ(file.ReadString("TfrmBelvora", "NormPos", ""), "123,87,763,487");
    EXPECT_EQ(file.ReadString("TfrmBelvora", "NormPos_" + suffix, ""), "123,87,763,487");
    EXPECT_EQ(file.ReadInteger("TfrmBelvora", "ShowCmd", -1), kShowCmdNormal);
    EXPECT_EQ(file.ReadString("TfrmBelvora", "lvLoaders.GridLines", ""), "1");
    EXPECT_EQ(file.ReadString("TfrmBelvora", "lvLoaders.MultiSelect", ""), "0");
    EXPECT_EQ(file.ReadInteger("TfrmBelvora", "lvLoaders.Column1", 0), 260);
    EXPECT_EQ(file.ReadInteger("TfrmBelvora", "lvLoaders.Column5", 0), 95);

    auto window = OpenWindow();
    EXPECT_EQ(window->normalGeometry(), moved);
    EXPECT_EQ(ColumnWidths(*window), widths);
    EXPECT_EQ(window->lvLoaders->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(FormPlacementTest, StoredPlaceIsChosenByScreenSizeAndDensity) {
    const QRect designed = DesignedGeometry();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const std::string here = ScreenSuffix(screen->size().width(), screen->size().height());
    const std::string elsewhere = ScreenSuffix(screen->size().width() + 640, 1080);
    const std::string ppi = std::to_string(qRound(screen->logicalDotsPerInch()));
    const std::string otherPpi = std::to_string(qRound(screen->logicalDotsPerInch()) + 24);

    const struct {
        const char* name;
        std::string section;
        std::optional<QRect> expected; // nothing: the designed place
    } cases[] = {
        {"saved on another screen only: the plain keys",
         "PixelsPerInch=" + ppi + "\nNormPos=40,30,540,330\nNormPos_" + elsewhere +
             "=300,200,1300,900\n",
         QRect(40, 30, 500, 300)},
        {"saved on this screen too: its own keys",
         "PixelsPerInch=" + ppi + "\nNormPos=40,30,540,330\nNormPos_" + elsewhere +
             "=300,200,1300,900\nNormPos_" + here + "=60,70,460,370\n",
         QRect(60, 70, 400, 300)},
        {"two words: right and bottom stay", "NormPos=15,25\n",
         QRect(15, 25, designed.right() + 1 - 15, designed.bottom() + 1 - 25)},
        {"another density", "PixelsPerInch=" + otherPpi + "\nNormPos=40,30,540,330\n",
         std::nullopt},
        {"inverted rectangle", "NormPos=540,30,40,330\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniFile::Parse("[TfrmBelvora]\n" + c.section).Save(FormStorageFileName());
        auto window = OpenWindow();
        EXPECT_EQ(window->normalGeometry(), c.expected.value_or(designed));
    }
}

TEST_F(FormPlacementTest, UnwritableFolderIsReportedWhenTheWindowCloses) {
    auto window = OpenWindow();
    // A folder path through a plain file cannot be written to, whoever runs the test.
    const std::filesystem::path notAFolder = dir / "not-a-folder";
    IniFile{}.Save(notAFolder);
    processSettings.ProgramFolder(notAFolder);
    window.reset();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("belvora-loader.frm"), std::string::npos)
        << host.boxes[0].text;
}

} // namespace
} // namespace belvora
