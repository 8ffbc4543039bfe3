#pragma once

#include "infra/conductor_secret.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace penlow {

/// The private folder of one setup run that carries the credentials to the
/// onboarding helper: `<root>/<UPPER-CASE UUID>`, mode 0700, one file per
/// given file credential (named by its raw value, mode 0600, exactly the
/// value's bytes), and the helper arguments that name them. The folder goes
/// away with `remove()` and, whatever happens, with the object. While the
/// object lives its process holds an exclusive `flock` on the folder, so a
/// `sweep` by this or any other process leaves it alone.
class ConductorSecretFiles {
public:
    /// Called once the run folder exists, before any file is written; lets a
    /// test stand in for whatever else could touch the folder meanwhile.
    using Prepared = std::function<void(const QString& directory)>;

    /// Writes the files of the non-empty values under `root`, which is made
    /// (0700, with its parents) when missing and must be a folder of this
    /// user, not a link; an existing root is narrowed to 0700. Each file is
    /// created inside the run folder as it was opened and locked, never by a
    /// path. Throws PenlowError "Could not create a private credential
    /// file." when a file cannot be created (something already there, a
    /// link), or PenlowError describing any other file-system failure; no run
    /// folder is left behind then.
    ConductorSecretFiles(const QMap<ConductorSecret, QString>& values, const QString& root,
                         const Prepared& prepared = {});
    ~ConductorSecretFiles();
    ConductorSecretFiles(const ConductorSecretFiles&) = delete;
    ConductorSecretFiles& operator=(const ConductorSecretFiles&) = delete;

    /// The run folder.
    const QString& directory() const { return m_directory; }
    /// "--<kind>-file" and the file's absolute path for each file credential,
    /// then "--tunnel-id" and "--agent-id" with their values, each given kind
    /// in declaration order.
    const QStringList& arguments() const { return m_arguments; }

    /// Removes the run folder and everything in it, following no link.
    /// Throws PenlowError when that fails, also when it is gone already.
    void remove();

    /// Removes the run folders under `root` that no live run holds (a
    /// folder some process holds locked): what a crash left behind. Only
    /// folders named as this class names them go; a root that is a link or
    /// not this user's is left alone, no link is followed, and failures are
    /// ignored.
    static void sweep(const QString& root);

private:
    /// Removes what the held run folder contains.
    void emptyHeldFolder() const;

    QString m_directory;
    QStringList m_arguments;
    /// The open folder that holds the run's lock.
    int m_lock = -1;
};

} // namespace penlow
