// The task editor.
#include "app/frm_editor.h"

#include "app/texts.h"
#include "loaders/registry.h"
#include "support/format_text.h"
#include "support/gui/texts.h"
#include "support/ui_helpers.h"
#include "workbook/excel_wrapper.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

namespace belvora {

namespace {

// Edits the settings of one download task and enables OK only once a game is chosen and the
// workbook's file or folder exists. A caller fills the game list, copies a loader in when editing,
// runs the dialog and, once it is accepted, copies the controls back. Changing the game or the
// file refreshes the sheet name and ends in CheckButtons, which decides what is enabled. ListOnly
// joins the two: the game handler sets it and CheckButtons applies it.
constexpr int kClientWidth = 557;
constexpr int kClientHeight = 269;
constexpr int kMargin = 12;
constexpr int kGroupGap = 9;
constexpr int kOptionGap = 4;
constexpr int kColumnGap = 11;
constexpr int kEditHeight = 23;
constexpr int kBrowseWidth = 25;
constexpr int kRecheckMs = 500;
constexpr int kMaxColumn = 65535;

// Shared by all editors and good for one browse: btnXlsFileClick takes the name and resets it, so
// the browse after that opens the dialog again.
std::optional<QString> nextFileName;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The error_code overload makes an unreachable path count as no file instead of throwing, which
// matters because CheckButtons runs while a path is still being typed.
bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// An empty path is no folder. A bare name such as "book.xls" has an empty parent path, so
// CheckButtons accepts it only if that file already exists.
bool IsFolder(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// The sheet names of a workbook in the workbook's order; none when the workbook application
// cannot be started or the file not read. The application is always quit afterwards.
std::vector<std::string> ReadSheetNames(const std::string& fileName) {
    std::vector<std::string> names;
    if (!ConnectExcel())
        return names;
    // Declared once the connection has succeeded and before the workbook is opened, so QuitExcel
    // runs on every way out from here, after book has gone out of scope with the try block.
    struct Quit {
        ~Quit() { QuitExcel(); }
    } quit;
    try {
        AutoRef<IWorkbook> book;
        OpenWorkbook(fileName, book);
        if (book) {
            const std::int32_t count = book->Sheets()->Count();
            for (std::int32_t index = 1; index <= count; ++index)
                names.push_back(book->Sheets(index)->Name());
        }
    } catch (const std::exception&) {
        // A workbook that cannot be read offers no sheets; the user types the name.
        names.clear();
    }
    return names;
}

} // namespace

TfrmEditor::TfrmEditor(QWidget* parent)
    : TDialogSTemplate(parent), lblLoto(new QLabel(texts::kEditorLotoLabel, this)),
      edLoto(new QComboBox(this)), lblXlsFile(new QLabel(texts::kEditorFileLabel, this)),
      edXlsFile(new QLineEdit(this)), btnXlsFile(new QToolButton(this)),
      lblDrawType(new QLabel(texts::kEditorDrawTypeLabel, this)), edDrawType(new QComboBox(this)),
      lblSheet(new QLabel(texts::kEditorSheetLabel, this)), edSheetName(new QComboBox(this)),
      lblDrawsCol(new QLabel(texts::kEditorColumnLabel, this)), edFirstColumn(new QSpinBox(this)),
      cbDrawSort(new QCheckBox(texts::kEditorSortCaption, this)),
      cbDrawSum(new QCheckBox(texts::kEditorSumCaption, this)) {
    setObjectName("frmEditor");
    setWindowTitle(texts::kEditorCaption);
    SetClientSize(kClientWidth, kClientHeight);

    lblLoto->setObjectName("lblLoto");
    edLoto->setObjectName("edLoto");
    edLoto->setEditable(false);
    edLoto->setToolTip(texts::kEditorLotoHint);
    lblLoto->setBuddy(edLoto);

    lblXlsFile->setObjectName("lblXlsFile");
    edXlsFile->setObjectName("edXlsFile");
    edXlsFile->setToolTip(texts::kEditorFileHint);
    btnXlsFile->setObjectName("btnXlsFile");
    btnXlsFile->setText("...");
    btnXlsFile->setToolTip(texts::kEditorFileHint);
    lblXlsFile->setBuddy(edXlsFile);

    lblDrawType->setObjectName("lblDrawType");
    edDrawType->setObjectName("edDrawType");
    edDrawType->setEditable(false);
    edDrawType->setToolTip(texts::kEditorDrawTypeHint);
    edDrawType->addItem(texts::kEditorDrawTypeList);
    edDrawType->addItem(texts::kEditorDrawTypeMap);
    // The order of the two items must match the TDrawType values, because the index is cast to
    // that type and back throughout the editor.
    edDrawType->setCurrentIndex(static_cast<int>(TDrawType::dtList));
    lblDrawType->setBuddy(edDrawType);

    lblSheet->setObjectName("lblSheet");
    edSheetName->setObjectName("edSheetName");
    edSheetName->setEditable(true);
    edSheetName->setInsertPolicy(QComboBox::NoInsert);
    lblSheet->setBuddy(edSheetName);

    lblDrawsCol->setObjectName("lblDrawsCol");
    edFirstColumn->setObjectName("edFirstColumn");
    // The spin box pulls a value outside its range to the nearer end, so a loader whose
    // FirstColumn is 0 shows 1.
    edFirstColumn->setRange(1, kMaxColumn);
    edFirstColumn->setValue(1);
    edFirstColumn->setToolTip(texts::kEditorColumnHint);
    lblDrawsCol->setBuddy(edFirstColumn);

    cbDrawSort->setObjectName("cbDrawSort");
    cbDrawSort->setToolTip(texts::kEditorSortHint);
    cbDrawSum->setObjectName("cbDrawSum");
    cbDrawSum->setToolTip(texts::kEditorSumHint);

    // Top to bottom: the game, the file with its browse button, the layout, sheet and column
    // side by side, and the two options; each caption right above its control.
    for (QWidget* edit : std::initializer_list<QWidget*>{edLoto, edXlsFile, btnXlsFile, edDrawType,
                                                         edSheetName, edFirstColumn})
        edit->setMinimumHeight(kEditHeight);
    auto* file = new QHBoxLayout;
    file->setSpacing(0);
    file->addWidget(edXlsFile, 1);
    file->addWidget(btnXlsFile);
    btnXlsFile->setMinimumWidth(kBrowseWidth);
    auto* layout = new QGridLayout;
    layout->setHorizontalSpacing(kColumnGap);
    layout->setVerticalSpacing(0);
    layout->addWidget(lblDrawType, 0, 0);
    layout->addWidget(lblSheet, 0, 1);
    layout->addWidget(lblDrawsCol, 0, 2);
    layout->addWidget(edDrawType, 1, 0);
    layout->addWidget(edSheetName, 1, 1);
    layout->addWidget(edFirstColumn, 1, 2);
    // The designed widths: the layout three times as wide as the sheet or the column; the
    // layout's longest text takes what it needs first.
    layout->setColumnStretch(0, 3);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(2, 1);
    auto* rows = new QVBoxLayout(ClientPanel);
    rows->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    rows->setSpacing(0);
    rows->addWidget(lblLoto);
    rows->addWidget(edLoto);
    rows->addSpacing(kGroupGap);
    rows->addWidget(lblXlsFile);
    rows->addLayout(file);
    rows->addSpacing(kGroupGap);
    rows->addLayout(layout);
    rows->addSpacing(kGroupGap);
    rows->addWidget(cbDrawSort);
    rows->addSpacing(kOptionGap);
    rows->addWidget(cbDrawSum);
    rows->addStretch(1);

    RecheckTimer = new QTimer(this);
    RecheckTimer->setObjectName("RecheckTimer");
    RecheckTimer->setInterval(kRecheckMs);
    connect(RecheckTimer, &QTimer::timeout, this, [this] {
        if (!OkBtn->isEnabled())
            CheckButtons();
    });
    RecheckTimer->start();
    // Connected after the controls have their first values, so the setup above runs no handler.
    // The sheet name has no connection because CheckButtons does not look at it: an empty sheet
    // does not disable OK.
    connect(edLoto, &QComboBox::currentIndexChanged, this, &TfrmEditor::edLotoChange);
    connect(edXlsFile, &QLineEdit::textChanged, this, &TfrmEditor::edXlsFileChange);
    connect(btnXlsFile, &QToolButton::clicked, this, &TfrmEditor::btnXlsFileClick);
    connect(edDrawType, &QComboBox::currentIndexChanged, this, &TfrmEditor::CheckButtons);
    connect(edFirstColumn, &QSpinBox::valueChanged, this, &TfrmEditor::CheckButtons);
    connect(cbDrawSort, &QCheckBox::clicked, this, &TfrmEditor::CheckButtons);
    connect(cbDrawSum, &QCheckBox::clicked, this, &TfrmEditor::CheckButtons);

    FormCreate();
    FitToContents();
    QWidget* const tabOrder[] = {edLoto,        edXlsFile,  btnXlsFile, edDrawType, edSheetName,
                                 edFirstColumn, cbDrawSort, cbDrawSum,  OkBtn,      CancelBtn};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    edLoto->setFocus();
    CheckButtons();
}

void TfrmEditor::SetNextFileName(std::optional<QString> name) {
    nextFileName = std::move(name);
}

void TfrmEditor::SetGameList(const QStringList& titles, bool fixed) {
    {
        // Without the blocker, refilling the list could run edLotoChange and overwrite the sheet
        // name. The price is that ListOnly keeps its old value until the dialog is shown and
        // FormActivate catches up.
        const QSignalBlocker blocker(edLoto);
        edLoto->clear();
        edLoto->addItems(titles);
        // Adding items to an empty combo box makes the first one current, so -1 must be set for a
        // new task to start without a game.
        edLoto->setCurrentIndex(fixed && !titles.isEmpty() ? 0 : -1);
    }
    edLoto->setEnabled(!fixed);
}

// The file goes first because its handler rebuilds the sheet list and may put the first sheet's
// name into the edit; the loader's own sheet is then written over it.
void TfrmEditor::LoaderToControls(const TCustomLoader& loader) {
    // The sheet list is read also when the text stays as it was, which fires no change.
    if (edXlsFile->text() == Text(loader.FileName))
        edXlsFileChange();
    else
        edXlsFile->setText(Text(loader.FileName));
    edSheetName->setEditText(Text(loader.Sheet));
    edFirstColumn->setValue(loader.FirstColumn);
    edDrawType->setCurrentIndex(static_cast<int>(loader.DrawType));
    cbDrawSort->setChecked(loader.Sorted);
    cbDrawSum->setChecked(loader.Summa);
    // setChecked sends no clicked signal, so the check is run by hand; it also clears the sort
    // option when the layout is dtMap.
    CheckButtons();
}

// Leaves Active alone and saves nothing; both are up to the caller. The loader gets the file name
// with its "~" already expanded.
void TfrmEditor::ControlsToLoader(TCustomLoader& loader) const {
    loader.FileName = FileName();
    loader.Sheet = edSheetName->currentText().toStdString();
    loader.FirstColumn = edFirstColumn->value();
    // An index of -1, when no layout is selected, becomes 0 before the cast.
    loader.DrawType = static_cast<TDrawType>(std::max(0, edDrawType->currentIndex()));
    loader.Sorted = cbDrawSort->isChecked();
    loader.Summa = cbDrawSum->isChecked();
}

void TfrmEditor::showEvent(QShowEvent* event) {
    TDialogSTemplate::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Running FormActivate then would put the game's code over a sheet name typed for a
    // new task.
    if (!event->spontaneous())
        FormActivate();
}

void TfrmEditor::FormActivate() {
    edLotoChange();
}

// When no game matches, the sheet name and ListOnly keep their values and only the buttons are
// checked again.
void TfrmEditor::edLotoChange() {
    {
        WaitScope wait;
        if (const GameDefinition* game = FindLoaderByName(edLoto->currentText().toStdString())) {
            // Only a new task takes the game's code as its sheet; an edited one keeps its own.
            if (edLoto->isEnabledTo(this))
                edSheetName->setEditText(Text(game->LotoCode()));
            ListOnly = game->LotoParams().ListOnly;
        }
    }
    CheckButtons();
}

// Runs at each change of the file text, so also while a path is being typed. A name that is no
// file yet offers the game's code as the only sheet; an existing workbook offers its own sheets,
// or none if it cannot be read.
void TfrmEditor::edXlsFileChange() {
    {
        WaitScope wait;
        // Taken before the list is rebuilt, because clear and addItem can change the edit's text.
        // With sheets A and B, a typed B comes back as B, while an empty text becomes A.
        const QString text = edSheetName->currentText();
        edSheetName->clear();
        const std::string fileName = FileName();
        if (!IsFile(fileName)) {
            if (const GameDefinition* game = FindLoaderByName(edLoto->currentText().toStdString()))
                edSheetName->addItem(Text(game->LotoCode()));
        } else {
            for (const std::string& name : ReadSheetNames(fileName))
                edSheetName->addItem(Text(name));
        }
        // Filling the list must not change the typed text, unless there was none.
        edSheetName->setEditText(
            text.isEmpty() && edSheetName->count() > 0 ? edSheetName->itemText(0) : text);
    }
    CheckButtons();
}

// With HOME set to /home/u, "~/a.xls" becomes "/home/u/a.xls". A text like "~name/a.xls" stays as
// typed, and so does "~" when HOME is unset or empty.
std::string TfrmEditor::FileName() const {
    std::string name = edXlsFile->text().toStdString();
    if (name == "~" || name.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home != nullptr && *home != '\0')
            name.replace(0, 1, home);
    }
    return name;
}

void TfrmEditor::CheckButtons() {
    const std::filesystem::path fileName = FileName();
    const bool gameChosen = edLoto->currentIndex() >= 0 && edDrawType->currentIndex() >= 0;
    // The workbook itself need not exist: for "/data/new.xls" the folder /data is enough. Without
    // that folder OK is disabled and its hint names /data.
    const bool placeExists = IsFile(fileName) || IsFolder(fileName.parent_path());
    OkBtn->setEnabled(gameChosen && placeExists);
    // A disabled OK says what it waits for.
    if (!gameChosen)
        OkBtn->setToolTip(texts::kOkBtnNoGameHint);
    else if (!placeExists)
        OkBtn->setToolTip(
            Text(FormatText(texts::kOkBtnNoFolderHint, {fileName.parent_path().string()})));
    else
        OkBtn->setToolTip(texts::kOkBtnHint);

    const bool isList = edDrawType->currentIndex() == static_cast<int>(TDrawType::dtList);
    edDrawType->setEnabled(!ListOnly);
    cbDrawSort->setEnabled(!ListOnly && isList);
    // Changing the index runs CheckButtons again through its signal. The inner call finds dtList
    // and goes no deeper, and the sort option stays disabled in both calls because ListOnly is
    // set.
    if (ListOnly && edDrawType->currentIndex() == static_cast<int>(TDrawType::dtMap))
        edDrawType->setCurrentIndex(static_cast<int>(TDrawType::dtList));
    // Unchecking from code sends no clicked signal, so this starts no further check.
    if (edDrawType->currentIndex() == static_cast<int>(TDrawType::dtMap) && cbDrawSort->isChecked())
        cbDrawSort->setChecked(false);
}

// A new name set here fires the edit's change signal, which reads the sheets; a cancelled dialog
// leaves chosen empty and the edit as it was.
void TfrmEditor::btnXlsFileClick() {
    QString chosen;
    if (nextFileName) {
        chosen = *nextFileName;
        nextFileName.reset();
    } else {
        QFileDialog dialog(this, texts::kEditorBrowseTitle);
        dialog.setNameFilter(texts::kEditorBrowseFilter);
        dialog.setDefaultSuffix(texts::kEditorBrowseSuffix);
        // An existing workbook or the name of a new one, in a folder that exists.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Choosing a file only fills the edit and writes nothing, so a question about overwriting
        // would mislead.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        const std::filesystem::path current = edXlsFile->text().toStdString();
        if (IsFolder(current.parent_path()))
            dialog.selectFile(edXlsFile->text());
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().front();
    }
    if (!chosen.isEmpty())
        edXlsFile->setText(chosen);
}

} // namespace belvora
