/*
 * Wraps the dialogs a run uses to pick its input and output: the destination dialog, the open-file
 * dialog and the virtual drive window. Chosen paths are converted with ToCore. ChooseFile changes
 * the process working directory, which DestinationFolder falls back on, so choosing an input file
 * first makes that file's folder the default destination.
 */
#include "ui/RunChoosers.h"

#include "ui/CoreText.h"
#include "ui/DestinationDialog.h"
#include "ui/Dialogs.h"
#include "vdrive/VirtualDriveWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

namespace tarnwick {

std::string RunChoosers::DestinationFolder(bool choose) {
    QString folder;
    if (choose) {
        // Cleared before showing so an earlier choice is not offered again, and cleared after a
        // cancel so the cancel falls back to the working directory.
        m_destinationDialog.pathField->clear();
        if (m_destinationDialog.exec() != QDialog::Accepted) {
            m_destinationDialog.pathField->clear();
        }
        folder = m_destinationDialog.pathField->text();
    }
    if (folder.isEmpty()) {
        folder = QDir::currentPath();
    }
    // For example, "/home/u/out" becomes "/home/u/out/"; a folder already ending in "/" is left as
    // it is.
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return ToCore(folder);
}

std::optional<std::string> RunChoosers::ChooseFile(const QString& dialogName, const QString& filter) {
    const auto chosen = Dialogs::OpenFile(&m_parent, dialogName, filter);
    // A cancelled dialog (no value) and an empty name both give no file.
    if (!chosen || chosen->isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo info(*chosen);
    // Choosing a file makes its folder the working directory, as the program's open dialogs always do.
    QDir::setCurrent(info.absolutePath());
    return ToCore(info.absoluteFilePath());
}

std::optional<std::string> RunChoosers::ChooseFileToEncode() {
    return ChooseFile(QStringLiteral("ENcode"), QStringLiteral("All files (*)"));
}

std::optional<std::string> RunChoosers::ChooseFileToDecode() {
    return ChooseFile(QStringLiteral("DEcode"), QStringLiteral("Davuve files (*.mox *.mo1);;All files (*)"));
}

std::optional<MultiFileSelection> RunChoosers::ChooseMultiFileSet(const QString& gatherFirst) {
    if (!gatherFirst.isEmpty()) {
        // Gathered once the window is open, as if dropped on it from the file manager.
        QTimer::singleShot(0, &m_virtualDrive, [this, gatherFirst] { m_virtualDrive.DesktopDrop({gatherFirst}); });
    }
    // False means the window closed without a set to pack, so no selection is returned.
    if (!m_virtualDrive.ExecutePack()) {
        return std::nullopt;
    }
    MultiFileSelection selection;
    // Every field is read from the window after ExecutePack returns, so together they describe the
    // set the user ended with.
    selection.mainFile = m_virtualDrive.MultiFile().GetMainFile();
    selection.fullFilesSize = m_virtualDrive.MultiFile().FullFilesSize();
    selection.rootPath = m_virtualDrive.RootPath;
    selection.fileList = m_virtualDrive.FilesList();
    selection.folders = m_virtualDrive.MultiFile().GatheredFolders();
    return selection;
}

void RunChoosers::ShowMultiFileSet(Unpacker& unzip) {
    m_virtualDrive.ExecuteExtract(unzip);
}

} // namespace tarnwick
