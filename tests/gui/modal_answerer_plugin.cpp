// A Qt plugin that a test loads into the built window program (QT_PLUGIN_PATH and
// QT_QPA_GENERIC_PLUGINS=belvora-modal-answerer) to play the user: the update offer is answered
// with Return, as a user accepting "Установить", and so is every message box. Each step is
// noted as a line "<what> <pid>" in the file BELVORA_ANSWER_LOG names, so that the test can
// follow which process did what.
#include <QApplication>
#include <QGenericPlugin>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void Note(const std::string& what) {
    const QByteArray file = qgetenv("BELVORA_ANSWER_LOG");
    if (file.isEmpty())
        return;
    const std::string line = what + " " + std::to_string(::getpid()) + "\n";
    // One write of a short line in append mode: the lines of two processes never mix.
    const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

class ModalAnswerer : public QObject {
public:
    ModalAnswerer() {
        Note("started");
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ModalAnswerer::Look);
        timer->start(100);
    }

private:
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            NoteTasksShown();
            return;
        }
        // Each window is answered once: a second Return could reach the window after it.
        if (modal == answered_)
            return;
        const bool offer = modal->inherits("belvora::TfrmUpdateInformer");
        if (!offer && qobject_cast<QMessageBox*>(modal) == nullptr)
            return;
        answered_ = modal;
        Note(offer ? "accepted-offer" : "answered-box");
        QCoreApplication::postEvent(
            modal, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(
            modal, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    }

    // The task list is filled only after the start-up's update check let the program go on.
    void NoteTasksShown() {
        if (tasksNoted_)
            return;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMainWindow*>(window) == nullptr || !window->isVisible())
                continue;
            for (QTreeWidget* list : window->findChildren<QTreeWidget*>()) {
                if (list->topLevelItemCount() > 0) {
                    tasksNoted_ = true;
                    Note("tasks-shown");
                    return;
                }
            }
        }
    }

    QPointer<QWidget> answered_;
    bool tasksNoted_ = false;
};

} // namespace

class ModalAnswererPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "modal_answerer_plugin.json")

public:
    QObject* create(const QString& key, const QString&) override {
        return key == QLatin1String("belvora-modal-answerer") ? new ModalAnswerer : nullptr;
    }
};

#include "modal_answerer_plugin.moc"
