#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// Files and folders named on the command line or handed over by a file manager, waiting for the
// password. They are taken in order, one at a time: only the first is announced in the log, and it
// leaves the queue only after a completed run. A folder and a file of any other name wait for
// "ENcode", a .mox or .mo1 file for "DEcode".
class WaitingFileQueue {
public:
    // What follows a run that was offered the first waiting one.
    enum class Next {
        // Nothing to do: the run never took the offer, or nothing is left.
        Nothing,
        // Log the first waiting one's announcement again.
        Announce,
        // Start the run for the first waiting one (the one the completed run made first) at once.
        Start,
    };

    // Queues the paths that name an existing file or folder, as absolute paths, in their order. Returns
    // a log line for each path that names neither.
    QStringList Add(const QStringList& paths);

    [[nodiscard]] const QStringList& Paths() const { return m_paths; }
    [[nodiscard]] bool IsEmpty() const { return m_paths.isEmpty(); }

    // The log line that tells what to do for the first waiting one; empty when none waits.
    [[nodiscard]] QString Announcement() const;

    // The first waiting one when it is for "DEcode" (decode) or "ENcode" (!decode); empty otherwise.
    [[nodiscard]] QString FirstFor(bool decode) const;
    // The first waiting one goes to "DEcode"; false when none waits.
    [[nodiscard]] bool FirstWaitsForDecode() const;
    // The first waiting one is a folder, to be gathered into a set.
    [[nodiscard]] bool FirstIsFolder() const;

    // After a run that was offered the first waiting one: offerTaken when the run got as far as taking
    // the file (or opening the set window for the folder), completed when it ran to its end,
    // passwordTyped when the password box holds a password for the next run. A completed run removes
    // the first one; any other run leaves it waiting.
    Next AfterRun(bool offerTaken, bool completed, bool passwordTyped);

private:
    QStringList m_paths;
};

// A .mox or .mo1 name: such a file is decoded, anything else encoded.
[[nodiscard]] bool IsContainerName(const QString& path);

} // namespace tarnwick
