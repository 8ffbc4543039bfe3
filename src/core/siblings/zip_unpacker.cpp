#include "siblings/zip_unpacker.h"

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/private_file.h"
#include "siblings/tree_removal.h"
#include "siblings/zip_archive.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace penlow {

namespace {

constexpr char stagingPrefix[] = ".staging-";

[[noreturn]] void failWith(const QString& what, int error) {
    throw PenlowError(QStringLiteral("Could not install ") + what + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(error)) + u'.');
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens (creating when missing) the folder `name` in `parent`, never through
// a link. `shown()` names it in a failure: only a failure pays for its path.
template <typename Shown>
FileDescriptor openFolder(int parent, const QByteArray& name, Shown shown) {
    if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST)
        failWith(shown(), errno);
    FileDescriptor folder(::openat(parent, name.constData(), folderFlags));
    if (folder.get() < 0)
        failWith(shown(), errno);
    if (::fchmod(folder.get(), 0755) != 0)
        failWith(shown(), errno);
    return folder;
}

// The components of a path that has no empty one.
std::vector<QByteArrayView> componentsOf(const QByteArray& path) {
    std::vector<QByteArrayView> components;
    for (qsizetype start = 0; start <= path.size();) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0)
            end = path.size();
        components.push_back(QByteArrayView(path).sliced(start, end - start));
        start = end + 1;
    }
    return components;
}

// The folders from the bundle's top down to the last one an entry went
// into, each held open: the next entry opens only the folders its path
// does not share with the last one's. An entry so costs its own depth at
// most, and a folder whose entries the archive lists together is opened
// once for all of them, however deep it lies. Only the deepest
// `mostHeldOpen` folders keep their descriptor; going back up above them
// opens the way down again from the top, which costs no more than the
// entry's depth either.
class FolderWalk {
public:
    static constexpr std::size_t mostHeldOpen = 64;

    FolderWalk(int bundle, QString bundleName)
        : m_bundle(bundle)
        , m_bundleName(std::move(bundleName)) {}

    /// The folder `components[0, count)` below the bundle, created as needed.
    int folder(const std::vector<QByteArrayView>& components, std::size_t count) {
        std::size_t shared = 0;
        while (shared < count && shared < m_levels.size() &&
               m_levels[shared].name == components[shared])
            ++shared;
        m_levels.resize(shared);
        if (!m_levels.empty() && m_levels.back().folder.get() < 0)
            reopen();
        for (std::size_t i = shared; i < count; ++i) {
            QByteArray name = components[i].toByteArray();
            FileDescriptor opened =
                openFolder(current(), name, [&] { return shownUpTo(components, i + 1); });
            m_levels.push_back({std::move(name), std::move(opened)});
            if (m_levels.size() > mostHeldOpen)
                m_levels[m_levels.size() - mostHeldOpen - 1].folder.reset();
        }
        return current();
    }

private:
    struct Level {
        QByteArray name;
        FileDescriptor folder;
    };

    int current() const { return m_levels.empty() ? m_bundle : m_levels.back().folder.get(); }

    // The levels' folders, made by this walk, are opened again from the top
    // down; the deepest `mostHeldOpen` stay open.
    void reopen() {
        int parent = m_bundle;
        FileDescriptor passing;
        const std::size_t kept =
            m_levels.size() > mostHeldOpen ? m_levels.size() - mostHeldOpen : 0;
        for (std::size_t i = 0; i < m_levels.size(); ++i) {
            Level& level = m_levels[i];
            FileDescriptor opened(::openat(parent, level.name.constData(), folderFlags));
            if (opened.get() < 0)
                failWith(shownUpTo(i + 1), errno);
            if (i >= kept) {
                level.folder = std::move(opened);
                parent = level.folder.get();
            } else {
                passing = std::move(opened);
                parent = passing.get();
            }
        }
    }

    // The bundle's name and the first `count` components, for a message.
    QString shownUpTo(const std::vector<QByteArrayView>& components, std::size_t count) const {
        QByteArray path = QFile::encodeName(m_bundleName);
        for (std::size_t i = 0; i < count; ++i)
            path.append('/').append(components[i]);
        return QFile::decodeName(path);
    }
    QString shownUpTo(std::size_t count) const {
        std::vector<QByteArrayView> names;
        for (std::size_t i = 0; i < count; ++i)
            names.push_back(m_levels[i].name);
        return shownUpTo(names, count);
    }

    int m_bundle;
    QString m_bundleName;
    std::vector<Level> m_levels;
};

