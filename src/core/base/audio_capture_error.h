#pragma once

#include "base/error.h"

namespace penlow {

/// The two audio failures the member fixes in the desktop's sound settings.
/// The audio source throws it; the error notice offers a button that opens
/// the sound settings (which program does that is the workspace layer's job).
class AudioCaptureError : public Error {
public:
    enum class Kind {
        /// Everything the computer plays could not be captured.
        systemAudioStartFailed = 0,
        /// The microphone could not be opened for recording.
        microphonePermissionDenied = 1,
    };

    /// `detail` is the underlying failure, one sentence.
    static AudioCaptureError systemAudioStartFailed(QString detail);
    static AudioCaptureError microphonePermissionDenied();

    Kind kind() const { return m_kind; }
    /// The underlying failure of `systemAudioStartFailed`; empty otherwise.
    const QString& detail() const { return m_detail; }
    /// Title of the button that opens the settings where the member fixes it.
    QString settingsButtonTitle() const;

    QString typeName() const override { return QStringLiteral("penlow.AudioCaptureError"); }
    long long code() const override { return static_cast<long long>(m_kind); }

private:
    AudioCaptureError(Kind kind, QString detail, QString description);
    Kind m_kind;
    QString m_detail;
};

} // namespace penlow
