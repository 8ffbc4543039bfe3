/*
 * Carries SIGINT and SIGTERM from a signal handler to the main thread through a Unix socket pair.
 * The handler writes one byte per signal to one end, and a QSocketNotifier on the other end calls
 * onSignal from the event loop. There the first byte cancels the interruption token and any later
 * byte ends the process with status 1.
 */
#include "app/cli/interrupt_watch.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace penlow {

namespace {
// The handler may only write to a descriptor; the main thread does the rest.
int signalPipe[2] = {-1, -1};

// Only an async-signal-safe write happens here; the byte's value is never read.
void forwardSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}
} // namespace

InterruptWatch::InterruptWatch(QObject* parent)
    : QObject(parent) {
    // If the pair cannot be made, no handler is installed and both signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatch::onSignal);
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

InterruptWatch::~InterruptWatch() {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

void InterruptWatch::onSignal() {
    char bytes[16];
    // One read takes up to 16 queued signals; each byte counts as one, so two signals arriving
    // together already exit.
    const auto count = ::read(signalPipe[1], bytes, sizeof bytes);
    for (ssize_t i = 0; i < count; ++i) {
        if (m_interrupted) {
            const char line[] = "Corvane Penlow: Interrupted again — stopped at once; audio not "
                                "yet uploaded is lost.\n";
            [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
            ::_exit(1);
        }
        m_interrupted = true;
        const char line[] = "Corvane Penlow: Stopping the call — uploading the last audio "
                            "(interrupt again to quit at once).\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
        m_interruption.cancel();
    }
}

} // namespace penlow