void writeFile(const ZipArchive& archive, const ZipArchive::Entry& entry, int parent,
               const QByteArray& name, const QString& shown, mode_t mode, qint64& total,
               qint64 byteLimit) {
    FileDescriptor file(::openat(parent, name.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0)
        failWith(shown, errno);
    if (::fchmod(file.get(), mode) != 0)
        failWith(shown, errno);
    archive.read(entry, [&](const char* data, qint64 size) {
        total += size;
        if (total > byteLimit)
            throw PenlowError(ZipRefusal::tooLarge());
        if (const int error = writeAll(file.get(), QByteArrayView(data, size)); error != 0)
            failWith(shown, error);
    });
    if (::close(file.release()) != 0)
        failWith(shown, errno);
}

// Moves the new bundle into place. With an old copy there, the two change
// places in one step, so the app is never missing or half there; the old
// copy then lies in staging.
void moveIntoPlace(int staging, int apps, const QByteArray& name, const QString& shown) {
    if (::renameat2(staging, name.constData(), apps, name.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EEXIST &&
        ::renameat2(staging, name.constData(), apps, name.constData(), RENAME_EXCHANGE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        failWith(shown, errno);
    // A file system without those operations: the old copy steps aside, the
    // new one moves in, and the old one comes back when that fails.
    static constexpr char aside[] = ".previous";
    struct stat info {};
    const bool hadOld = ::fstatat(apps, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (hadOld && ::renameat(apps, name.constData(), staging, aside) != 0)
        failWith(shown, errno);
    if (::renameat(staging, name.constData(), apps, name.constData()) != 0) {
        const int error = errno;
        if (hadOld)
            ::renameat(staging, aside, apps, name.constData());
        failWith(shown, error);
    }
}

} // namespace

void ZipUnpacker::sweep(const QString& appsFolder, const QDateTime& now) {
    DIR* folder = ::opendir(QFile::encodeName(appsFolder).constData());
    if (!folder)
        return;
    QStringList stale;
    const qint64 oldest = now.toSecsSinceEpoch() - staleStagingSeconds;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, stagingPrefix, sizeof stagingPrefix - 1) != 0)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode) && info.st_mtime < oldest)
            stale.append(appsFolder + u'/' + QFile::decodeName(entry->d_name));
    }
    ::closedir(folder);
    for (const QString& path : stale)
        removeTree(path);
}

QString ZipUnpacker::install(const ZipArchive& archive, const QString& candidate,
                             const QString& bundleName, const QString& program,
                             const QString& appsFolder, qint64 byteLimit) {
    // The installer's own folders begin with "."; a bundle named so would
    // be taken for one of them and swept.
    if (bundleName.startsWith(u'.'))
        throw PenlowError(QStringLiteral("Could not install ") + bundleName +
                          QStringLiteral(": names that begin with \".\" are kept for the "
                                         "installer's own folders."));
    const QString prefix = candidate + u'/';
    const qint64 placeLength = QFile::encodeName(appsFolder + u'/' + bundleName).size();
    for (const ZipArchive::Entry& entry : archive.entries()) {
        if (entry.path.startsWith(prefix) &&
            placeLength + QFile::encodeName(entry.path.mid(prefix.size() - 1)).size() >
                ZipRefusal::longestPath)
            throw PenlowError(ZipRefusal::tooLong());
    }

    QByteArray stagingPath = QFile::encodeName(appsFolder + u'/' + QLatin1String(stagingPrefix) +
                                               QStringLiteral("XXXXXX"));
    if (!::mkdtemp(stagingPath.data()))
        failWith(appsFolder, errno);
    struct Cleanup {
        QString path;
        ~Cleanup() { removeTree(path); }
    } cleanup{QFile::decodeName(stagingPath)};

    const FileDescriptor apps(::open(QFile::encodeName(appsFolder).constData(), folderFlags));
    const FileDescriptor staging(::open(stagingPath.constData(), folderFlags));
    if (apps.get() < 0 || staging.get() < 0)
        failWith(appsFolder, errno);
    const QByteArray nativeName = QFile::encodeName(bundleName);
    const FileDescriptor bundle = openFolder(staging.get(), nativeName, [&] { return bundleName; });

    FolderWalk walk(bundle.get(), bundleName);
    qint64 total = 0;
    std::vector<const ZipArchive::Entry*> links;
    for (const ZipArchive::Entry& entry : archive.entries()) {
        if (!entry.path.startsWith(prefix))
            continue;
        const QString relative = entry.path.mid(prefix.size());
        const QByteArray native = QFile::encodeName(relative);
        const std::vector<QByteArrayView> components = componentsOf(native);
        switch (entry.kind) {
        case ZipArchive::Entry::Kind::directory:
            walk.folder(components, components.size());
            break;
        case ZipArchive::Entry::Kind::file: {
            // The program is executable even when the archive forgot to say so.
            const mode_t mode = entry.executable || relative == program ? 0755 : 0644;
            writeFile(archive, entry, walk.folder(components, components.size() - 1),
                      components.back().toByteArray(), bundleName + u'/' + relative, mode, total,
                      byteLimit);
            break;
        }
        case ZipArchive::Entry::Kind::link:
            links.push_back(&entry);
            break;
        }
    }
    // Links come last, so no file above was created through one.
    for (const ZipArchive::Entry* link : links) {
        const QString relative = link->path.mid(prefix.size());
        const QByteArray native = QFile::encodeName(relative);
        const std::vector<QByteArrayView> components = componentsOf(native);
        if (::symlinkat(link->target.constData(), walk.folder(components, components.size() - 1),
                        components.back().toByteArray().constData()) != 0)
            failWith(bundleName + u'/' + relative, errno);
    }
    moveIntoPlace(staging.get(), apps.get(), nativeName, bundleName);
    return appsFolder + u'/' + bundleName;
}

} // namespace penlow
