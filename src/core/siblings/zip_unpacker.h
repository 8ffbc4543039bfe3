#pragma once

#include <QDateTime>
#include <QString>

namespace penlow {

class ZipArchive;

/// Puts one app bundle of a checked archive into the apps folder. Blocking;
/// runs off the UI thread.
class ZipUnpacker {
public:
    /// Staging folders older than this were left by an install that never
    /// ended; the next install sweeps them.
    static constexpr int staleStagingSeconds = 60 * 60;

    /// Unpacks the bundle at `candidate` in `archive` into a fresh staging
    /// folder inside `appsFolder`, then moves it to `appsFolder/<bundleName>`,
    /// exchanging it with an old copy in one step when there is one. Files
    /// are created exclusively, never through a link, with mode 0755 when
    /// executable (`program`, relative to the bundle, always is), else 0644;
    /// folders 0755; links as links. More than `byteLimit` decompressed bytes
    /// refuse the archive as too large; a path that would be longer than the
    /// system opens, or a `bundleName` that begins with "." (the installer's
    /// own folders do), refuse it before anything is written. The staging
    /// folder (and the old copy) are gone when this returns or throws.
    /// Returns the installed bundle's path. Throws PenlowError.
    static QString install(const ZipArchive& archive, const QString& candidate,
                           const QString& bundleName, const QString& program,
                           const QString& appsFolder, qint64 byteLimit);

    /// Removes the staging folders in `appsFolder` last changed more than
    /// `staleStagingSeconds` before `now`.
    static void sweep(const QString& appsFolder, const QDateTime& now);
};

} // namespace penlow
