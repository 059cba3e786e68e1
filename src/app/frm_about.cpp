// The about box.
#include "app/frm_about.h"

#include "app/texts.h"
#include "support/system_helpers.h"
#include "support/version.h"

#include <QApplication>
#include <QGridLayout>
#include <QMouseEvent>

namespace belvora {

namespace {

constexpr int kClientWidth = 565;
// The rows, and the button strip under them.
constexpr int kClientHeight = 290;
constexpr int kMargin = 12;
constexpr int kTopMargin = 16;
// The values start 340 from the left edge.
constexpr int kTitleWidth = 324;
// The margin, title column and gap add up to where the values start: 12 + 324 + 4 = 340. Changing
// one of them moves the value column, which has 565 - 340 - 12 = 213 left.
constexpr int kColumnGap = 4;
constexpr int kRowGap = 4;
// Height of the empty grid row between the program's title and the table.
constexpr int kTitleGap = 8;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The label stays plain text and only looks like a link: its text colour is replaced by the
// palette's own link colour, so it follows the desktop's colour scheme.
LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colours.color(QPalette::Link));
    setPalette(colours);
}

// Qt sends the release to the widget that was pressed even if the pointer has left it. The
// rectangle test therefore lets a user drag off the label to call the click off.
void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

// Each of the two texts falls back to the four numbers on its own: with an empty productVersion
// and a fileVersion of "x", the first place shows the numbers and the second "x".
std::string AboutVersionText(std::string_view productVersion, std::string_view fileVersion,
                             int major, int minor, int release, int build) {
    const std::string numbers = FormatText(texts::kAboutNumericVersionFormat,
                                           {std::to_string(major), std::to_string(minor),
                                            std::to_string(release), std::to_string(build)});
    // The views may point into numbers, which has to live until the text is formatted.
    return FormatText(texts::kAboutVersionFormat,
                      {productVersion.empty() ? std::string_view(numbers) : productVersion,
                       fileVersion.empty() ? std::string_view(numbers) : fileVersion});
}

// Only the download page's address is kept in a member, because lblWeb2 shows a different one; the
// other links open the text they display.
TfrmAbout::TfrmAbout(const InstallationSettings& settings, QWidget* parent)
    : TDialogSTemplate(parent), downloadPageUrl_(settings.DownloadPageUrl) {
    setObjectName("frmAbout");
    setWindowTitle(texts::kAboutCaption);
    SetClientSize(kClientWidth, kClientHeight);
    // The template's OK button is hidden and its Cancel button serves as the close button.
    OkBtn->hide();
    CancelBtn->setText(texts::kAboutCloseCaption);
    CancelBtn->setToolTip(texts::kAboutCloseHint);

    // Two columns: what a row is, and its value; the second blog and social addresses sit
    // under the first ones, and the program's title spans both columns above them all.
    auto* rows = new QGridLayout(ClientPanel);
    rows->setContentsMargins(kMargin, kTopMargin, kMargin, kMargin);
    rows->setHorizontalSpacing(kColumnGap);
    rows->setVerticalSpacing(kRowGap);
    // The titles get a fixed minimum and the values take all the remaining width through the
    // stretch.
    rows->setColumnMinimumWidth(0, kTitleWidth);
    rows->setColumnStretch(1, 1);
    // Both helpers make the labels direct children of ClientPanel, which is where FormCreate looks
    // for the labels to style.
    const auto title = [this, rows](const char* name, const char* caption, int row) {
        auto* label = new QLabel(caption, ClientPanel);
        label->setObjectName(name);
        rows->addWidget(label, row, 0);
        return label;
    };
    const auto link = [this, rows](const char* name, const std::string& caption, int row) {
        auto* label = new LinkLabel(ClientPanel);
        label->setObjectName(name);
        label->setText(Text(caption));
        rows->addWidget(label, row, 1);
        return label;
    };

    lblTitle = new QLabel(ClientPanel);
    lblTitle->setObjectName("lblTitle");
    rows->addWidget(lblTitle, 0, 0, 1, 2);
    rows->setRowMinimumHeight(1, kTitleGap);
    lblVersionTiltle = title("lblVersionTiltle", texts::kAboutVersionTitle, 2);
    lblVersion = new QLabel(ClientPanel);
    lblVersion->setObjectName("lblVersion");
    rows->addWidget(lblVersion, 2, 1);
    lblWebTitle = title("lblWebTitle", texts::kAboutWebTitle, 3);
    lblWeb1 = link("lblWeb1", settings.ProjectSiteUrl, 3);
    lblBlog1Title = title("lblBlog1Title", texts::kAboutBlogTitle, 4);
    lblBlog1 = link("lblBlog1", settings.BlogUrl, 4);
    lblBlog2 = link("lblBlog2", settings.VideoUrl, 5);
    lblSoc1Title = title("lblSoc1Title", texts::kAboutSocialTitle, 6);
    lblSoc1 = link("lblSoc1", settings.Social1Url, 6);
    lblSoc2 = link("lblSoc2", settings.Social2Url, 7);
    lblEMail = title("lblEMail", texts::kAboutMailTitle, 8);
    lblMail = link("lblMail", settings.SupportMail, 8);
    lblSiteMy = title("lblSiteMy", texts::kAboutDownloadTitle, 9);
    // The label names the site; a click goes to its download page.
    lblWeb2 = link("lblWeb2", settings.ProjectSiteUrl, 9);
    // The empty row under the last one takes up the spare height, so the rows above stay together
    // at the top.
    rows->setRowStretch(10, 1);

    connect(lblWeb1, &LinkLabel::clicked, this, &TfrmAbout::lblWeb1Click);
    connect(lblBlog1, &LinkLabel::clicked, this, &TfrmAbout::lblBlog1Click);
    connect(lblBlog2, &LinkLabel::clicked, this, &TfrmAbout::lblBlog2Click);
    connect(lblSoc1, &LinkLabel::clicked, this, &TfrmAbout::lblSoc1Click);
    connect(lblSoc2, &LinkLabel::clicked, this, &TfrmAbout::lblSoc2Click);
    connect(lblWeb2, &LinkLabel::clicked, this, &TfrmAbout::lblWeb2Click);
    connect(lblMail, &LinkLabel::clicked, this, &TfrmAbout::lblMailClick);

    // This has to follow the creation of the labels, since it writes to lblTitle and lblVersion
    // and styles what it finds in the panel. Fitting comes after it, when fonts and texts are
    // final.
    FormCreate();
    FitToContents();
    CancelBtn->setFocus();
}

