#include "platform/detached_process.h"

#include "base/error.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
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

// Marks every descriptor from `first` on close-on-exec. Kernels before 5.11
// have no close_range for that: there each possible descriptor is marked on
// its own, up to `limit`, the most this process may have open.
void closeOnExecFrom(int first, int limit) {
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (int fd = first; fd < limit; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// How many descriptors this process may have open (read before the fork:
// getrlimit is not async-signal-safe everywhere).
int descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int>::max()))
        return 1 << 20; // the kernel's own ceiling (nr_open)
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
