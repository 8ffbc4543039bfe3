// Program entry: the command-line capture, the usage, or the tray application.
#include "app/cli/command_line_capture.h"
#include "app/cli/interrupt_watch.h"
#include "app/cli/token_line.h"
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

#include <cstdio>

#include <sys/resource.h>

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
