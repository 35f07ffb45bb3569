#include "ui/WaitingFileQueue.h"

#include <QFileInfo>

namespace tarnwick {
namespace {

// A waiting container is decoded; anything else, a folder named like a container too, is encoded.
bool WaitsForDecode(const QString& path) {
    return IsContainerName(path) && !QFileInfo(path).isDir();
}

} // namespace

bool IsContainerName(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QStringLiteral("mox") || suffix == QStringLiteral("mo1");
}

QStringList WaitingFileQueue::Add(const QStringList& paths) {
    QStringList missing;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isFile() || info.isDir()) {
            m_paths << info.absoluteFilePath();
        } else {
            missing << QStringLiteral("\"%1\" cannot be opened: no such file.").arg(path);
        }
    }
    return missing;
}

QString WaitingFileQueue::Announcement() const {
    if (m_paths.isEmpty()) {
        return {};
    }
    const QFileInfo waiting(m_paths.front());
    const QString name = waiting.fileName();
    if (waiting.isDir()) {
        return QStringLiteral("\"%1\" will be packed: type the password and press \"ENcode\"; the virtual "
                              "drive window opens with the folder gathered.")
            .arg(name);
    }
    if (IsContainerName(name)) {
        return QStringLiteral("\"%1\" will be decoded: type the password and press \"DEcode\".").arg(name);
    }
    return QStringLiteral("\"%1\" will be encoded: type the password, choose the method and press \"ENcode\".")
        .arg(name);
}

QString WaitingFileQueue::FirstFor(bool decode) const {
    if (m_paths.isEmpty() || WaitsForDecode(m_paths.front()) != decode) {
        return {};
    }
    return m_paths.front();
}

bool WaitingFileQueue::FirstWaitsForDecode() const {
    return !m_paths.isEmpty() && WaitsForDecode(m_paths.front());
}

bool WaitingFileQueue::FirstIsFolder() const {
    return !m_paths.isEmpty() && QFileInfo(m_paths.front()).isDir();
}

WaitingFileQueue::Next WaitingFileQueue::AfterRun(bool offerTaken, bool completed, bool passwordTyped) {
    // An offer left untaken means the run stopped before choosing its file (no password yet, say):
    // the file keeps waiting.
    if (!offerTaken || m_paths.isEmpty()) {
        return Next::Nothing;
    }
    // A failed run (a mistyped password, say) leaves the file waiting for another try.
    if (!completed) {
        return Next::Announce;
    }
    m_paths.removeFirst();
    if (m_paths.isEmpty()) {
        return Next::Nothing;
    }
    // The password is typed: the next file goes as if dropped on the window.
    return passwordTyped ? Next::Start : Next::Announce;
}

} // namespace tarnwick
