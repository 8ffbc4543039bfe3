/*
 * Keeps files private with POSIX calls. Folders are made with mode 0700. Files are replaced
 * through a 0600 temporary beside them, which writeAll fills, which is synced, and which is then
 * renamed over the target. Stale temporaries of that naming are swept away. Failures become a
 * PenlowError naming the action, the path and the strerror text.
 */
#include "base/private_file.h"

#include "base/error.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penlow {

namespace {

// Never returns, so abandon and each failing branch end here.
[[noreturn]] void failWith(const QString& what, const QString& path, int error) {
    throw PenlowError(what + u' ' + path + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(error)) + u'.');
}

} // namespace

void createPrivateDirectory(const QString& directory) {
    const QString absolute = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    QStringList missing;
    QString current = absolute;
    // Climbs from the target to the first existing path, collecting the missing ones parent first:
    // with /a existing, /a/b/c gives /a/b, then /a/b/c.
    for (;;) {
        struct stat info {};
        if (::stat(QFile::encodeName(current).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                failWith(QStringLiteral("Could not create the folder"), current, ENOTDIR);
            break;
        }
        if (errno != ENOENT)
            failWith(QStringLiteral("Could not create the folder"), current, errno);
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        // At the root the path is its own parent, so the walk stops there.
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString& folder : missing) {
        const QByteArray native = QFile::encodeName(folder);
        // EEXIST passes, as the folder may appear between the stat and this mkdir.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            failWith(QStringLiteral("Could not create the folder"), folder, errno);
        // The umask may have taken bits away; 0700 is what the folder must be.
        if (::chmod(native.constData(), 0700) != 0)
            failWith(QStringLiteral("Could not set the permissions of"), folder, errno);
    }
}

void writePrivateFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    QByteArray temporary = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") +
                                             target.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp creates the file exclusively with mode 0600; close-on-exec
    // keeps it from a helper started meanwhile on another thread.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        failWith(QStringLiteral("Could not write"), path, errno);
    // Closes and removes the temporary before throwing, so a failure leaves no copy behind.
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        failWith(QStringLiteral("Could not write"), path, error);
    };
    if (::fchmod(fd, 0600) != 0)
        abandon(errno);
    if (const int error = writeAll(fd, bytes))
        abandon(error);
    // Syncing first makes the content durable before it takes the target's name.
    if (::fsync(fd) != 0)
        abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        failWith(QStringLiteral("Could not write"), path, error);
    }
    // The temporary sits in the target's folder, so this rename replaces the target in one step.
    if (::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) !=
        0) {
        const int error = errno;
        ::unlink(temporary.constData());
        failWith(QStringLiteral("Could not write"), path, error);
    }
}

int writeAll(int fd, QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(fd, bytes.data(), static_cast<size_t>(bytes.size()));
        // A write cut short by a signal is retried with the same buffer.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // A write that takes nothing of a non-empty buffer would never end.
        if (n == 0)
            return EIO;
        // For example, 10 of 16 bytes written leaves 6 for the next round.
        bytes = bytes.sliced(n);
    }
    return 0;
}

void removeAbandonedCopies(const QString& path, const QDateTime& olderThan) {
    const QFileInfo target(path);
    // The whole name: a file named as a copy with more after it is not one.
    const QRegularExpression copy(QRegularExpression::anchoredPattern(
        QStringLiteral("\\.") + QRegularExpression::escape(target.fileName()) +
        QStringLiteral("\\.[A-Za-z0-9]{6}")));
    DIR* folder = ::opendir(QFile::encodeName(target.absolutePath()).constData());
    if (!folder)
        return;
    // Compared in whole seconds against st_mtime.
    const qint64 before = olderThan.toSecsSinceEpoch();
    while (const dirent* entry = ::readdir(folder)) {
        if (!copy.match(QFile::decodeName(entry->d_name)).hasMatch())
            continue;
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW makes fstatat describe a link itself, so S_ISREG skips links and
        // their targets stay untouched; unlink failures are ignored.
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_mtime < before)
            ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

} // namespace penlow
