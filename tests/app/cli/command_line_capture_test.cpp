#include "app/cli/command_line_capture.h"

#include "async/cancellation.h"
#include "core/capture/session/session_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace penlow {
namespace {

using namespace std::chrono_literals;

// Runs the capture to its end, noting how it ended. (The arguments are the
// coroutine's own: a lambda's captures would go with the lambda.)
QCoro::Task<void> recordUntilDone(QStringList arguments, std::shared_ptr<CaptureAudio> audio,
                                  std::shared_ptr<Clock> clock, CancellationToken interruption,
                                  bool& done, std::exception_ptr& failure) {
    // Named: GCC 12 destroys a temporary made inside a co_await expression twice.
    const CaptureSession::AudioFactory makeAudio = [audio] {
        return audio;
    };
    const CaptureCLI::StandardInput noInput = [] {
        return QString();
    };
    try {
        co_await CaptureCLI::run(arguments, makeAudio, clock, interruption, noInput);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
}

// The duration is read as a decimal number of any form: the wait for the end
// of the call is exactly that long, once the call listens.
TEST(CaptureCLI, ADurationInExponentFormIsRecordedInFull) {
    const std::pair<const char*, std::chrono::milliseconds> durations[] = {
        {"1e3", 1000s}, {"19.9", 19900ms}, {"7200", 7200s}};
    for (const auto& [text, expected] : durations) {
        SCOPED_TRACE(text);
        test::SessionFixture call;
        CancellationSource interrupt;
        bool done = false;
        std::exception_ptr failure;
        const QStringList arguments{
            QStringLiteral("--base-url"),    QString::fromStdString(call.meet.baseURL()),
            QStringLiteral("--token"),       QString::fromStdString(call.meet.token()),
            QStringLiteral("--title"),       QStringLiteral("Weekly"),
            QStringLiteral("--counterpart"), QStringLiteral("Acme"),
            QStringLiteral("--seconds"),     QString::fromLatin1(text)};
        recordUntilDone(arguments, call.audio, call.clock, interrupt.token(), done, failure);

        // The monitor sleeps a second at a time; the longest sleep is the call's.
        const auto longest = [&] {
            const auto sleeps = call.clock->pendingSleeps();
            return sleeps.empty() ? Duration{} : *std::max_element(sleeps.begin(), sleeps.end());
        };
        EXPECT_TRUE(test::spinUntil([&] { return longest() > 2s || done; }));
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(longest()), expected);

        interrupt.cancel();
        EXPECT_TRUE(call.drive([&] { return done; }));
        EXPECT_EQ(test::failureOf([&]() -> QCoro::Task<void> {
                      if (failure)
                          std::rethrow_exception(failure);
                      co_return;
                  }()),
                  "The capture was interrupted — the audio recorded until then was uploaded and "
                  "the call was ended.");
    }
}

} // namespace
} // namespace penlow
