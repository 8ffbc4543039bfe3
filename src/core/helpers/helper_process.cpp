#include "helpers/helper_process.h"

#include "base/error.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace penlow {

namespace {

[[noreturn]] void cannotStart(const QString& program, int error) {
    throw PenlowError(QStringLiteral("The helper tool %1 could not be started (%2).")
                          .arg(program, QString::fromLocal8Bit(std::strerror(error))));
}

void closeQuietly(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// argv and envp for posix_spawn: the strings are kept alive by `storage`.
class CStrings {
public:
    void add(QByteArray text) { m_storage.push_back(std::move(text)); }
    char** pointers() {
        m_pointers.clear();
        for (QByteArray& text : m_storage)
            m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char*> m_pointers;
};

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        closeQuietly(read);
        closeQuietly(write);
    }
};

} // namespace

HelperProcess::HelperProcess(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& environment) {
    const QByteArray path = QFile::encodeName(program);
    CStrings argv;
    argv.add(path);
    for (const QString& argument : arguments)
        argv.add(argument.toLocal8Bit());
    CStrings envp;
    for (const QString& key : environment.keys())
        envp.add((key + u'=' + environment.value(key)).toLocal8Bit());

    // Both ends close on exec here; the child gets the write ends only through
    // the dup2 actions below, which clear that flag on its copies.
    Pipe out;
    Pipe err;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        cannotStart(program, errno);
    out.read = fds[0];
    out.write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        cannotStart(program, errno);
    err.read = fds[0];
    err.write = fds[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    // Whatever the application holds open without close-on-exec (its own or a
    // library's) stays out of the helper.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own makes the tool the leader of a process group that
    // a stop can reach whole, grandchildren included. Signals start out as a
    // fresh program expects them: none blocked, none ignored.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.constData(), &actions, &attributes,
                                      argv.pointers(), envp.pointers());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        cannotStart(program, spawned);

    m_pid = pid;
    // Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd < 0) {
        const int error = errno;
        signalGroup(SIGKILL);
        reap();
        cannotStart(program, error);
    }
    closeQuietly(out.write);
    closeQuietly(err.write);
    ::fcntl(out.read, F_SETFL, ::fcntl(out.read, F_GETFL) | O_NONBLOCK);
    ::fcntl(err.read, F_SETFL, ::fcntl(err.read, F_GETFL) | O_NONBLOCK);
    m_stdout = std::exchange(out.read, -1);
    m_stderr = std::exchange(err.read, -1);
}

HelperProcess::~HelperProcess() {
    if (m_pid > 0 && !m_reaped) {
        signalGroup(SIGKILL);
        reap();
    }
    closeQuietly(m_pidfd);
    closeQuietly(m_stdout);
    closeQuietly(m_stderr);
}

bool HelperProcess::exited() const {
    if (m_reaped)
        return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid != 0;
}

void HelperProcess::signalGroup(int signal) const {
    if (m_pid > 0 && !m_reaped)
        ::kill(-m_pid, signal);
}

int HelperProcess::reap() {
    if (m_reaped)
        return m_exitCode;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    m_reaped = true;
    if (result < 0)
        m_exitCode = 128 + SIGKILL;
    else if (WIFSIGNALED(status))
        m_exitCode = 128 + WTERMSIG(status);
    else
        m_exitCode = WEXITSTATUS(status);
    return m_exitCode;
}

void HelperProcess::closeStdout() {
    closeQuietly(m_stdout);
}
void HelperProcess::closeStderr() {
    closeQuietly(m_stderr);
}

} // namespace penlow
