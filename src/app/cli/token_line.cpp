#include "app/cli/token_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace penlow {
namespace {

// The terminal as it was, and as it is while the token is typed.
termios shownTerminal;
termios silentTerminal;

// Everything up to readTokenLine may run in a signal handler:
// async-signal-safe calls only.

// Only while this process has the terminal: from the background a change
// would stop it (SIGTTOU), and the terminal is the shell's then.
void setTerminal(const termios& settings) {
    if (::tcgetpgrp(STDIN_FILENO) == ::getpgrp())
        ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

// A signal that ends the program while the token is typed ends it as at any
// prompt, with the terminal as it was: echo back on.
void endWhileTyping(int number) {
    setTerminal(shownTerminal);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

void stopWhileTyping(int number);

// Brought back, echo goes off again, whatever the shell set meanwhile.
void continueTyping(int) {
    const int saved = errno;
    setTerminal(silentTerminal);
    errno = saved;
}

struct Handling {
    int number;
    void (*handler)(int);
    int flags;
};

// Not deferred: the stop its handler raises must take effect in it.
constexpr Handling stopping{SIGTSTP, stopWhileTyping, SA_RESTART | SA_NODEFER};
// A read interrupted by a handler that returns starts again: no part of the
// token is lost.
constexpr Handling typing[] = {
    {SIGINT, endWhileTyping, 0},
    {SIGTERM, endWhileTyping, 0},
    {SIGQUIT, endWhileTyping, 0},
    {SIGHUP, endWhileTyping, 0},
    stopping,
    {SIGCONT, continueTyping, SA_RESTART},
};
constexpr int typingCount = int(std::size(typing));

struct sigaction actionOf(const Handling& handling) {
    struct sigaction action {};
    action.sa_handler = handling.handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handling.flags;
    return action;
}

// Ctrl-Z while the token is typed: the shell gets the terminal back as it
// was until SIGCONT. In an orphaned process group the stop is discarded and
// no SIGCONT comes, so the terminal is silenced here as well.
void stopWhileTyping(int number) {
    const int saved = errno;
    setTerminal(shownTerminal);
    ::signal(number, SIG_DFL);
    ::raise(number);
    const struct sigaction again = actionOf(stopping);
    ::sigaction(number, &again, nullptr);
    setTerminal(silentTerminal);
    errno = saved;
}

bool stopsOrContinues(const Handling& handling) {
    return handling.number == SIGTSTP || handling.number == SIGCONT;
}

} // namespace

QString readTokenLine() {
    const bool terminal = ::tcgetattr(STDIN_FILENO, &shownTerminal) == 0;
    struct sigaction before[typingCount] = {};
    for (int i = 0; i < typingCount; ++i) {
        ::sigaction(typing[i].number, nullptr, &before[i]);
        // An ignored signal stays ignored (SIGHUP under nohup). Off a
        // terminal, the signals that end a program simply end it.
        if (before[i].sa_handler == SIG_IGN || (!terminal && stopsOrContinues(typing[i])))
            continue;
        struct sigaction during = actionOf(typing[i]);
        if (!terminal)
            during.sa_handler = SIG_DFL;
        ::sigaction(typing[i].number, &during, nullptr);
    }
    if (terminal) {
        silentTerminal = shownTerminal;
        // The line end still shows, so what follows starts on a line of its own.
        silentTerminal.c_lflag = (silentTerminal.c_lflag & ~tcflag_t(ECHO)) | ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &silentTerminal);
    }
    std::string line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.push_back(static_cast<char>(c));
    // Nothing silences the terminal once it is given back, and until then a
    // signal that ends the program gives it back itself.
    for (int i = 0; i < typingCount; ++i)
        if (stopsOrContinues(typing[i]))
            ::sigaction(typing[i].number, &before[i], nullptr);
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &shownTerminal);
    for (int i = 0; i < typingCount; ++i)
        if (!stopsOrContinues(typing[i]))
            ::sigaction(typing[i].number, &before[i], nullptr);
    QString token = QString::fromUtf8(line);
    if (token.endsWith(QLatin1Char('\r')))
        token.chop(1);
    return token;
}

} // namespace penlow
