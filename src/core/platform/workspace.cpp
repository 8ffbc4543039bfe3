/*
 * Opens addresses, settings panels and desktop-entry applications by finding programs on the
 * configured search path and starting them apart from this process. Programs are always looked up
 * through m_searchPath, where an empty list makes QStandardPaths search this process's PATH.
 * Application entries come from dataDirectories(), which builds the XDG folder order from the
 * stored environment, so a test can supply its own. openURL uses Qt's desktop services when a GUI
 * application exists and xdg-open otherwise. The settings openers take the first installed
 * candidate command and hand it to the virtual startDetached.
 */
#include "platform/workspace.h"

#include "base/error.h"
#include "platform/desktop_entry.h"
#include "platform/detached_process.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace penlow {

// The environment is copied here once, so later changes to this process's environment are not
// seen.
Workspace::Workspace(QStringList searchPath)
    : Workspace(std::move(searchPath), QProcessEnvironment::systemEnvironment()) {
}

Workspace::Workspace(QStringList searchPath, QProcessEnvironment environment)
    : m_searchPath(std::move(searchPath))
    , m_environment(std::move(environment)) {
}

Workspace::~Workspace() = default;

bool Workspace::openURL(const QUrl& url) const {
    // An invalid URL reports false without trying either opener.
    if (!url.isValid())
        return false;
    // The desktop services need a GUI application; the command line has none
    // and hands the address to the desktop's opener instead.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QDesktopServices::openUrl(url);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"), m_searchPath);
    // FullyEncoded keeps spaces and non-ASCII characters percent-encoded, so xdg-open receives the
    // address as one unambiguous argument.
    return !opener.isEmpty() && startDetached(opener, {url.toString(QUrl::FullyEncoded)});
}

bool Workspace::startDetached(const QString& program, const QStringList& arguments) const {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // All three standard streams go to the null device, so the started program never reads from or
    // writes to this process's terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

QStringList Workspace::dataDirectories() const {
    // The XDG rules: relative entries are ignored, empty values take the
    // defaults.
    QStringList folders;
    // An empty or relative XDG_DATA_HOME falls back to HOME's .local/share. For example,
    // XDG_DATA_HOME "data" with HOME "/home/m" gives "/home/m/.local/share". When HOME is unusable
    // too, only the shared folders remain.
    const QString home = m_environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (QDir::isAbsolutePath(home))
        folders << home;
    else if (const QString userHome = m_environment.value(QStringLiteral("HOME"));
             QDir::isAbsolutePath(userHome))
        folders << userHome + QStringLiteral("/.local/share");
    // The user's folder comes first, so the user's own entry is found before a shared one.
    return folders + sharedDataFolders(m_environment);
}

QStringList Workspace::sharedDataFolders(const QProcessEnvironment& environment) {
    // Only an empty value takes the defaults. A value such as ":relative:" splits to ["relative"],
    // which is then dropped, so it yields an empty list rather than the defaults.
    QString shared = environment.value(QStringLiteral("XDG_DATA_DIRS"));
    if (shared.isEmpty())
        shared = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders;
    for (const QString& folder : shared.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders << folder;
    }
    return folders;
}

std::optional<QString> Workspace::applicationEntry(const QString& bundleID) const {
    // An empty ID, or one with a slash that could point outside the applications folder, finds
    // nothing.
    if (bundleID.isEmpty() || bundleID.contains(u'/'))
        return std::nullopt;
    for (const QString& folder : dataDirectories()) {
        const QString path =
            folder + QStringLiteral("/applications/") + bundleID + QStringLiteral(".desktop");
        if (!QFileInfo::exists(path))
            continue;
        // The first existing file decides. If it is not an installed application, later folders
        // are not searched, so a user's copy can hide a shared one.
        if (DesktopEntry::isInstalledApplication(path, m_searchPath))
            return path;
        return std::nullopt;
    }
    return std::nullopt;
}

void Workspace::openApplication(const QString& entry, const QStringList& arguments) const {
    const DesktopEntry::Launch launch = DesktopEntry::read(entry);
    QString program = launch.command.front();
    // A name with a slash is used as written; a bare name is resolved against the search path.
    if (!program.contains(u'/')) {
        const QString found = QStandardPaths::findExecutable(program, m_searchPath);
        if (found.isEmpty())
            throw PenlowError(QStringLiteral("Could not start ") + program +
                              QStringLiteral(": No such file or directory."));
        program = found;
    }
    // HOME from the stored environment is the working folder when the entry names no Path;
    // QDir::homePath covers an environment without HOME.
    const QString home = m_environment.value(QStringLiteral("HOME"), QDir::homePath());
    // The entry's own arguments come before the caller's.
    startDetachedProcess(program, launch.command.mid(1) + arguments,
                         launch.workingDirectory.value_or(home));
}

std::optional<QStringList> Workspace::soundSettingsCommand() const {
    // GNOME's panel, KDE's module, then the stand-alone mixer.
    static const QList<QStringList> candidates{
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("pavucontrol")},
    };
    // The first candidate whose program is found wins. Its found path replaces the bare name and
    // the remaining items stay as arguments; pavucontrol alone yields just its path.
    for (const QStringList& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate.front(), m_searchPath);
        if (!path.isEmpty())
            return QStringList{path} + candidate.mid(1);
    }
    return std::nullopt;
}

bool Workspace::openSoundSettings() const {
    const auto command = soundSettingsCommand();
    // With no command, nothing is started and the result is false.
    return command && startDetached(command->front(), command->mid(1));
}

// Same lookup as the sound settings but with no stand-alone fallback.
std::optional<QStringList> Workspace::notificationSettingsCommand() const {
    static const QList<QStringList> candidates{
        {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")},
    };
    for (const QStringList& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate.front(), m_searchPath);
        if (!path.isEmpty())
            return QStringList{path} + candidate.mid(1);
    }
    return std::nullopt;
}

bool Workspace::openNotificationSettings() const {
    const auto command = notificationSettingsCommand();
    return command && startDetached(command->front(), command->mid(1));
}

} // namespace penlow
