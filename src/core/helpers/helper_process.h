#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace penlow {

/// One started helper child: the leader of a session and process group of
/// its own, standard input on the null device, standard output and standard
/// error on pipes whose read ends this object holds (non-blocking), and a
/// process descriptor that becomes readable when the child exits. The child
/// inherits no other descriptor of the application.
///
/// The child is never reaped behind the caller's back: it stays a zombie
/// until `reap()`, so its group id cannot be reused and a signal to the group
/// never reaches a stranger. Destroying the object kills the group with
/// SIGKILL if the child was not reaped yet, reaps it and closes everything.
class HelperProcess {
public:
    /// Starts `program` (a path, not searched) with `arguments` and exactly
    /// `environment`. Throws PenlowError naming the program, never the
    /// arguments.
    HelperProcess(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return m_pid; }
    /// Read ends; -1 once closed.
    int stdoutFd() const { return m_stdout; }
    int stderrFd() const { return m_stderr; }
    /// Readable once the child has exited.
    int exitFd() const { return m_pidfd; }

    /// Whether the child has exited; its status stays for `reap()`.
    bool exited() const;
    /// Whether `reap()` has run: the group is no longer signalled.
    bool reaped() const { return m_reaped; }
    /// Sends `signal` to every process of the child's group that is left.
    void signalGroup(int signal) const;
    /// Waits for the child (at once when it has exited) and returns its exit
    /// code; a child ended by a signal reports 128 + the signal number.
    int reap();

    void closeStdout();
    void closeStderr();

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    bool m_reaped = false;
    int m_exitCode = 0;
};

} // namespace penlow
