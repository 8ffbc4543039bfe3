// End-to-end proof of the application model's recording road: a member
// session stored in the keyring, the model started with its services, one
// call recorded with real audio through AppModel::start and AppModel::stop
// against a meet server, the lobby opened. The script around it checks the
// server's side.
//
//   penlow-app-e2e SECONDS
//   penlow-app-e2e refused ROUNDS
//
// "refused" starts ROUNDS calls whose meeting the server refuses as a lapsed
// sign-in (the script has it answer so): each waits for sign-in with its
// audio running, and is let go in turn by dismissing it and by the model's
// end, as when the app quits during it.
//
// PENLOW_E2E_MEET_ORIGIN ("http://127.0.0.1:<port>" or an HTTPS origin) is
// the meet server; PENLOW_E2E_TOKEN the member session it accepts. A loopback
// origin stands behind an HTTPS organisation host of its own, as in the tests.
#include "e2e_member.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace penlow {
namespace {

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

/// Prints the pages the model opens instead of starting a browser.
class PrintingWorkspace final : public Workspace {
public:
    bool openURL(const QUrl& url) const override {
        say(QStringLiteral("opened: ") + url.toString());
        return true;
    }
};

/// The member the environment names; says why there is none.
std::unique_ptr<test::E2EMember> memberFromEnvironment() {
    QString problem;
    auto member = test::E2EMember::fromEnvironment(problem);
    if (!member)
        say(QStringLiteral("FAIL: ") + problem);
    return member;
}

/// Whether the model has loaded the stored member session; says why not.
QCoro::Task<bool> memberLoaded(const AppModel& model, SystemClock& clock) {
    for (int i = 0; i < 100 && !model.member(); ++i)
        co_await clock.sleep(std::chrono::milliseconds(50));
    if (!model.member())
        say(QStringLiteral("FAIL: the stored member session was not loaded: ") +
            model.error().value_or(QString()));
    co_return model.member().has_value();
}

QCoro::Task<int> record(double seconds) {
    const auto member = memberFromEnvironment();
    if (!member)
        co_return 1;
    const auto clock = member->clock;
    co_await member->saveSession();

    PrintingWorkspace workspace;
    int status = 1;
    {
        AppModel model(member->services(workspace), true);
        const QString title = QStringLiteral("E2E call");
        const QString counterpart = QStringLiteral("Tone Co");
        const QString noProject;
        if (!co_await memberLoaded(model, *clock)) {
            // Said why.
        } else if (!co_await model.start(title, counterpart, noProject, true)) {
            say(QStringLiteral("FAIL: the call did not start: ") +
                model.error().value_or(QString()) + QStringLiteral(" / ") +
                model.errorDetails().value_or(QString()));
        } else {
            const std::shared_ptr<CaptureSession> call = model.capture();
            say(QStringLiteral("meeting: ") + call->meetingID().value_or(QString()));
            co_await clock->sleep(penlow::seconds(seconds));
            const CaptureState during = call->state();
            co_await model.stop(true);
            const UploadStatus uploads = call->uploads();
            say(QStringLiteral("state during the call: %1; after the stop: %2")
                    .arg(rawValue(during), rawValue(call->state())));
            say(QStringLiteral("local: %1 segments, remote: %2 segments, pending %3")
                    .arg(uploads.local)
                    .arg(uploads.remote)
                    .arg(uploads.pending));
            if (model.capture() || model.savedCallID() != call->meetingID() || model.error()) {
                say(QStringLiteral("FAIL: the call was not finished: ") +
                    model.error().value_or(QString()) + QStringLiteral(" / ") +
                    model.errorDetails().value_or(QString()));
            } else if (during != CaptureState::listening) {
                say(QStringLiteral("FAIL: the call did not listen throughout"));
            } else {
                say(QStringLiteral("saved call: ") + *model.savedCallID());
                status = 0;
            }
        }
    }
    co_await member->removeSession();
    co_return status;
}

QCoro::Task<int> refused(int rounds) {
    const auto member = memberFromEnvironment();
    if (!member)
        co_return 1;
    co_await member->saveSession();
    PrintingWorkspace workspace;
    int status = 0;
    for (int round = 1; round <= rounds && status == 0; ++round) {
        const bool dismissed = round % 2 == 1;
        AppModel model(member->services(workspace), true);
        if (!co_await memberLoaded(model, *member->clock)) {
            status = 1;
            break;
        }
        const bool started = co_await model.start(QStringLiteral("E2E call"),
                                                  QStringLiteral("Tone Co"), QString(), true);
        std::shared_ptr<CaptureSession> call = model.capture();
        if (started || !call || call->state() != CaptureState::needsSignIn || call->meetingID()) {
            say(QStringLiteral("FAIL: round %1 was not held for sign-in before its meeting: %2")
                    .arg(round)
                    .arg(call ? rawValue(call->state()) : QStringLiteral("no call")));
            status = 1;
            break;
        }
        // The model holds the only reference: letting go of the call ends it.
        call.reset();
        if (dismissed) {
            model.dismissCapture();
            if (model.capture()) {
                say(QStringLiteral("FAIL: round %1 was not dismissed").arg(round));
                status = 1;
            }
        }
        say(QStringLiteral("round %1: held for sign-in, then %2")
                .arg(round)
                .arg(dismissed ? QStringLiteral("dismissed") : QStringLiteral("quit")));
    }
    co_await member->removeSession();
    co_return status;
}

} // namespace
} // namespace penlow

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool refused = argc > 2 && QString::fromUtf8(argv[1]) == QLatin1String("refused");
    const double number = QString::fromUtf8(argv[argc > 2 ? 2 : 1]).toDouble();
    const double seconds = argc > 1 ? number : 25;
    QTimer::singleShot(0, &app, [refused, seconds] {
        [](bool refused, double length) -> QCoro::Task<void> {
            int status = 1;
            try {
                // No conditional inside co_await: GCC 12 mishandles its temporaries
                // (here it ran both tasks).
                if (refused)
                    status = co_await penlow::refused(int(length));
                else
                    status = co_await penlow::record(length);
            } catch (const std::exception& error) {
                penlow::say(QStringLiteral("FAIL: ") + QString::fromUtf8(error.what()));
            }
            QCoreApplication::exit(status);
        }(refused, seconds);
    });
    return app.exec();
}
