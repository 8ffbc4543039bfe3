#pragma once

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
    virtual ~Workspace();

    /// Opens `url` with the desktop's handler for it. Whether the desktop
    /// took it.
    virtual bool openURL(const QUrl& url) const;
    /// Starts `program` with `arguments`, not tied to this process. Whether
    /// it started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) const;

    /// The program and arguments that open the sound settings on this
    /// desktop: the first installed of GNOME's, KDE's and pavucontrol;
    /// none when there is none (then nothing offers to open them).
    std::optional<QStringList> soundSettingsCommand() const;
    /// Whether the sound settings can be opened here.
    bool canOpenSoundSettings() const { return soundSettingsCommand().has_value(); }
    /// Opens the sound settings. Whether a settings program was started.
    bool openSoundSettings() const;

private:
    QStringList m_searchPath;
};

} // namespace penlow