void TfrmAbout::FormCreate() {
    TDialogSTemplate::FormCreate();
    // Verdana where the system has it; the family falls back to a near one otherwise.
    QFont rowFont = font();
    rowFont.setFamily("Verdana");
    rowFont.setPointSize(8);
    // LinkLabel derives from QLabel, so the links are found here along with the plain labels.
    for (QLabel* label : ClientPanel->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        label->setFont(rowFont);
        // Addresses come from the settings; as plain text they are shown literally, even if they
        // contain something that looks like markup.
        label->setTextFormat(Qt::PlainText);
    }
    // The title's font starts as a copy of the row font and is set after the loop, which would
    // otherwise replace it with the row font.
    QFont titleFont = rowFont;
    titleFont.setPointSize(9);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);

    lblTitle->setText(Text(FormatText(texts::kAboutTitleFormat, {texts::kProgramTitle})));
    lblVersion->setText(
        Text(AboutVersionText(version::kProductVersion, version::kFileVersion, version::kMajor,
                              version::kMinor, version::kRelease, version::kBuild)));
}

// The label's text doubles as the address, so changing what it shows also changes what a click
// opens. The same goes for the blog, social and mail handlers.
void TfrmAbout::lblWeb1Click() {
    OpenUrl(lblWeb1->text().toStdString());
}

void TfrmAbout::lblBlog1Click() {
    OpenUrl(lblBlog1->text().toStdString());
}

void TfrmAbout::lblBlog2Click() {
    OpenUrl(lblBlog2->text().toStdString());
}

void TfrmAbout::lblSoc1Click() {
    OpenUrl(lblSoc1->text().toStdString());
}

void TfrmAbout::lblSoc2Click() {
    OpenUrl(lblSoc2->text().toStdString());
}

// Uses the stored download page, not the label's text, which names the project site.
void TfrmAbout::lblWeb2Click() {
    OpenUrl(downloadPageUrl_);
}

// The label holds the bare mail address, so it goes to OpenMailTo and not to OpenUrl.
void TfrmAbout::lblMailClick() {
    OpenMailTo(lblMail->text().toStdString());
}

} // namespace belvora
