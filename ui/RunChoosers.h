#pragma once

#include "base/WindowOps.h"

#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace tarnwick {

class DestinationDialog;
class VirtualDriveWindow;
class Unpacker;

// What a run asks the user to choose: the file to encode or decode (the open dialogs), the
// destination folder, and the multi-file set through the virtual drive window.
class RunChoosers {
public:
    RunChoosers(QWidget& parent, DestinationDialog& destinationDialog, VirtualDriveWindow& virtualDrive)
        : m_parent(parent), m_destinationDialog(destinationDialog), m_virtualDrive(virtualDrive) {}

    // The folder chosen in the destination dialog when choose is set; the working directory when
    // not, or when the dialog was cancelled or left empty. Ends in "/".
    [[nodiscard]] std::string DestinationFolder(bool choose);
    // The open dialogs "ENcode" (any file) and "DEcode" (containers). Choosing a file makes its
    // folder the working directory.
    [[nodiscard]] std::optional<std::string> ChooseFileToEncode();
    [[nodiscard]] std::optional<std::string> ChooseFileToDecode();
    // The virtual drive window in pack mode; gatherFirst, when not empty, is a folder it gathers as
    // soon as it is open, as if dropped on it.
    [[nodiscard]] std::optional<MultiFileSelection> ChooseMultiFileSet(const QString& gatherFirst);
    // The virtual drive window in extract mode.
    void ShowMultiFileSet(Unpacker& unzip);

private:
    std::optional<std::string> ChooseFile(const QString& dialogName, const QString& filter);

    QWidget& m_parent;
    DestinationDialog& m_destinationDialog;
    VirtualDriveWindow& m_virtualDrive;
};

} // namespace tarnwick
