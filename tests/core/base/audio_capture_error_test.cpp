/*
 * Checks the user-facing texts of AudioCaptureError for both of its kinds. The factory for a
 * failed system-audio start keeps the caller's detail and wraps it between a fixed lead-in and a
 * fixed recovery hint, while the microphone-denied kind takes no detail. Each kind has its own
 * settings-button title and integer code, and what() is the UTF-8 form of the localized
 * description.
 */
#include "base/audio_capture_error.h"

#include <gtest/gtest.h>

namespace penlow {
namespace {

TEST(AudioCaptureError, framesTheDetailAndNamesTheSettingsButton) {
    const QString detail = QStringLiteral("The system audio tap has no PCM format — select an "
                                          "output device in your sound settings, then retry.");
    const auto error = AudioCaptureError::systemAudioStartFailed(detail);
    EXPECT_EQ(error.kind(), AudioCaptureError::Kind::systemAudioStartFailed);
    EXPECT_EQ(error.detail(), detail);
    EXPECT_EQ(
        error.localizedDescription(),
        QStringLiteral("System audio capture could not start: ") + detail +
            QStringLiteral(" Open your sound settings, check that an output device is selected and "
                           "the audio server is running, then quit and reopen the app."));
    EXPECT_EQ(error.settingsButtonTitle(), QStringLiteral("Open Sound settings"));
    // Codes are fixed per kind: 0 for this one, and 1 for the microphone denial below.
    EXPECT_EQ(error.code(), 0);

    const auto microphone = AudioCaptureError::microphonePermissionDenied();
    EXPECT_EQ(microphone.kind(), AudioCaptureError::Kind::microphonePermissionDenied);
    EXPECT_TRUE(microphone.localizedDescription().startsWith(
        QStringLiteral("Microphone permission was refused — open your sound settings")));
    EXPECT_EQ(microphone.settingsButtonTitle(), QStringLiteral("Open Microphone settings"));
    EXPECT_EQ(microphone.code(), 1);
    EXPECT_STREQ(microphone.what(), microphone.localizedDescription().toUtf8().constData());
}

} // namespace
} // namespace penlow
