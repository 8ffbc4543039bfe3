#pragma once

#include "siblings/corvane_app.h"
#include "siblings/zip_archive.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

namespace penlow {

class HTTPSession;

/// Installs a sibling app from its ZIP archive, for this user only: the
/// archive is kept in Downloads as "<name>.zip", checked entry by entry,
/// its app bundle (`<Name>.app/Contents/Info.plist` naming the bundle
/// identifier and the program in `Contents/MacOS`) goes to
/// `<data folder>/Corvane/Applications/<name>.app` under the app's own name,
/// and a desktop entry
/// `<data folder>/applications/<bundle id>.desktop` makes it known to the
/// menus and the workspace.
class ZipAppInstaller {
public:
    /// What an installation leaves.
    struct Installation {
        /// The app's desktop entry.
        QUrl application;
        /// The apps folder it was unpacked into.
        QUrl directory;
        friend bool operator==(const Installation&, const Installation&) = default;
    };

    /// Where an installation puts things.
    struct Places {
        /// The folder archives are kept in.
        QString downloads;
        /// The user's data folder (XDG_DATA_HOME).
        QString dataHome;
        /// The shared data folders (XDG_DATA_DIRS), whose desktop entries an
        /// installed app may not take over.
        QStringList sharedData;
        /// The desktop's Downloads folder and this user's data folders.
        static Places standard();
    };

    /// Downloads through `session` (its manager and its clock) into `places`.
    ZipAppInstaller(std::shared_ptr<HTTPSession> session, Places places, ZipLimits limits = {});

    /// Installs `app` from the archive at `url`. Downloads on the calling
    /// thread's event loop; reading, checking and unpacking run on a worker
    /// thread. Throws what `ArchiveDownload::fetch` and `ZipArchive` throw,
    /// PenlowError "The ZIP contains no application." when no entry lies in
    /// an app bundle, "The ZIP does not contain <bundle id, or the name>."
    /// when no bundle is the app, a PenlowError when a "%" in the data folder
    /// or the app's path would hide it from the desktop's menus or when an
    /// app without a bundle identifier claims this program's or one whose
    /// desktop entry, in any data folder, starts another app, or a
    /// file-system failure. The archive stays in Downloads after a failure;
    /// nothing else of it does.
    QCoro::Task<Installation> install(CorvaneApp app, QUrl url) const;

    /// `<data folder>/Corvane/Applications`.
    QString destination() const;
    /// Whether `url`'s path ends in a ".zip" extension, in any case.
    static bool isArchive(const QUrl& url);
    /// The archive's file name: the app's name, every "/" made "-", and ".zip".
    static QString archiveName(const CorvaneApp& app);
    /// The name the app's bundle is installed under, whatever the archive
    /// calls it: the app's name, every "/" made "-", and ".app".
    static QString bundleName(const CorvaneApp& app);

private:
    static Installation unpack(const CorvaneApp& app, const QString& archive, const Places& places,
                               const ZipLimits& limits, const QDateTime& now);

    std::shared_ptr<HTTPSession> m_session;
    Places m_places;
    ZipLimits m_limits;
};

} // namespace penlow
