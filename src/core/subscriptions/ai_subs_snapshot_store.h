#pragma once

#include "subscriptions/ai_subs_snapshot.h"

#include <QString>

#include <optional>

namespace penlow {

/// Keeps the last usable subscription reading in `Corvane/last-subs.json`
/// under the user's data folder, so the dashboard has something to show
/// before the helper answers at the next start.
class AISubsSnapshotStore {
public:
    /// `applicationSupportDirectory` is the user's data folder
    /// (`$XDG_DATA_HOME`, default `~/.local/share`).
    explicit AISubsSnapshotStore(const QString& applicationSupportDirectory);

    /// The file the reading is kept in.
    const QString& path() const { return m_path; }

    /// The saved reading, when there is one that decodes and is usable.
    /// Never throws.
    std::optional<AISubsSnapshot> load() const;
    /// Saves `snapshot` when it is usable (a reading without windows or with
    /// only failed seats is dropped and the previous one kept). The file is
    /// replaced atomically with mode 0600; a missing folder is made 0700.
    /// Throws PenlowError.
    void save(const AISubsSnapshot& snapshot) const;

private:
    QString m_path;
};

} // namespace penlow
