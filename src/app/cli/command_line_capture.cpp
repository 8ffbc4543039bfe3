#include "app/cli/command_line_capture.h"

#include "async/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/printable_text.h"
#include "capture/upload/upload_queue.h"
#include "server/http_client.h"
#include "server/http_failure.h"
#include "server/meet_api.h"
#include "server/org.h"

#include <QUrl>

#include <cmath>
#include <cstdio>
#include <map>

namespace penlow {

namespace {

const QString disclosure = QStringLiteral(
    "Heads-up: I'm taking notes on this call with a recorder on my side; say so if you'd rather "
    "I didn't.");
const QString optionMessage =
    QStringLiteral("Unknown, repeated or incomplete capture option — use capture --help for the "
                   "supported options.");
const QString requirementMessage =
    QStringLiteral("Capture requires a title, counterpart, member session and duration between 0 "
                   "and 7200 seconds — use capture --help.");
const QString hostingMessage =
    QStringLiteral("Hosting requires a cses_ member session — sign in with the device code; "
                   "organisation API keys cannot host calls.");
const QString interruptedMessage =
    QStringLiteral("The capture was interrupted — the audio recorded until then was uploaded and "
                   "the call was ended.");
const QStringList options{"--base-url",    "--token",   "--title",
                          "--counterpart", "--seconds", "--project"};
constexpr double longestDuration = 7200;
// How long a stop keeps trying to reach the server.
constexpr double stopRetryWindow = 600;

void writeLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stream);
    std::fflush(stream);
}

std::map<QString, QString> parseOptions(const QStringList& arguments) {
    std::map<QString, QString> parsed;
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        const QString& option = arguments[i];
        if (!options.contains(option) || parsed.contains(option) || i + 1 >= arguments.size())
            throw PenlowError(optionMessage);
        parsed[option] = arguments[i + 1];
    }
    return parsed;
}

// A whole decimal number (exponents allowed), no white space around it.
double parseDuration(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || text.isEmpty() || text != text.trimmed() || !std::isfinite(value) || value <= 0 ||
        value > longestDuration)
        throw PenlowError(requirementMessage);
    return value;
}

// Sleeps through the call: only the deadline, a change of the session's state
// or the interrupt wakes it.
QCoro::Task<void> waitWhileListening(const CaptureSession& session, Clock& clock, double duration,
                                     const CancellationToken& interruption) {
    const Duration deadline = clock.uptime() + seconds(duration);
    while (clock.uptime() < deadline && session.state() == CaptureState::listening &&
           !interruption.isCancelled()) {
        CancellationSource woken;
        const auto connection = QObject::connect(&session, &CaptureSession::stateChanged,
                                                 [woken]() mutable { woken.cancel(); });
        const auto registration = interruption.onCancel([woken]() mutable { woken.cancel(); });
        const CancellationToken wake = woken.token();
        try {
            co_await clock.sleep(deadline - clock.uptime(), wake);
        } catch (const CancellationError&) {
        }
        QObject::disconnect(connection);
    }
}

bool isFinal(const CaptureSession& session, const std::exception_ptr& failure) {
    // Ended, no longer ours, or refused: no later attempt changes that.
    if (session.state() != CaptureState::failed)
        return true;
    // What the uploads still hold is worth every attempt the window allows.
    if (session.unsentSegments(AudioChannel::local) + session.unsentSegments(AudioChannel::remote) >
        0)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError&) {
        return false;
    } catch (const HTTPFailure& refusal) {
        return !refusal.retryable();
    } catch (...) {
    }
    return true;
}

