#include "siblings/zip_app_installer.h"

#include "async/clock.h"
#include "async/wakeup.h"
#include "base/error.h"
#include "base/log.h"
#include "base/private_file.h"
#include "helpers/helper_installer.h"
#include "platform/desktop_entry.h"
#include "platform/workspace.h"
#include "server/http_client.h"
#include "siblings/archive_download.h"
#include "siblings/bundle_selection.h"
#include "siblings/zip_unpacker.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <thread>

namespace penlow {

namespace {

QString appsFolderIn(const QString& dataHome) {
    return dataHome + QStringLiteral("/Corvane/Applications");
}

// Desktop menus (GIO's among them) look for an entry's program before they
// undo the doubling of its "%" signs, find no such program, and leave the
// entry out: an app there could be installed but never shown or started.
void refuseWhereMenusHideIt(const QString& program, const QString& dataHome) {
    if (dataHome.contains(u'%'))
        throw PenlowError(QStringLiteral("Apps cannot be installed in ") + dataHome +
                          QStringLiteral(": desktop menus leave out any app whose path holds a "
                                         "\"%\". Choose a data folder (XDG_DATA_HOME) without "
                                         "one."));
    if (program.contains(u'%'))
        throw PenlowError(QStringLiteral("The ZIP's app cannot be installed: desktop menus leave "
                                         "out any app whose name holds a \"%\"."));
}

// The desktop entries that the identifier `identifier` names in the
// `applications` folder `folder`: "<identifier>.desktop", and, since a "-" in
// an entry's identifier may stand for a folder, each "<a>/<b>.desktop" where
// "a-b" is the identifier and "a" an existing folder.
QStringList entriesNamedBy(const QString& folder, const QString& identifier) {
    QStringList entries{folder + u'/' + identifier + QStringLiteral(".desktop")};
    for (qsizetype dash = identifier.indexOf(u'-', 1); dash > 0;
         dash = identifier.indexOf(u'-', dash + 1)) {
        const QString subfolder = folder + u'/' + identifier.first(dash);
        if (QFileInfo(subfolder).isDir())
            entries += entriesNamedBy(subfolder, identifier.mid(dash + 1));
    }
    return entries;
}

// An app known by no identifier of its own is installed under the one its
// archive gives. This program's own identifier, and one whose entry in any
// data folder starts some other program, belong to another app, and stay so:
// the user's entry would hide theirs from the menus and the workspace.
void refuseAnotherAppsIdentifier(const QString& identifier, const QString& bundle,
                                 const ZipAppInstaller::Places& places) {
    const QString refusal = QStringLiteral("The ZIP's app claims the identifier ") + identifier +
                            QStringLiteral(", which another installed app has.");
    if (identifier == QLatin1String(bundleIdentifier))
        throw PenlowError(refusal);
    for (const QString& data : QStringList{places.dataHome} + places.sharedData) {
        for (const QString& entry :
             entriesNamedBy(data + QStringLiteral("/applications"), identifier)) {
            if (!QFileInfo(entry).exists() && !QFileInfo(entry).isSymLink())
                continue;
            bool ours = false;
            try {
                ours = DesktopEntry::read(entry).command.front().startsWith(bundle);
            } catch (const Error&) {
            }
            if (!ours)
                throw PenlowError(refusal);
        }
    }
}

void makeFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        throw PenlowError(QStringLiteral("Could not create the folder ") + folder + u'.');
}

} // namespace

ZipAppInstaller::Places ZipAppInstaller::Places::standard() {
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString home = HelperInstaller::homeDirectory();
    if (downloads.isEmpty())
        downloads = home + QStringLiteral("/Downloads");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    return {downloads, HelperInstaller::applicationSupportDirectory(home, environment),
            Workspace::sharedDataFolders(environment)};
}

ZipAppInstaller::ZipAppInstaller(std::shared_ptr<HTTPSession> session, Places places,
                                 ZipLimits limits)
    : m_session(std::move(session))
    , m_places(std::move(places))
    , m_limits(limits) {
}

QString ZipAppInstaller::destination() const {
    return appsFolderIn(m_places.dataHome);
}

bool ZipAppInstaller::isArchive(const QUrl& url) {
    return QFileInfo(url.path()).suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0;
}

QString ZipAppInstaller::archiveName(const CorvaneApp& app) {
    QString name = app.name;
    return name.replace(u'/', u'-') + QStringLiteral(".zip");
}

QString ZipAppInstaller::bundleName(const CorvaneApp& app) {
    QString name = app.name;
    return name.replace(u'/', u'-') + QStringLiteral(".app");
}

QCoro::Task<ZipAppInstaller::Installation> ZipAppInstaller::install(CorvaneApp app,
                                                                    QUrl url) const {
    // Copies: the installer may go while the work runs.
    const Places places = m_places;
    const ZipLimits limits = m_limits;
    const QDateTime now = m_session->clock().now();
    const QString archive = co_await ArchiveDownload::fetch(
        m_session, url, places.downloads, archiveName(app), limits.downloadedBytes);

    // Reading and unpacking block for as long as the archive is large: they
    // run on a thread of their own while the caller's event loop turns.
    auto result = std::make_shared<std::optional<Installation>>();
    auto failure = std::make_shared<std::exception_ptr>();
    Wakeup done;
    std::thread([=]() mutable {
        try {
            result->emplace(unpack(app, archive, places, limits, now));
        } catch (...) {
            *failure = std::current_exception();
        }
        done.wake();
    }).detach();
    co_await done;
    if (*failure)
        std::rethrow_exception(*failure);
    co_return std::move(**result);
}

ZipAppInstaller::Installation ZipAppInstaller::unpack(const CorvaneApp& app,
                                                      const QString& archivePath,
                                                      const Places& places, const ZipLimits& limits,
                                                      const QDateTime& now) {
    const ZipArchive archive(archivePath, limits);
    const SelectedBundle selected = selectBundle(archive, app);
    const BundleInfo& info = selected.info;

    const QString apps = appsFolderIn(places.dataHome);
    // Whatever the archive calls its bundle, it goes where the app's own copy
    // belongs: a download for one app never lands on another.
    const QString name = bundleName(app);
    const QString program = QStringLiteral("Contents/MacOS/") + info.executable;
    refuseWhereMenusHideIt(apps + u'/' + name + u'/' + program, places.dataHome);
    if (!app.bundleID)
        refuseAnotherAppsIdentifier(info.identifier, apps + u'/' + name + u'/', places);
    makeFolder(apps);
    ZipUnpacker::sweep(apps, now);
    const QString bundle = ZipUnpacker::install(archive, selected.candidate, name, program, apps,
                                                limits.unpackedBytes);

    const QString entries = places.dataHome + QStringLiteral("/applications");
    makeFolder(entries);
    const QString entry = entries + u'/' + info.identifier + QStringLiteral(".desktop");
    // Renamed over the path: a link planted there is replaced, and whatever it
    // points to is never written.
    writePrivateFile(entry, DesktopEntry::application(app.name, bundle + u'/' + program));
    return {QUrl::fromLocalFile(entry), QUrl::fromLocalFile(apps)};
}

} // namespace penlow
