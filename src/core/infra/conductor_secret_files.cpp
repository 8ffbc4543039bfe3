#include "infra/conductor_secret_files.h"

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/folder_entries.h"
#include "base/private_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penlow {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString systemError(const QString& what, const QString& path, int error) {
    return what + u' ' + path + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error)) + u'.';
}

// The root, opened as the folder it is: a link in its place is refused (it
// could lead the run folders, and a sweep, anywhere), and so is a folder of
// another user, who could swap our run folders under the helper. An existing
// root is narrowed to 0700 whatever it was, so nobody else can reach into it.
int openRoot(const QString& root, bool narrow) {
    const int fd = ::open(QFile::encodeName(root).constData(), folderFlags);
    if (fd < 0)
        return -1;
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (info.st_uid != ::geteuid())
        error = EPERM;
    else if (narrow && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        error = errno;
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The run's claim on its folder: an exclusive lock on the folder itself, held
// for the run's life by whichever process made it (the kernel drops it when
// that process dies, however it dies), so a sweep by any process can tell a
// live run from a crashed one. Waits out a sweep that holds the folder for a
// moment; the folder it then holds must still be there.
int lockRunFolder(int root, const QByteArray& name, const QString& directory) {
    FileDescriptor fd(::openat(root, name.constData(), folderFlags));
    if (fd.get() < 0)
        throw PenlowError(
            systemError(QStringLiteral("Could not use the folder"), directory, errno));
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            throw PenlowError(
                systemError(QStringLiteral("Could not use the folder"), directory, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || info.st_nlink == 0)
        throw PenlowError(
            systemError(QStringLiteral("Could not use the folder"), directory, ENOENT));
    // The umask may have taken bits away; 0700 is what the folder must be.
    if (::fchmod(fd.get(), 0700) != 0)
        throw PenlowError(
            systemError(QStringLiteral("Could not set the permissions of"), directory, errno));
    return fd.release();
}

// Empties the folder open as `folder`, entering no link and no other file
// system.
void removeContents(int folder, dev_t device) {
    for (const QByteArray& entry : folderEntries(folder)) {
        const char* name = entry.constData();
        if (::unlinkat(folder, name, 0) == 0 || errno != EISDIR)
            continue;
        FileDescriptor inner(::openat(folder, name, folderFlags));
        struct stat info {};
        if (inner.get() >= 0 && ::fstat(inner.get(), &info) == 0 && info.st_dev == device)
            removeContents(inner.get(), device);
        ::unlinkat(folder, name, AT_REMOVEDIR);
    }
}

// remove_all removes links themselves, never what they point to.
bool removeTree(const QString& path, std::error_code& error) {
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
    if (!std::filesystem::exists(std::filesystem::symlink_status(native, error))) {
        if (!error)
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    std::filesystem::remove_all(native, error);
    return !error;
}

// The names this program gives its run folders, as whole names: "$" alone
// would also take one with a line end after it.
bool isRunFolderName(const QString& name) {
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    return uuid.match(name).hasMatch();
}

} // namespace

ConductorSecretFiles::ConductorSecretFiles(const QMap<ConductorSecret, QString>& values,
                                           const QString& root, const Prepared& prepared) {
    createPrivateDirectory(root);
    const QString base = QDir::cleanPath(QDir(root).absolutePath());
    const FileDescriptor rootFolder(openRoot(base, true));
    if (rootFolder.get() < 0)
        throw PenlowError(systemError(QStringLiteral("Could not use the folder"), base, errno));
    const QByteArray name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    const QString directory = base + u'/' + QString::fromLatin1(name);
    if (::mkdirat(rootFolder.get(), name.constData(), 0700) != 0)
        throw PenlowError(
            systemError(QStringLiteral("Could not create the folder"), directory, errno));
    m_directory = directory;
    // From here on, a failure must take the folder with it: the destructor
    // of a half-built object does not run.
    try {
        m_lock = lockRunFolder(rootFolder.get(), name, directory);
        if (prepared)
            prepared(m_directory);
        for (const ConductorSecret kind : allConductorSecrets()) {
            const QString value = values.value(kind);
            if (value.isEmpty())
                continue;
            if (isPassedInline(kind)) {
                m_arguments << QStringLiteral("--") + rawValue(kind) << value;
                continue;
            }
            // Made inside the folder this run holds, never by a path that
            // could have been swapped since.
            const QString path = m_directory + u'/' + rawValue(kind);
            const int fd = ::openat(m_lock, QFile::encodeName(rawValue(kind)).constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                throw PenlowError(QStringLiteral("Could not create a private credential file."));
            if (const int error = writeAll(fd, value.toUtf8())) {
                ::close(fd);
                throw PenlowError(systemError(QStringLiteral("Could not write"), path, error));
            }
            if (::close(fd) != 0)
                throw PenlowError(systemError(QStringLiteral("Could not write"), path, errno));
            m_arguments << QStringLiteral("--") + rawValue(kind) + QStringLiteral("-file") << path;
        }
    } catch (...) {
        std::error_code ignored;
        removeTree(m_directory, ignored);
        if (m_lock >= 0)
            ::close(m_lock);
        throw;
    }
}

ConductorSecretFiles::~ConductorSecretFiles() {
    emptyHeldFolder();
    std::error_code ignored;
    removeTree(m_directory, ignored);
    ::close(m_lock);
}

void ConductorSecretFiles::emptyHeldFolder() const {
    struct stat info {};
    if (m_lock >= 0 && ::fstat(m_lock, &info) == 0)
        removeContents(m_lock, info.st_dev);
}

void ConductorSecretFiles::remove() {
    // The credentials go from the folder the run holds, whatever its path
    // leads to now.
    emptyHeldFolder();
    std::error_code error;
    if (!removeTree(m_directory, error))
        throw PenlowError(
            systemError(QStringLiteral("Could not remove the folder"), m_directory, error.value()));
}

void ConductorSecretFiles::sweep(const QString& root) {
    const FileDescriptor rootFolder(openRoot(QDir::cleanPath(QDir(root).absolutePath()), false));
    if (rootFolder.get() < 0)
        return;
    struct stat rootInfo {};
    if (::fstat(rootFolder.get(), &rootInfo) != 0)
        return;
    for (const QByteArray& entry : folderEntries(rootFolder.get())) {
        const char* name = entry.constData();
        if (!isRunFolderName(QFile::decodeName(entry)))
            continue;
        // A folder some process still holds is a live run; one that can be
        // held is not, and stays held while it goes.
        const FileDescriptor run(::openat(rootFolder.get(), name, folderFlags));
        struct stat info {};
        if (run.get() < 0 || ::fstat(run.get(), &info) != 0 || info.st_uid != ::geteuid() ||
            info.st_dev != rootInfo.st_dev || ::flock(run.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        removeContents(run.get(), info.st_dev);
        ::unlinkat(rootFolder.get(), name, AT_REMOVEDIR);
    }
}

} // namespace penlow
