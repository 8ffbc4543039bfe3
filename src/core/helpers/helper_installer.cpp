/*
 * Copies the bundled helper tools into the user's install folder and holds the path rules used to
 * find and run them. `installIfNeeded` runs `install` on a detached thread under a mutex, so two
 * installs never overlap. `install` creates the folder, then calls `installOne` for each name and
 * finally for VERSION. Every file-system step reports trouble by throwing a StepFailure sentence,
 * which `install` wraps once into the PenlowError "Helpers could not be installed to …" text. The
 * static members `resolve`, `environment` and `homeDirectory` work out paths only and never touch
 * the install folder.
 */
#include "helpers/helper_installer.h"

#include "async/wakeup.h"
#include "base/error.h"
#include "base/private_file.h"
#include "helpers/helpers_log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penlow {

namespace {

/// A file-system step that failed; its text becomes the tail of the
/// "Helpers could not be installed to ..." sentence.
struct StepFailure {
    // A whole sentence ending in a period, so `failure` can append it after "<directory>: "
    // unchanged.
    QString description;
};

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Builds "Could not <what> <path>: <strerror text>.", for example "Could not create the folder
// /a/b: <system text>." `error` is passed in rather than read here, because building strings may
// change errno.
[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw StepFailure{QStringLiteral("Could not %1 %2: %3.").arg(what, path, systemError(error))};
}

/// Creates `path` and any missing parents with mode 0755.
void makeDirectories(const QString& path) {
    // For "/a/b" the parts are "a" and "b", and the loop tries "/a" and then "/a/b". A folder that
    // already exists (EEXIST) is passed over and keeps its mode.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0755) == 0) {
            // The umask may have narrowed it; the folders are meant to be 0755.
            if (::chmod(native.constData(), 0755) != 0)
                fail(QStringLiteral("set the permissions of"), current, errno);
        } else if (errno != EEXIST) {
            fail(QStringLiteral("create the folder"), current, errno);
        }
    }
    // Only the final folder has its mode forced every time, so an install folder that already
    // existed with other permissions is set back to 0755.
    if (::chmod(QFile::encodeName(path).constData(), 0755) != 0)
        fail(QStringLiteral("set the permissions of"), path, errno);
}

/// The whole file, or nothing when it cannot be opened or read.
std::optional<QByteArray> readFile(const QString& path, int* errorOut = nullptr) {
    // A missing or unreadable file gives nothing. `installOne` treats a missing target this way
    // and goes on to write a fresh copy.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errorOut)
            *errorOut = errno;
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[64 * 1024];
    // A read interrupted by a signal (EINTR) is retried. Any other read error closes the
    // descriptor and gives nothing.
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errorOut)
                *errorOut = errno;
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(buffer, count);
    }
    ::close(fd);
    return bytes;
}

