#include "platform/detached_process.h"

#include "base/error.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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
        ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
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
