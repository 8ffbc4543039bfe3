#include "siblings/zip_unpacker.h"

#include "base/error.h"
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

namespace penlow {

namespace {

constexpr char stagingPrefix[] = ".staging-";

[[noreturn]] void failWith(const QString& what, int error) {
    throw PenlowError(QStringLiteral("Could not install ") + what + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(error)) + u'.');
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Opens (creating when missing) the folder `name` in `parent`, never through
// a link.
Descriptor openFolder(int parent, const QByteArray& name, const QString& shown) {
    if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST)
        failWith(shown, errno);
    Descriptor folder(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        failWith(shown, errno);
    if (::fchmod(folder.get(), 0755) != 0)
        failWith(shown, errno);
    return folder;
}

// The folder that holds `components`' last one, created as needed.
Descriptor openParent(int bundle, const QStringList& components) {
    Descriptor current(::dup(bundle));
    if (current.get() < 0)
        failWith(components.join(u'/'), errno);
    for (qsizetype i = 0; i + 1 < components.size(); ++i)
        current = openFolder(current.get(), QFile::encodeName(components[i]),
                             components.first(i + 1).join(u'/'));
    return current;
}

void writeFile(const ZipArchive& archive, const ZipArchive::Entry& entry, int parent,
               const QString& name, const QString& shown, mode_t mode, qint64& total,
               qint64 byteLimit) {
    Descriptor file(::openat(parent, QFile::encodeName(name).constData(),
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

    const Descriptor apps(::open(QFile::encodeName(appsFolder).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Descriptor staging(
        ::open(stagingPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (apps.get() < 0 || staging.get() < 0)
        failWith(appsFolder, errno);
    const QByteArray nativeName = QFile::encodeName(bundleName);
    const Descriptor bundle = openFolder(staging.get(), nativeName, bundleName);

    qint64 total = 0;
    std::vector<const ZipArchive::Entry*> links;
    for (const ZipArchive::Entry& entry : archive.entries()) {
        if (!entry.path.startsWith(prefix))
            continue;
        const QString relative = entry.path.mid(prefix.size());
        const QStringList components = relative.split(u'/');
        const QString shown = bundleName + u'/' + relative;
        switch (entry.kind) {
        case ZipArchive::Entry::Kind::directory:
            openFolder(openParent(bundle.get(), components).get(),
                       QFile::encodeName(components.back()), shown);
            break;
        case ZipArchive::Entry::Kind::file: {
            // The program is executable even when the archive forgot to say so.
            const mode_t mode = entry.executable || relative == program ? 0755 : 0644;
            writeFile(archive, entry, openParent(bundle.get(), components).get(), components.back(),
                      shown, mode, total, byteLimit);
            break;
        }
        case ZipArchive::Entry::Kind::link:
            links.push_back(&entry);
            break;
        }
    }
    // Links come last, so no file above was created through one.
    for (const ZipArchive::Entry* link : links) {
        const QStringList components = link->path.mid(prefix.size()).split(u'/');
        const Descriptor parent = openParent(bundle.get(), components);
        if (::symlinkat(link->target.constData(), parent.get(),
                        QFile::encodeName(components.back()).constData()) != 0)
            failWith(link->path, errno);
    }
    moveIntoPlace(staging.get(), apps.get(), nativeName, bundleName);
    return appsFolder + u'/' + bundleName;
}

} // namespace penlow
