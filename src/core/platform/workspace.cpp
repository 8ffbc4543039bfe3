#include "platform/workspace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace penlow {

Workspace::Workspace(QStringList searchPath)
    : m_searchPath(std::move(searchPath)) {
}

Workspace::~Workspace() = default;

bool Workspace::openURL(const QUrl& url) const {
    if (!url.isValid())
        return false;
    // The desktop services need a GUI application; the command line has none
    // and hands the address to the desktop's opener instead.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QDesktopServices::openUrl(url);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"), m_searchPath);
    return !opener.isEmpty() && startDetached(opener, {url.toString(QUrl::FullyEncoded)});
}

bool Workspace::startDetached(const QString& program, const QStringList& arguments) const {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

std::optional<QStringList> Workspace::soundSettingsCommand() const {
    // GNOME's panel, KDE's module, then the stand-alone mixer.
    static const QList<QStringList> candidates{
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("pavucontrol")},
    };
    for (const QStringList& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate.front(), m_searchPath);
        if (!path.isEmpty())
            return QStringList{path} + candidate.mid(1);
    }
    return std::nullopt;
}

bool Workspace::openSoundSettings() const {
    const auto command = soundSettingsCommand();
    return command && startDetached(command->front(), command->mid(1));
}

} // namespace penlow
