// Program entry: the command-line capture, the usage, or the tray application.
#include "app/cli/command_line_capture.h"
#include "app/cli/interrupt_watch.h"
#include "app/cli/tray_module.h"

#include "async/clock.h"
#include "base/error.h"
#include "base/journal_log.h"
#include "base/log.h"
#include "base/printable_text.h"
#include "capture/audio/audio_capture.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace penlow {
namespace {

// The failure may carry a server's text: no control character of it reaches
// the terminal.
QString describeFailure(const std::exception_ptr& failure) {
    const QString text = printableText(describe(failure));
    return text.isEmpty() ? QStringLiteral("Unknown failure.") : text;
}

void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// The terminal's settings while a token is typed at it with echo off.
termios typedAtTerminal;

// An interrupt while the token is typed ends the program as at any prompt,
// with the terminal as it was: echo back on.
void endWhileTyping(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &typedAtTerminal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The first line of standard input, without its line end. Typed at a
// terminal it is not shown, as a password is not. No call exists while it is
// awaited, so an interrupt ends the program.
QString readTokenLine() {
    const bool terminal = ::tcgetattr(STDIN_FILENO, &typedAtTerminal) == 0;
    struct sigaction ending {};
    ending.sa_handler = terminal ? endWhileTyping : SIG_DFL;
    struct sigaction interrupt {};
    struct sigaction terminate {};
    ::sigaction(SIGINT, &ending, &interrupt);
    ::sigaction(SIGTERM, &ending, &terminate);
    if (terminal) {
        termios silent = typedAtTerminal;
        // The line end still shows, so what follows starts on a line of its own.
        silent.c_lflag = (silent.c_lflag & ~tcflag_t(ECHO)) | ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    std::string line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.push_back(static_cast<char>(c));
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &typedAtTerminal);
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGTERM, &terminate, nullptr);
    QString token = QString::fromUtf8(line);
    if (token.endsWith(QLatin1Char('\r')))
        token.chop(1);
    return token;
}

QCoro::Task<void> captureTask(QStringList arguments, InterruptWatch* watch) {
    const auto systemClock = std::make_shared<SystemClock>();
    const CaptureSession::AudioFactory makeAudio =
        [systemClock]() -> std::shared_ptr<CaptureAudio> {
        return std::make_shared<AudioCapture>(systemClock);
    };
    // Every argument named and of its parameter's type: GCC 12 destroys a
    // temporary made inside a co_await expression twice.
    const std::shared_ptr<Clock> clock = systemClock;
    const CancellationToken interruption = watch->interruption();
    const CaptureCLI::StandardInput standardInput = readTokenLine;
    std::exception_ptr failure;
    try {
        co_await CaptureCLI::run(std::move(arguments), makeAudio, clock, interruption,
                                 standardInput);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        write(stderr,
              QStringLiteral("Corvane Penlow: ") + describeFailure(failure) + QLatin1Char('\n'));
        QCoreApplication::exit(1);
    } else {
        QCoreApplication::exit(0);
    }
}

int runCapture(int argc, char** argv, bool logToJournal) {
    QCoreApplication app(argc, argv);
    // Every failure ends the capture with its own line. Where the log shares
    // the terminal, the failures it records there would only say it twice.
    if (!logToJournal)
        QLoggingCategory::setFilterRules(QLatin1String(penlowErrorLog().categoryName()) +
                                         QStringLiteral(".critical=false"));
    InterruptWatch watch;
    QStringList arguments = app.arguments().mid(2);
    QTimer::singleShot(0, &app, [arguments, &watch] { captureTask(arguments, &watch); });
    return app.exec();
}

} // namespace
} // namespace penlow

int main(int argc, char** argv) {
    using namespace penlow;
    // A crash must never write the member's session token to disk.
    const rlimit noCoreDump{0, 0};
    setrlimit(RLIMIT_CORE, &noCoreDump);
    // The log goes to the journal, so that a terminal shows only the
    // program's own lines.
    const bool logToJournal = journal_log::install();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    if (arguments.size() >= 2 && arguments[1] == QLatin1String("capture"))
        return runCapture(argc, argv, logToJournal);
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        write(stdout, CaptureCLI::usage() + QLatin1Char('\n'));
        return 0;
    }
    if (arguments.size() >= 2) {
        write(stderr, QStringLiteral("Unknown command — use --help or capture.\n") +
                          CaptureCLI::usage() + QLatin1Char('\n'));
        return 2;
    }
    return runTrayModule(argc, argv);
}
