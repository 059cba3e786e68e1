// The program's main window.
#include "app/frm_belvora.h"

#include "app/frm_about.h"
#include "app/frm_editor.h"
#include "app/stats_command.h"
#include "app/texts.h"
#include "loaders/registry.h"
#include "selfupdate/self_update.h"
#include "support/file_locations.h"
#include "support/ui_helpers.h"

#include <memory>
#include <utility>

namespace belvora {

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The editable settings of a task, to put back when they cannot be saved.
struct TaskFields {
    explicit TaskFields(const TCustomLoader& loader)
        : active(loader.Active), fileName(loader.FileName), sheet(loader.Sheet),
          firstColumn(loader.FirstColumn), drawType(loader.DrawType), sorted(loader.Sorted),
          summa(loader.Summa) {}

    void RestoreTo(TCustomLoader& loader) const {
        loader.Active = active;
        loader.FileName = fileName;
        loader.Sheet = sheet;
        loader.FirstColumn = firstColumn;
        loader.DrawType = drawType;
        loader.Sorted = sorted;
        loader.Summa = summa;
    }

    bool active;
    std::string fileName;
    std::string sheet;
    std::int32_t firstColumn;
    TDrawType drawType;
    bool sorted;
    bool summa;
};

} // namespace

TfrmBelvora::TfrmBelvora(QWidget* parent) : TMainTemplate(parent) {
    setObjectName("frmBelvora");
    setWindowTitle(texts::kProgramTitle);
    setWindowIcon(MakeProgramIcon());
    AddStatsCommand(*this);
}

std::string TfrmBelvora::UpdateSource() const {
    // An installed program takes its updates from the package manager.
    if (!SelfUpdateAvailable())
        return {};
    return UpdateManifestSource(Installation);
}

void TfrmBelvora::RegisterLoaders() {
    RegisterBelvoraLoaders();
}

bool TfrmBelvora::HasTaskOf(const GameDefinition& game) const {
    for (int row = 0; row < lvLoaders->topLevelItemCount(); ++row) {
        const TCustomLoader* loader = LoaderOf(lvLoaders->topLevelItem(row));
        if (loader != nullptr && &loader->LoaderClass() == &game)
            return true;
    }
    return false;
}

void TfrmBelvora::actAddItemExecute() {
    TfrmEditor editor(this);
    {
        WaitScope wait;
        // One task per game: only the games without one are offered.
        QStringList titles;
        for (const GameDefinition* game : Loaders())
            if (!HasTaskOf(*game))
                titles.push_back(Text(game->LotoName()));
        editor.SetGameList(titles, false);
    }
    if (editor.exec() != QDialog::Accepted)
        return;

    WaitScope wait;
    const GameDefinition* game = FindLoaderByName(editor.edLoto->currentText().toStdString());
    if (game == nullptr)
        return;
    std::unique_ptr<TCustomLoader> loader = game->Create();
    editor.ControlsToLoader(*loader);
    loader->Active = true;
    loader->SaveSettings();
    auto* item = new TaskListItem(std::move(loader));
    lvLoaders->addTopLevelItem(item);
    // The new task is the one the user works on next: Изменить and Удалить apply to it.
    lvLoaders->setCurrentItem(item);
}

void TfrmBelvora::actEditItemExecute() {
    QTreeWidgetItem* row = SelectedRow();
    TCustomLoader* loader = LoaderOf(row);
    if (loader == nullptr)
        return;
    TfrmEditor editor(this);
    {
        WaitScope wait;
        editor.SetGameList({Text(loader->LotoName())}, true);
        editor.LoaderToControls(*loader);
    }
    if (editor.exec() != QDialog::Accepted)
        return;

    WaitScope wait;
    const TaskFields before(*loader);
    editor.ControlsToLoader(*loader);
    try {
        loader->SaveSettings();
    } catch (...) {
        // The file still holds the old settings; so do the loader and its row.
        before.RestoreTo(*loader);
        throw;
    }
    row->setCheckState(colLotoName, loader->Active ? Qt::Checked : Qt::Unchecked);
    row->setText(colLotoName, Text(loader->LotoName()));
    row->setText(colFileName, Text(loader->FileName));
    row->setText(colSheet, Text(loader->Sheet));
}

void TfrmBelvora::actDelItemExecute() {
    QTreeWidgetItem* row = SelectedRow();
    TCustomLoader* loader = LoaderOf(row);
    if (loader == nullptr || !ConfirmDeleteRecord())
        return;
    WaitScope wait;
    loader->EraseSettings();
    // The row owns the loader, which goes with it.
    delete row;
}

void TfrmBelvora::actAboutExecute() {
    TfrmAbout about(Installation, this);
    about.exec();
}

} // namespace belvora
