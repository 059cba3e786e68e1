// The task editor: the game, the workbook file and sheet, the layout and the options of one
// download task.
#pragma once

#include "loaders/custom_loader.h"
#include "support/gui/dialog_template.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <optional>
#include <string>

namespace belvora {

class TfrmEditor : public TDialogSTemplate {
    Q_OBJECT

public:
    explicit TfrmEditor(QWidget* parent = nullptr);

    // The next browse runs without a dialog and picks this name (an empty one: cancelled);
    // for tests, which cannot answer a native file dialog.
    static void SetNextFileName(std::optional<QString> name);

    // Fills the game list without reacting to it. Adding: no game chosen and the list open;
    // editing (fixed): the one game chosen and the list disabled.
    void SetGameList(const QStringList& titles, bool fixed);

    void LoaderToControls(const TCustomLoader& loader);
    void ControlsToLoader(TCustomLoader& loader) const;

    void FormActivate();
    void edLotoChange();
    void edXlsFileChange();
    void CheckButtons();
    // Shows the file dialog and puts the chosen name into the file edit.
    void btnXlsFileClick();
    // The file edit's text with a leading "~" taken as the home folder, as a shell would.
    std::string FileName() const;

    QLabel* lblLoto;
    QComboBox* edLoto;
    QLabel* lblXlsFile;
    QLineEdit* edXlsFile;
    QToolButton* btnXlsFile;
    QLabel* lblDrawType;
    QComboBox* edDrawType;
    QLabel* lblSheet;
    QComboBox* edSheetName;
    QLabel* lblDrawsCol;
    QSpinBox* edFirstColumn;
    QCheckBox* cbDrawSort;
    QCheckBox* cbDrawSum;

    // The game last matched in edLoto only has the list layout.
    bool ListOnly = false;
    // Looks again while OK is disabled, so a folder made meanwhile enables it.
    QTimer* RecheckTimer;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace belvora
