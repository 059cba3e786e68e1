// The about box: the program's title and version and links to the maker's pages.
#pragma once

#include "support/gui/dialog_template.h"
#include "support/installation.h"

#include <QLabel>
#include <string>
#include <string_view>

namespace belvora {

// A label that reads as a link: hand cursor, link colour, and a click signal.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The version line: "%s ( %s )" of the product and file versions; a missing string is
// replaced by the numbers it stands for.
std::string AboutVersionText(std::string_view productVersion, std::string_view fileVersion,
                             int major, int minor, int release, int build);

class TfrmAbout : public TDialogSTemplate {
    Q_OBJECT

public:
    // The link addresses come from the installation settings.
    TfrmAbout(const InstallationSettings& settings, QWidget* parent = nullptr);

    QLabel* lblTitle;
    QLabel* lblVersionTiltle;
    QLabel* lblVersion;
    QLabel* lblWebTitle;
    LinkLabel* lblWeb1;
    QLabel* lblBlog1Title;
    LinkLabel* lblBlog1;
    LinkLabel* lblBlog2;
    QLabel* lblSoc1Title;
    LinkLabel* lblSoc1;
    LinkLabel* lblSoc2;
    QLabel* lblEMail;
    LinkLabel* lblMail;
    QLabel* lblSiteMy;
    LinkLabel* lblWeb2;

    void lblWeb1Click();
    void lblBlog1Click();
    void lblBlog2Click();
    void lblSoc1Click();
    void lblSoc2Click();
    void lblWeb2Click();
    void lblMailClick();

private:
    void FormCreate();

    std::string downloadPageUrl_;
};

} // namespace belvora