// The uploads and the stop requests are the only road this process's audio
// has to the server: a passing failure (storage or network down, a server
// error) is tried again with the uploads' back-off for up to ten minutes
// before the process gives up on it. Ctrl-C gives up at once.
QCoro::Task<void> stopKeepingAudio(CaptureSession& session, Clock& clock,
                                   const CancellationToken& interruption) {
    const bool interruptedBefore = interruption.isCancelled();
    const auto givenUp = [&] {
        return !interruptedBefore && interruption.isCancelled();
    };
    const Duration deadline = clock.uptime() + seconds(stopRetryWindow);
    double delay = UploadQueue::firstRetryDelay;
    for (;;) {
        std::exception_ptr failure;
        try {
            co_await session.stop();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            co_return;
        if (isFinal(session, failure))
            std::rethrow_exception(failure);
        if (clock.uptime() < deadline && !givenUp()) {
            writeLine(stderr, uploadsPausedLine(std::llround(delay)));
            const Duration retryAt = std::min(clock.uptime() + seconds(delay), deadline);
            // Only the retry time, or an interrupt that gives up, ends the wait.
            // (A named token: GCC 12 destroys a conditional's temporary in a
            // co_await expression twice.)
            const CancellationToken givingUp =
                interruptedBefore ? CancellationToken() : interruption;
            try {
                co_await clock.sleep(retryAt - clock.uptime(), givingUp);
            } catch (const CancellationError&) {
            }
            delay = std::min(delay * 2, UploadQueue::longestRetryDelay);
            if (!givenUp())
                continue;
        }
        throw PenlowError(
            QStringLiteral("%1 — local: %2, remote: %3 segments were not uploaded and the call is "
                           "still open on the server. Last failure: %4")
                .arg(givenUp() ? QStringLiteral("Stopping was interrupted")
                               : QStringLiteral("Stopping failed for 10 minutes"))
                .arg(session.unsentSegments(AudioChannel::local))
                .arg(session.unsentSegments(AudioChannel::remote))
                .arg(describe(failure)));
    }
}

/// What the operator asked for, checked.
struct CaptureOptions {
    QString title;
    QString counterpart;
    QString project;
    QString token;
    QUrl baseURL;
    double duration = 0;
};

CaptureOptions readOptions(const QStringList& arguments,
                           const CaptureCLI::StandardInput& standardInput) {
    const auto parsed = parseOptions(arguments);
    for (const char* required : {"--title", "--counterpart", "--token"})
        if (!parsed.contains(QString::fromLatin1(required)))
            throw PenlowError(requirementMessage);
    const auto valueOr = [&](const char* option, const QString& fallback) {
        const auto found = parsed.find(QString::fromLatin1(option));
        return found == parsed.end() ? fallback : found->second;
    };
    CaptureOptions options;
    options.duration = parseDuration(valueOr("--seconds", QStringLiteral("25")));
    // An address without a scheme and a host ("not-a-url" parses as a
    // relative path) cannot be the base of a request.
    options.baseURL =
        QUrl(valueOr("--base-url", QString::fromLatin1(defaultMeetURL)), QUrl::StrictMode);
    if (!options.baseURL.isValid() || options.baseURL.scheme().isEmpty() ||
        options.baseURL.host().isEmpty())
        throw PenlowError(requirementMessage);
    // A token on the command line is readable by every user of the machine
    // for the whole call: "-" fetches it from standard input instead.
    options.token = parsed.at(QStringLiteral("--token"));
    if (options.token == QLatin1String("-")) {
        options.token = standardInput();
        if (options.token.isEmpty())
            throw PenlowError(requirementMessage);
    }
    if (!MeetAPI::isLoopbackHost(options.baseURL.host()) &&
        !options.token.startsWith(QLatin1String("cses_")))
        throw PenlowError(hostingMessage);
    options.title = parsed.at(QStringLiteral("--title"));
    options.counterpart = parsed.at(QStringLiteral("--counterpart"));
    options.project = valueOr("--project", QString());
    return options;
}

QCoro::Task<void> startCall(CaptureSession& session, const CaptureOptions& options) {
    std::exception_ptr startFailure;
    try {
        co_await session.start(options.title, options.counterpart, options.project, true);
    } catch (...) {
        startFailure = std::current_exception();
    }
    if (!startFailure)
        co_return;
    // A meeting that exists must not stay open on the server: one clean-up
    // stop, whose own failure is not the news.
    if (session.canStop()) {
        try {
            co_await session.stop();
        } catch (...) {
        }
    }
    std::rethrow_exception(startFailure);
}

// Stops the call once the wait is over; throws why the call did not end as
// asked: the session's own failure, or the operator's interrupt.
QCoro::Task<void> endCall(CaptureSession& session, Clock& clock,
                          const CancellationToken& interruption) {
    std::optional<QString> kept;
    if (session.state() == CaptureState::failed || session.state() == CaptureState::superseded)
        kept = session.error();
    // A superseded call is no longer ours to stop: the stop could only fail
    // and hide why the call ended.
    if (session.state() == CaptureState::superseded)
        throw PenlowError(
            kept.value_or(QStringLiteral("The recording changed — review it in the browser.")));
    const bool wasInterrupted = interruption.isCancelled();
    co_await stopKeepingAudio(session, clock, interruption);
    if (kept)
        throw PenlowError(*kept);
    if (wasInterrupted)
        throw PenlowError(interruptedMessage);
}

void checkUploads(const UploadStatus& uploads, double duration) {
    const qint64 needed = duration >= 20 ? 2 : 1;
    if (uploads.local >= needed && uploads.remote >= needed) {
        writeLine(stdout, QStringLiteral("local: %1 segments, remote: %2 segments, uploaded, "
                                         "session ended")
                              .arg(uploads.local)
                              .arg(uploads.remote));
        return;
    }
    throw PenlowError(QStringLiteral("Only local: %1, remote: %2 segments were captured — check "
                                     "that your sound settings give both the microphone and the "
                                     "output, play the call on this computer, then rerun the "
                                     "proof.")
                          .arg(uploads.local)
                          .arg(uploads.remote));
}

} // namespace

QString CaptureCLI::usage() {
    return QStringList{
        QStringLiteral("CorvanePenlow                        Open the tray app"),
        QStringLiteral("CorvanePenlow capture --base-url URL --token MEMBER_SESSION --title NAME "
                       "--counterpart NAME --seconds 25 --project \"\""),
        QString(),
        QStringLiteral("capture acknowledges the disclosure on the operator's behalf. Say it to "
                       "the participants first:"),
        disclosure,
        QStringLiteral("Run it in your desktop session so that your sound server lets ") +
            QLatin1String(bundleIdentifier) +
            QStringLiteral(" record the default microphone and output."),
    }
        .join(QLatin1Char('\n'));
}

QCoro::Task<void> CaptureCLI::run(QStringList arguments, CaptureSession::AudioFactory makeAudio,
                                  std::shared_ptr<Clock> clock, CancellationToken interruption,
                                  StandardInput standardInput) {
    if (arguments.contains(QStringLiteral("--help"))) {
        writeLine(stdout, usage());
        co_return;
    }
    const CaptureOptions options = readOptions(arguments, standardInput);

    HTTPClient http;
    const QString token = options.token;
    MeetAPI api(
        options.baseURL, [token]() -> QCoro::Task<QString> { co_return QString(token); }, http);
    const auto session = std::make_shared<CaptureSession>(api, std::move(makeAudio), clock);

    writeLine(stdout, QStringLiteral("Disclosure acknowledged for this capture: ") + disclosure);
    co_await startCall(*session, options);
    writeLine(stdout, QStringLiteral("meeting: ") +
                          printableText(session->meetingID().value_or("unknown")));

    co_await waitWhileListening(*session, *clock, options.duration, interruption);
    co_await endCall(*session, *clock, interruption);
    checkUploads(session->uploads(), options.duration);
}

} // namespace penlow
