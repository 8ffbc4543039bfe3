/*
 * Builds the two audio capture errors, each pairing a kind with a sentence for the member that the
 * base Error keeps as its description, and maps the kind to the label of the settings button. The
 * constructor is private, so the two static factories are the only way to make one. Only the
 * system audio failure carries a detail, which is both kept on its own and quoted inside the
 * description.
 */
#include "base/audio_capture_error.h"

namespace penlow {

AudioCaptureError::AudioCaptureError(Kind kind, QString detail, QString description)
    : Error(std::move(description))
    , m_kind(kind)
    , m_detail(std::move(detail)) {
}

AudioCaptureError AudioCaptureError::systemAudioStartFailed(QString detail) {
    // The detail sits between the fixed lead and the advice, which follows after one space. For
    // example, the detail "No device." gives "System audio capture could not start: No device.
    // Open your sound settings…".
    QString description = QStringLiteral("System audio capture could not start: ") + detail +
                          QStringLiteral(" Open your sound settings, check that an output device "
                                         "is selected and the audio server is running, then quit "
                                         "and reopen the app.");
    // The description was built from the detail first, so moving the detail afterwards leaves both
    // carrying it.
    return AudioCaptureError(Kind::systemAudioStartFailed, std::move(detail),
                             std::move(description));
}

AudioCaptureError AudioCaptureError::microphonePermissionDenied() {
    return AudioCaptureError(
        Kind::microphonePermissionDenied, QString(),
        QStringLiteral("Microphone permission was refused — open your sound settings, check that "
                       "a microphone is selected and allowed for Corvane Penlow, then quit and "
                       "reopen the app."));
}

QString AudioCaptureError::settingsButtonTitle() const {
    switch (m_kind) {
    case Kind::systemAudioStartFailed:
        return QStringLiteral("Open Sound settings");
    case Kind::microphonePermissionDenied:
        return QStringLiteral("Open Microphone settings");
    }
    // Both named kinds return inside the switch, so this empty title is reached only for a value
    // outside the enum.
    return {};
}

} // namespace penlow