/// Writes `bytes` to a new file at `path`: refuses an existing file or a
/// symbolic link there, and sets `mode` whatever the umask.
void writeExclusive(const QString& path, const QByteArray& bytes, int mode) {
    // O_EXCL with O_NOFOLLOW makes the open fail, rather than write through, when anything already
    // sits at `path`, a dangling link included.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        fail(QStringLiteral("create"), path, errno);
    // The descriptor is closed before rethrowing. A half-written temp file is left for TempCleanup
    // to delete.
    try {
        if (const int error = writeAll(fd, bytes))
            fail(QStringLiteral("write"), path, error);
        if (::fchmod(fd, mode) != 0)
            fail(QStringLiteral("set the permissions of"), path, errno);
        // The rename must never publish a file whose bytes are not yet down.
        if (::fsync(fd) != 0)
            fail(QStringLiteral("write"), path, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // A failing close counts as a failed write, because the data may not have reached the file.
    if (::close(fd) != 0)
        fail(QStringLiteral("write"), path, errno);
}

/// Deletes the temp file on every way out of one tool's replacement.
class TempCleanup {
public:
    // Once the rename has succeeded the temp name no longer exists, so the unlink in the
    // destructor finds nothing and does no harm.
    explicit TempCleanup(QByteArray path)
        : m_path(std::move(path)) {}
    ~TempCleanup() { ::unlink(m_path.constData()); }
    TempCleanup(const TempCleanup&) = delete;
    TempCleanup& operator=(const TempCleanup&) = delete;

private:
    QByteArray m_path;
};

} // namespace

HelperInstaller::HelperInstaller(std::optional<QString> bundleDirectory,
                                 const QString& applicationSupportDirectory)
    : m_bundleDirectory(std::move(bundleDirectory))
    , m_directory(QDir::cleanPath(applicationSupportDirectory + QStringLiteral("/Corvane/bin"))) {
}

HelperInstaller::~HelperInstaller() = default;

// A function-local static, built once on first use from the executable's folder and the real
// environment.
HelperInstaller& HelperInstaller::shared() {
    static HelperInstaller installer(
        bundledHelpersDirectory(),
        applicationSupportDirectory(homeDirectory(), QProcessEnvironment::systemEnvironment()));
    return installer;
}

const QStringList& HelperInstaller::names() {
    static const QStringList list{
        QStringLiteral("ai-subs"),
        QStringLiteral("ai-subs-alerts"),
        QStringLiteral("claude-accounts"),
        QStringLiteral("claude-accounts-serve.py"),
        QStringLiteral("corvane-conductor-onboard"),
    };
    return list;
}

QCoro::Task<void> HelperInstaller::installIfNeeded() {
    // Reads, digests and writes block: they run on a thread of their own
    // while the caller's event loop turns.
    auto outcome = std::make_shared<std::exception_ptr>();
    Wakeup done;
    // The thread holds its own copies of `outcome` and `done`. An exception is caught here and
    // stored, then rethrown on the caller's side after the wait.
    std::thread([this, outcome, done]() mutable {
        try {
            install();
        } catch (...) {
            *outcome = std::current_exception();
        }
        done.wake();
    }).detach();
    // The rethrow comes after the wait, so the caller sees the install's PenlowError as if the
    // install had run inline.
    co_await done;
    if (*outcome)
        std::rethrow_exception(*outcome);
}

void HelperInstaller::install() {
    // The lock keeps a second install from writing the same temp files at the same time.
    std::lock_guard lock(m_mutex);
    try {
        // Without bundled tools nothing can be copied. This is reported through the same failure
        // sentence as any other step.
        if (!m_bundleDirectory)
            throw StepFailure{QStringLiteral("The app has no bundled helpers directory.")};
        makeDirectories(m_directory);
        // VERSION is written only after every tool has been written without a throw.
        for (const QString& name : names())
            installOne(name, 0755);
        installOne(QStringLiteral("VERSION"), 0644);
    } catch (const StepFailure& failed) {
        throw PenlowError(failure(failed.description, m_directory));
    }
}

void HelperInstaller::installOne(const QString& name, int mode) {
    const QString source = *m_bundleDirectory + QLatin1Char('/') + name;
    const QString target = m_directory + QLatin1Char('/') + name;
    const QByteArray targetPath = QFile::encodeName(target);

    // Only the bundled copy must be readable. A target that is missing or unreadable just counts
    // as not installed.
    int readError = 0;
    const std::optional<QByteArray> bundled = readFile(source, &readError);
    if (!bundled)
        fail(QStringLiteral("read"), source, readError);
    const std::optional<QByteArray> installed = readFile(target);

    // When the digests are equal the bytes are left alone and only the mode is reset, so an
    // installed copy whose mode was changed is repaired without a rewrite.
    if (installed && QCryptographicHash::hash(*installed, QCryptographicHash::Sha256) ==
                         QCryptographicHash::hash(*bundled, QCryptographicHash::Sha256)) {
        if (::chmod(targetPath.constData(), mode) != 0)
            fail(QStringLiteral("set the permissions of"), target, errno);
        return;
    }

    const QString temp = target + QStringLiteral(".tmp");
    const QByteArray tempPath = QFile::encodeName(temp);
    struct stat info {};
    // lstat also finds a leftover link or file from an earlier run. It must go first, because
    // `writeExclusive` refuses any existing entry.
    if (::lstat(tempPath.constData(), &info) == 0 && ::unlink(tempPath.constData()) != 0)
        fail(QStringLiteral("delete"), temp, errno);
    // Declared before the write, so a failure in `writeExclusive` or `rename` still removes the
    // temp file.
    TempCleanup cleanup(tempPath);

    writeExclusive(temp, *bundled, mode);
    // The temp file is in the same folder as the target, so the rename replaces the target in one
    // step and a reader sees either the old copy or the new one.
    if (::rename(tempPath.constData(), targetPath.constData()) != 0)
        fail(QStringLiteral("replace"), target, errno ? errno : EIO);

    // Only tool names are logged, "Updated" when an earlier copy was readable and "Installed"
    // otherwise. VERSION is not logged.
    if (name != QLatin1String("VERSION")) {
        qCInfo(helpersLog, "%s helper %s", installed ? "Updated" : "Installed",
               qUtf8Printable(name));
    }
}

QString HelperInstaller::applicationSupportDirectory(const QString& home,
                                                     const QProcessEnvironment& environment) {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    const QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome))
        return QDir::cleanPath(dataHome);
    return QDir::cleanPath(home + QStringLiteral("/.local/share"));
}

