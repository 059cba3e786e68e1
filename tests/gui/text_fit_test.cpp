// Every label's, button's and combo box's text in the program's windows fits the room its control
// has. The font is the tests' parameter: the default one, and one and a half times it as
// QT_FONT_DPI=144 makes it on a desktop (the offscreen platform does not read that variable, so
// the tests set the font).
#include "app/frm_about.h"
#include "app/frm_editor.h"
#include "loaders/registry.h"
#include "selfupdate/gui/update_forms.h"
#include "support/atomic_file.h"
#include "support/gui/form_msg_viewer.h"
#include "support/gui/form_wait.h"
#include "support/gui/form_work_progress.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace belvora {
namespace {

// What a control needs for its whole text; nothing when it has no text to check.
std::optional<QSize> Needed(QWidget& widget) {
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        if (label->text().isEmpty())
            return std::nullopt;
        if (label->wordWrap())
            return QSize(0, label->heightForWidth(label->width()));
        return label->sizeHint();
    }
    if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
        if (combo->currentText().isEmpty())
            return std::nullopt;
        // The current text in the box's edit field; the rest of the box is its frame and arrow.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        const int chrome = combo->width() - field.width();
        return QSize(combo->fontMetrics().horizontalAdvance(combo->currentText()) + chrome,
                     combo->fontMetrics().height());
    }
    auto* button = qobject_cast<QAbstractButton*>(&widget);
    if (button == nullptr || button->text().isEmpty())
        return std::nullopt;
    // A button's size hint is what its style draws its text and icon in (a push button's has
    // the style's least width in it, below the program's own); the text needs its line height.
    return QSize(button->sizeHint().width(), button->fontMetrics().height());
}

// "name: text needs WxH, has WxH" for each visible control whose text does not fit.
std::vector<std::string> ClippedTexts(QWidget& window) {
    window.show();
    QApplication::processEvents();
    std::vector<std::string> clipped;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window))
            continue;
        const std::optional<QSize> need = Needed(*widget);
        if (!need)
            continue;
        const QSize needed = *need;
        if (needed.width() <= widget->width() && needed.height() <= widget->height())
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            text = combo->currentText();
        else
            text = static_cast<QAbstractButton*>(widget)->text();
        clipped.push_back(widget->objectName().toStdString() + " \"" + text.toStdString() +
                          "\" needs " + std::to_string(needed.width()) + "x" +
                          std::to_string(needed.height()) + ", has " +
                          std::to_string(widget->width()) + "x" + std::to_string(widget->height()));
    }
    return clipped;
}

class TextFitTest : public testing::WindowTest, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        QFont font = defaultFont_;
        font.setPointSizeF(defaultFont_.pointSizeF() * GetParam());
        QApplication::setFont(font);
    }
    void TearDown() override {
        QApplication::setFont(defaultFont_);
        WindowTest::TearDown();
    }

private:
    QFont defaultFont_ = QApplication::font();
};

TEST_P(TextFitTest, MainWindow) {
    WriteFileAtomically(settings, testing::TaskSection("BELVORA_6x45", true,
                                                       (dir / "draws.xlsx").string(), "6x45"));
    auto window = OpenWindow();
    EXPECT_EQ(ClippedTexts(*window), std::vector<std::string>{});
}

TEST_P(TextFitTest, TaskEditor) {
    RegisterBelvoraLoaders();
    TfrmEditor editor;
    QStringList titles;
    for (const GameDefinition* game : Loaders())
        titles.push_back(testing::Q(game->LotoName()));
    editor.SetGameList(titles, false);
    EXPECT_EQ(ClippedTexts(editor), std::vector<std::string>{});
    // Every game and both layouts: the texts that change with them.
    for (int game = 0; game < editor.edLoto->count(); ++game) {
        editor.edLoto->setCurrentIndex(game);
        for (int layout = 0; layout < editor.edDrawType->count(); ++layout) {
            editor.edDrawType->setCurrentIndex(layout);
            EXPECT_EQ(ClippedTexts(editor), std::vector<std::string>{})
                << editor.edLoto->currentText().toStdString() << " / "
                << editor.edDrawType->currentText().toStdString();
        }
    }
}

TEST_P(TextFitTest, DownloadProgressDialog) {
    QWidget owner;
    owner.resize(716, 461);
    owner.show();
    WorkProgressDialog progress(&owner, "Загрузка тиражей");
    progress.ShowStep(10, 10, "Гослото «6 из 45»");
    progress.ShowDetail("Загрузка данных… тиражи с 12345 по 12394");
    progress.ShowAmount(123450, 123456);
    EXPECT_EQ(ClippedTexts(progress), std::vector<std::string>{});
    progress.ShowAmount(123450, -1);
    EXPECT_EQ(ClippedTexts(progress), std::vector<std::string>{});
    progress.Finish();
}

TEST_P(TextFitTest, UpdateWindows) {
    TfrmUpdateInformer informer;
    informer.ShowVersions("1.0.0.4", "Загрузчик тиражей \"Белвора\" 1.0.0.5");
    EXPECT_EQ(ClippedTexts(informer), std::vector<std::string>{});

    TFormProgress progress;
    progress.SetStopVisible(true);
    progress.Text->setText("Поиск доступных обновлений...");
    EXPECT_EQ(ClippedTexts(progress), std::vector<std::string>{});
}

TEST_P(TextFitTest, WaitWindowMessageViewerAndAbout) {
    TFormWait wait;
    wait.ShowText("Подождите, идет загрузка данных...");
    EXPECT_EQ(ClippedTexts(wait), std::vector<std::string>{});

    // Not closed: a closed viewer deletes itself.
    TFormMsgViewer viewer;
    viewer.AddMessage("Не удалось установить обновление", Qt::red, 0);
    EXPECT_EQ(ClippedTexts(viewer), std::vector<std::string>{});

    InstallationSettings aboutSettings;
    aboutSettings.ProjectSiteUrl = "https://maker.example";
    aboutSettings.BlogUrl = "https://blog.maker.example";
    aboutSettings.VideoUrl = "https://video.example/maker";
    aboutSettings.Social1Url = "https://social-one.example/maker";
    aboutSettings.Social2Url = "social-two.example/maker";
    aboutSettings.DownloadPageUrl = "https://maker.example/download/loader";
    aboutSettings.SupportMail = "help@maker.example";
    TfrmAbout about(aboutSettings);
    EXPECT_EQ(ClippedTexts(about), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Scales, TextFitTest, ::testing::Values(1.0, 1.5),
                         [](const ::testing::TestParamInfo<double>& scale) {
                             return scale.param == 1.0 ? std::string("DefaultFont")
                                                       : std::string("FontOneAndAHalf");
                         });

} // namespace
} // namespace belvora
