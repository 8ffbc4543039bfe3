/*
 * Writes, ages out and removes the JSON files that hand a member's token to a sibling app. `write`
 * reads the session from the keychain and passes a uniquely named file to `writeFile`. `writeFile`
 * makes the folder private, sweeps aged files, then creates the new file exclusively. `sweep` and
 * `nextExpiry` are the steps HandoffExpiry repeats. `discard` deletes the file a failed launch
 * named, and `defaultRoot` picks a runtime or a disk folder.
 */
#include "siblings/session_handoff.h"

#include "async/clock.h"
#include "base/file_descriptor.h"
#include "base/folder_entries.h"
#include "base/json.h"
#include "base/private_file.h"
#include "helpers/helper_installer.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penlow {

namespace {

void sweepIn(int directory, const QDateTime& now) {
    // With a maximum age of 60 and a `now` of 1000, `oldest` is 940: a file last modified at 939
    // goes, one at 940 stays.
    const qint64 oldest = now.toSecsSinceEpoch() - SessionHandoff::maximumAgeSeconds;
    for (const QByteArray& name : folderEntries(directory)) {
        if (!name.endsWith(".json"))
            continue;
        struct stat info {};
        // The entry is examined without following links, so only regular files are removed. A
        // failed unlink is ignored.
        if (::fstatat(directory, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode) && info.st_mtime < oldest)
            ::unlinkat(directory, name.constData(), 0);
    }
}

// The handoff folder, opened without following a link, owned by this user and
// narrowed to 0700 whatever it was before.
int openPrivateFolder(const QString& root) {
    // O_NOFOLLOW refuses a symbolic link in place of the folder itself.
    const int fd = ::open(QFile::encodeName(root).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    // The mode is changed through the descriptor, so it applies to the very folder whose owner was
    // checked.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QCoro::Task<std::optional<QString>> SessionHandoff::write(QString orgHost, Keychain keychain,
                                                          QString root, const Clock& clock) {
    std::optional<MemberSession> session;
    try {
        // Any keychain failure just means no file, and the launch goes on without a session.
        session = co_await keychain(orgHost);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!session)
        co_return std::nullopt;

    const QString name =
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
    // The file holds only the token and the organisation host, as a JSON object.
    const QByteArray bytes = JSON(JSON::Object{{QStringLiteral("token"), JSON(session->token)},
                                               {QStringLiteral("org_host"), JSON(orgHost)}})
                                 .serialized();
    co_return writeFile(root, name, bytes, clock);
}

std::optional<QString> SessionHandoff::writeFile(const QString& root, const QString& name,
                                                 const QByteArray& bytes, const Clock& clock) {
    try {
        createPrivateDirectory(root);
    } catch (...) {
        return std::nullopt;
    }
    FileDescriptor folder(openPrivateFolder(root));
    if (folder.get() < 0)
        return std::nullopt;
    // Each write first clears aged files, so leftovers go even when no expiry watches.
    sweepIn(folder.get(), clock.now());

    const QByteArray native = QFile::encodeName(name);
    // O_EXCL fails when the name already exists, so an existing file is never reused or written
    // through.
    FileDescriptor file(::openat(folder.get(), native.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return std::nullopt;
    // A partial file would hand the sibling a broken token; it goes at once.
    const bool written = ::fchmod(file.get(), 0600) == 0 && writeAll(file.get(), bytes) == 0;
    // A failed close is treated like a failed write: the file is removed.
    if (!file.close() || !written) {
        ::unlinkat(folder.get(), native.constData(), 0);
        return std::nullopt;
    }
    return root + QLatin1Char('/') + name;
}

void SessionHandoff::sweep(const QString& root, const Clock& clock) {
    sweep(root, clock.now());
}

// Unlike `writeFile`, this neither creates the folder nor checks its owner; a missing folder is
// ignored.
void SessionHandoff::sweep(const QString& root, const QDateTime& now) {
    FileDescriptor folder(::open(QFile::encodeName(root).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() >= 0)
        sweepIn(folder.get(), now);
}

std::optional<QDateTime> SessionHandoff::nextExpiry(const QString& root, const QDateTime& now) {
    FileDescriptor folder(::open(QFile::encodeName(root).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return std::nullopt;
    // `sweep` takes a file once it is more than the maximum age old, in whole
    // seconds; one already due that it could not take is not waited for.
    std::optional<qint64> first;
    for (const QByteArray& name : folderEntries(folder.get())) {
        struct stat info {};
        if (!name.endsWith(".json") ||
            ::fstatat(folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        // `sweep` takes a file only once `now - maximumAgeSeconds` exceeds its mtime. Modified at
        // 940 with an age of 60, a file is due at 1001.
        const qint64 due = info.st_mtime + maximumAgeSeconds + 1;
        // Only the earliest due time still ahead of `now` counts.
        if (due > now.toSecsSinceEpoch() && (!first || due < *first))
            first = due;
    }
    if (!first)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*first, Qt::UTC);
}

void SessionHandoff::discard(const QStringList& arguments) {
    // Only the first flag counts. A flag with no value after it removes nothing.
    const qsizetype flag = arguments.indexOf(QStringLiteral("--session-file"));
    if (flag >= 0 && flag + 1 < arguments.size())
        ::unlink(QFile::encodeName(arguments.at(flag + 1)).constData());
}

QString SessionHandoff::defaultRoot(const QString& home, const QProcessEnvironment& environment) {
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    struct stat info {};
    // The runtime folder is used only when it is absolute, a directory owned by this user and
    // exactly 0700; `stat` follows a link to it.
    if (runtime.startsWith(QLatin1Char('/')) &&
        ::stat(QFile::encodeName(runtime).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700)
        return runtime + QStringLiteral("/corvane-penlow/handoff");
    return diskRoot(home, environment);
}

QString SessionHandoff::diskRoot(const QString& home, const QProcessEnvironment& environment) {
    return HelperInstaller::applicationSupportDirectory(home, environment) +
           QStringLiteral("/Corvane/handoff");
}

} // namespace penlow
