#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

namespace penlow {

class Clock;
class HandoffExpiry;

/// The places where a run of the tray app that crashed or was killed leaves
/// files behind, and their sweep at the next start.
struct LeftoverSweep {
    /// Files written by replacing them whole (the settings, the last reading,
    /// the desktop entries of installed apps): a temporary copy beside each.
    QStringList replacedFiles;
    /// Where each sibling's archive is kept: a partial download beside it.
    QStringList archives;
    /// The installed apps' folder: the staging folders of unfinished installs.
    QString appsFolder;
    /// Where the conductor's credential folders go: in the private runtime
    /// folder and on disk, since a run without the one used the other.
    QStringList conductorRoots;
    /// What removes the session hand-off files as they age out.
    std::shared_ptr<HandoffExpiry> handoffs;
    /// Hand-off folders besides the one `handoffs` watches (the one on disk,
    /// where a run without a private runtime folder wrote them).
    QStringList otherHandoffRoots;

    /// Removes what a dead run left: the temporary copies, partial downloads
    /// and staging folders last changed before `startedAt` (this run's start:
    /// nothing of a run alive since is touched), every
    /// credential folder no live process holds, and hand-off files past their
    /// maximum age (a sibling may still be reading a younger one: in the
    /// watched folder it goes when its age passes, in the others at the next
    /// start).
    /// Call it only once this process owns the application's name, so that
    /// no other instance's work is in progress.
    void run(const QDateTime& startedAt) const;
};

} // namespace penlow
