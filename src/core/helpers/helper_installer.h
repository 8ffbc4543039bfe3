#pragma once

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace penlow {

/// Installs the helper tools the program ships with into the user's install
/// folder, and owns the two rules every part of the program uses to reach a
/// tool: where a tool is looked for (`resolve`) and which PATH a helper child
/// gets (`environment`).
///
/// Install folder: `$XDG_DATA_HOME/Corvane/bin` (default
/// `~/.local/share/Corvane/bin`); the bundled tools live in
/// `<prefix>/share/corvane-penlow/helpers`, beside the executable's `../share`.
class HelperInstaller {
public:
    /// `bundleDirectory` is the folder of bundled tools (absent when the
    /// program has none); the install folder is `applicationSupportDirectory`
    /// followed by `Corvane/bin`.
    HelperInstaller(std::optional<QString> bundleDirectory,
                    const QString& applicationSupportDirectory);
    ~HelperInstaller();
    HelperInstaller(const HelperInstaller&) = delete;
    HelperInstaller& operator=(const HelperInstaller&) = delete;

    /// The process-wide installer: the executable's bundled helpers and the
    /// current user's data folder.
    static HelperInstaller& shared();

    /// The folder of bundled tools, when the program has one.
    const std::optional<QString>& bundleDirectory() const { return m_bundleDirectory; }
    /// The install folder.
    const QString& directory() const { return m_directory; }

    /// The bundled tools, in install order ("VERSION" follows them).
    static const QStringList& names();

    /// Brings the install folder up to date: a tool is rewritten (through an
    /// exclusive `<name>.tmp` and an atomic rename) only when its SHA-256
    /// differs from the bundled copy; modes are set to 0755 (0644 for
    /// VERSION) either way. Runs off the calling thread; two installs never
    /// overlap. Throws PenlowError with the `failure` sentence.
    QCoro::Task<void> installIfNeeded();

    /// The install folder of a user: the data folder (`XDG_DATA_HOME` of
    /// `environment` when it is an absolute path, else `<home>/.local/share`)
    /// followed by `Corvane/bin`.
    static QString
    directory(const QString& home,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    /// The user's data folder, the one `directory` puts `Corvane/bin` under.
    static QString applicationSupportDirectory(const QString& home,
                                               const QProcessEnvironment& environment);

    /// Where the tool `name` is: the path in the variable `override` when
    /// `environment` holds it (no other place is then tried), else the first
    /// of the install folder, `<home>/bin` and `/usr/local/bin` that holds an
    /// executable file of that name. Returns an absolute path, or nothing.
    static std::optional<QString> resolve(const QString& name, const QString& override,
                                          const QProcessEnvironment& environment,
                                          const QString& home);

    /// `environment` with PATH replaced by the helper search path: the
    /// current user's install folder, /usr/bin, /bin, /usr/local/bin, and
    /// `$HOME/bin` (the current user's home when `environment` has no HOME).
    static QProcessEnvironment environment(QProcessEnvironment environment);
    /// The same with the install folder given.
    static QProcessEnvironment environment(QProcessEnvironment environment,
                                           const QString& installDirectory);

    /// "Helpers could not be installed to <directory>: <message>".
    static QString failure(const QString& message, const QString& directory);

    /// The current user's home folder: `$HOME`, else the user database's.
    static QString homeDirectory();
    /// `<executable folder>/../share/corvane-penlow/helpers` when it exists.
    static std::optional<QString> bundledHelpersDirectory();

private:
    void install();
    void installOne(const QString& name, int mode);

    std::optional<QString> m_bundleDirectory;
    QString m_directory;
    std::mutex m_mutex;
};

} // namespace penlow
