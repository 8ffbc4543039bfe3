#include "platform/detached_process.h"

#include "base/error.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace penlow {

namespace {

[[noreturn]] void fail(const QString& program, int error) {
    throw PenlowError(QStringLiteral("Could not start ") + program + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(error)) + u'.');
}

// Only async-signal-safe calls from here on: the parent has other threads.
[[noreturn]] void reportAndExit(int pipe, int error) {
    (void)!::write(pipe, &error, sizeof error);
    ::_exit(127);
}

void markCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The open descriptors from `first` on as /proc lists them, read with the
// bare system call into the stack: readdir may allocate. False when the
// list cannot be read to its end.
bool markListedCloseOnExec(int first) {
    const int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return false;
    alignas(dirent64) char entries[4096];
    long got = 0;
    while ((got = ::syscall(SYS_getdents64, listing, entries, sizeof entries)) > 0 ||
           (got < 0 && errno == EINTR))
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            // "." and ".." are no numbers.
            long fd = entry->d_name[0] ? 0 : -1;
            for (const char* digit = entry->d_name; *digit && fd >= 0; ++digit)
                fd = *digit >= '0' && *digit <= '9' ? fd * 10 + (*digit - '0') : -1;
            if (fd >= first && fd != listing)
                markCloseOnExec(int(fd));
        }
    ::close(listing);
    return got == 0;
}

// Marks every descriptor from `first` on close-on-exec. Kernels before 5.11
// have no close_range for that: there the descriptors open are marked each
// on its own, and where /proc cannot tell which they are, each possible one
// up to `limit`.
void closeOnExecFrom(int first, int limit) {
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0 ||
        markListedCloseOnExec(first))
        return;
    for (int fd = first; fd < limit; ++fd)
        markCloseOnExec(fd);
}

// The kernel's default ceiling on descriptor numbers (fs.nr_open).
constexpr int defaultDescriptorCeiling = 1 << 20;

// How far the last resort of closeOnExecFrom looks: as far as this process
// may open descriptors, but never past the kernel's default ceiling, as
// containers set limits up to 2^30 that would take a call for each (read
// before the fork: getrlimit is not async-signal-safe everywhere).
int descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
        limit.rlim_cur > static_cast<rlim_t>(defaultDescriptorCeiling))
        return defaultDescriptorCeiling;
    return static_cast<int>(limit.rlim_cur);
}

} // namespace

void startDetachedProcess(const QString& program, const QStringList& arguments,
                          const QString& workingDirectory) {
    // Everything the child needs is prepared before the fork.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(workingDirectory);
    const int limit = descriptorLimit();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        fail(program, errno);
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        fail(program, error);
    }
    if (intermediate == 0) {
        ::close(report[0]);
        ::setsid();
        // The second fork leaves the program to init: nobody here reaps it.
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            reportAndExit(report[1], errno);
        if (grandchild > 0)
            ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0)
            reportAndExit(report[1], errno);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            ::close(null);
        // Nothing this process holds open reaches the program.
        closeOnExecFrom(STDERR_FILENO + 1, limit);
        if (::chdir(folder.constData()) != 0)
            reportAndExit(report[1], errno);
        // An ignored signal or a blocked one survives exec: the program
        // starts with signals as a fresh one expects them, whatever this
        // process chose for its own (it ignores SIGPIPE, for one).
        for (int number = 1; number < NSIG; ++number)
            ::signal(number, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), environ);
        reportAndExit(report[1], errno);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    // The write end closes on a successful exec; an errno arrives otherwise.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error))
        fail(program, error);
}

} // namespace penlow
