#include "infra/conductor_secret_files.h"

#include "base/error.h"
#include "base/private_file.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penlow {

namespace {

QString systemError(const QString& what, const QString& path, int error) {
    return what + u' ' + path + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error)) + u'.';
}

// The root must be a real folder of this user: a folder owned by someone
// else could have our run folders swapped under the helper.
void prepareRoot(const QString& root) {
    createPrivateDirectory(root);
    struct stat info {};
    const QByteArray native = QFile::encodeName(root);
    if (::lstat(native.constData(), &info) != 0)
        throw PenlowError(systemError(QStringLiteral("Could not use the folder"), root, errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw PenlowError(systemError(QStringLiteral("Could not use the folder"), root, EPERM));
}

// The run's claim on its folder: an exclusive lock on the folder itself, held
// for the run's life by whichever process made it (the kernel drops it when
// that process dies, however it dies), so a sweep by any process can tell a
// live run from a crashed one. Waits out a sweep that holds the folder for a
// moment; the folder it then holds must still be there.
int lockRunFolder(const QString& directory) {
    const int fd = ::open(QFile::encodeName(directory).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw PenlowError(
            systemError(QStringLiteral("Could not use the folder"), directory, errno));
    struct stat info {};
    int error = 0;
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            error = errno;
            break;
        }
    if (!error && (::fstat(fd, &info) != 0 || info.st_nlink == 0))
        error = ENOENT;
    if (error) {
        ::close(fd);
        throw PenlowError(
            systemError(QStringLiteral("Could not use the folder"), directory, error));
    }
    return fd;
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

} // namespace

ConductorSecretFiles::ConductorSecretFiles(const QMap<ConductorSecret, QString>& values,
                                           const QString& root, const Prepared& prepared) {
    prepareRoot(root);
    const QString directory = QDir::cleanPath(QDir(root).absolutePath()) + u'/' +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray nativeDirectory = QFile::encodeName(directory);
    if (::mkdir(nativeDirectory.constData(), 0700) != 0)
        throw PenlowError(
            systemError(QStringLiteral("Could not create the folder"), directory, errno));
    m_directory = directory;
    // From here on, a failure must take the folder with it: the destructor
    // of a half-built object does not run.
    try {
        m_lock = lockRunFolder(m_directory);
        if (::chmod(nativeDirectory.constData(), 0700) != 0)
            throw PenlowError(
                systemError(QStringLiteral("Could not set the permissions of"), directory, errno));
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
            const QString path = m_directory + u'/' + rawValue(kind);
            const int fd = ::open(QFile::encodeName(path).constData(),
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
    std::error_code ignored;
    removeTree(m_directory, ignored);
    ::close(m_lock);
}

void ConductorSecretFiles::remove() {
    std::error_code error;
    if (!removeTree(m_directory, error))
        throw PenlowError(
            systemError(QStringLiteral("Could not remove the folder"), m_directory, error.value()));
}

void ConductorSecretFiles::sweep(const QString& root) {
    const QString base = QDir::cleanPath(QDir(root).absolutePath());
    std::error_code error;
    std::filesystem::directory_iterator entries(QFile::encodeName(base).toStdString(), error);
    if (error)
        return;
    for (const auto& entry : entries) {
        const QString path = base + u'/' + QFile::decodeName(entry.path().filename().c_str());
        // A folder some process still holds is a live run; one that can be
        // held is not, and stays held while it goes.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::error_code ignored;
        removeTree(path, ignored);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace penlow
