#pragma once

#include "signin/member_session.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace penlow {

class Clock;

/// The file that hands the member's session to a launched sibling app: one
/// new JSON file per launch, {"org_host", "token"}, mode 0600 in a 0700
/// folder, created exclusively so nothing already at the place is reused or
/// followed. Handoff files hold a token, so they do not outlive their use:
/// files older than `maximumAge` are removed before each write, while the app
/// runs (`HandoffExpiry`) and at its start, and a launch that failed removes
/// its file at once.
class SessionHandoff {
public:
    /// Reads the member session of an organisation host; none when there is
    /// none. May throw; a failure counts as none.
    using Keychain = std::function<QCoro::Task<std::optional<MemberSession>>(QString orgHost)>;

    /// How long a handoff file may wait for its reader.
    static constexpr int maximumAgeSeconds = 10 * 60;

    /// Writes a new handoff file for `orgHost` under `root` (created 0700
    /// when missing, narrowed to 0700 when it exists) and returns its path.
    /// None, and nothing written, when there is no session or any step
    /// fails; never throws. Old files are swept first, on `clock`'s time.
    static QCoro::Task<std::optional<QString>> write(QString orgHost, Keychain keychain,
                                                     QString root, const Clock& clock);

    /// The file step of `write`: creates `root` (0700) or narrows it, sweeps
    /// it, then creates `root/name` exclusively with mode 0600 and writes
    /// `bytes`. An existing entry at that place (file or link) is left alone;
    /// a file whose write or close failed is removed. The path, or none.
    static std::optional<QString> writeFile(const QString& root, const QString& name,
                                            const QByteArray& bytes, const Clock& clock);

    /// Removes the regular files directly under `root` last changed more than
    /// `maximumAgeSeconds` before `clock`'s now. A missing root is no failure.
    static void sweep(const QString& root, const Clock& clock);
    /// `sweep` as of `now`.
    static void sweep(const QString& root, const QDateTime& now);

    /// When the first handoff file under `root` that is still within its age
    /// at `now` is due for `sweep`; none when there is no such file.
    static std::optional<QDateTime> nextExpiry(const QString& root, const QDateTime& now);

    /// Removes the file that follows "--session-file" in `arguments`, if
    /// any: the launch it was written for did not happen.
    static void discard(const QStringList& arguments);

    /// The handoff folder: `$XDG_RUNTIME_DIR/corvane-penlow/handoff` when the
    /// runtime folder is set, a folder owned by this user and private (0700;
    /// a tmpfs, so the token never reaches the disk); otherwise the user's
    /// data folder followed by `Corvane/handoff`.
    static QString
    defaultRoot(const QString& home,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    /// The handoff folder on disk, used where no private runtime folder is:
    /// the user's data folder followed by `Corvane/handoff`.
    static QString
    diskRoot(const QString& home,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
};

} // namespace penlow
