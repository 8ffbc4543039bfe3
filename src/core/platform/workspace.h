#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

class QUrl;

namespace penlow {

/// The desktop's way of opening things: web pages and files in the member's
/// chosen applications, programs started on their own, and the sound settings.
class Workspace {
public:
    /// `searchPath` lists the folders programs are looked up in; empty means
    /// the PATH of this process.
    explicit Workspace(QStringList searchPath = {});
    /// Looks applications up in the XDG folders of `environment` (its
    /// XDG_DATA_HOME, XDG_DATA_DIRS and HOME) instead of this process's.
    Workspace(QStringList searchPath, QProcessEnvironment environment);
    virtual ~Workspace();

    /// Opens `url` with the desktop's handler for it. Whether the desktop
    /// took it.
    virtual bool openURL(const QUrl& url) const;
    /// Starts `program` with `arguments`, not tied to this process. Whether
    /// it started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) const;

    /// The desktop entry of the installed application `bundleID`: the first
    /// `<bundleID>.desktop` in the `applications` folder of XDG_DATA_HOME,
    /// then of each of XDG_DATA_DIRS (packaged and Flatpak copies included)
    /// decides. None when there is none or that one offers no application
    /// (see `DesktopEntry::isInstalledApplication`).
    std::optional<QString> applicationEntry(const QString& bundleID) const;
    /// Starts the application of the desktop entry `entry` with its `Exec`
    /// command followed by `arguments`, apart from this process, in the
    /// entry's `Path` or the home folder. Throws PenlowError "Could not start
    /// <program>: <reason>." when it cannot be started.
    virtual void openApplication(const QString& entry, const QStringList& arguments) const;

    /// The program and arguments that open the sound settings on this
    /// desktop: the first installed of GNOME's, KDE's and pavucontrol;
    /// none when there is none (then nothing offers to open them).
    std::optional<QStringList> soundSettingsCommand() const;
    /// Whether the sound settings can be opened here.
    bool canOpenSoundSettings() const { return soundSettingsCommand().has_value(); }
    /// Opens the sound settings. Whether a settings program was started.
    bool openSoundSettings() const;

    /// The program and arguments that open the notification settings on this
    /// desktop: the first installed of GNOME's and KDE's; none when there is
    /// none (then nothing offers to open them).
    std::optional<QStringList> notificationSettingsCommand() const;
    /// Opens the notification settings. Whether a settings program was
    /// started.
    bool openNotificationSettings() const;

    /// The shared data folders of `environment`: its XDG_DATA_DIRS, relative
    /// ones left out, "/usr/local/share" and "/usr/share" when it is empty.
    static QStringList sharedDataFolders(const QProcessEnvironment& environment);

private:
    QStringList dataDirectories() const;

    QStringList m_searchPath;
    QProcessEnvironment m_environment;
};

} // namespace penlow