QString HelperInstaller::directory(const QString& home, const QProcessEnvironment& environment) {
    return applicationSupportDirectory(home, environment) + QStringLiteral("/Corvane/bin");
}

std::optional<QString> HelperInstaller::resolve(const QString& name, const QString& override,
                                                const QProcessEnvironment& environment,
                                                const QString& home) {
    QStringList candidates;
    // If the override variable is set, it alone is tried, even when empty. An empty value is
    // skipped by the loop below, so the result is nothing and there is no fallback to the usual
    // folders. An empty `environment` skips the override lookup entirely.
    if (!environment.isEmpty() && environment.contains(override)) {
        candidates << environment.value(override);
    } else {
        candidates << directory(home, environment) + QLatin1Char('/') + name
                   << QDir::cleanPath(home + QStringLiteral("/bin/") + name)
                   << QStringLiteral("/usr/local/bin/") + name;
    }
    // The candidates are tried in order and the first regular file the process may execute wins.
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        const QFileInfo info(candidate);
        if (info.isFile() &&
            ::access(QFile::encodeName(info.absoluteFilePath()).constData(), X_OK) == 0) {
            // Absolute, so that the child is this file and never a PATH search.
            return info.absoluteFilePath();
        }
    }
    return std::nullopt;
}

QProcessEnvironment HelperInstaller::environment(QProcessEnvironment environment) {
    return HelperInstaller::environment(std::move(environment), directory(homeDirectory()));
}

QProcessEnvironment HelperInstaller::environment(QProcessEnvironment environment,
                                                 const QString& installDirectory) {
    QString home = environment.value(QStringLiteral("HOME"));
    if (!environment.contains(QStringLiteral("HOME")))
        home = homeDirectory();
    // For example, with install folder /h/.local/share/Corvane/bin and HOME=/h, PATH becomes
    // "/h/.local/share/Corvane/bin:/usr/bin:/bin:/usr/local/bin:/h/bin". Any PATH the environment
    // had is replaced.
    environment.insert(QStringLiteral("PATH"),
                       installDirectory + QStringLiteral(":/usr/bin:/bin:/usr/local/bin:") + home +
                           QStringLiteral("/bin"));
    return environment;
}

QString HelperInstaller::failure(const QString& message, const QString& directory) {
    return QStringLiteral("Helpers could not be installed to ") + directory + QStringLiteral(": ") +
           message;
}

QString HelperInstaller::homeDirectory() {
    // An empty HOME counts as unset. The user database is tried next, and the root folder is the
    // last resort.
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QFile::decodeName(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return QFile::decodeName(entry->pw_dir);
    return QDir::rootPath();
}

std::optional<QString> HelperInstaller::bundledHelpersDirectory() {
    // When that folder does not exist, the result is nothing and `install` fails with "The app has
    // no bundled helpers directory."
    const QString path = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/../share/corvane-penlow/helpers"));
    if (QFileInfo(path).isDir())
        return path;
    return std::nullopt;
}

} // namespace penlow
