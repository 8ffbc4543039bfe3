/*
 * Builds the audio server error's message. Each setup stage maps to a default step phrase, and
 * checkAudio turns that step and the server code into the sentence. sentence() does the same for a
 * caller's own step.
 */
#include "capture/audio/audio_server_error.h"

#include "capture/encoding/check_audio.h"

#include <pulse/def.h>

namespace penlow {

namespace {

QString defaultStep(AudioServerError::Stage stage) {
    using Stage = AudioServerError::Stage;
    switch (stage) {
    case Stage::connecting:
        return QStringLiteral("Connecting to the audio server");
    case Stage::serverInfo:
        return QStringLiteral("Reading the audio server's default devices");
    case Stage::deviceLookup:
        return QStringLiteral("Finding the audio device");
    case Stage::format:
    case Stage::noFormat:
        return QStringLiteral("Reading the audio device's format");
    case Stage::noDevice:
    case Stage::monitorSource:
        return QStringLiteral("Choosing the audio device");
    case Stage::createStream:
        return QStringLiteral("Creating the audio stream");
    case Stage::connectStream:
        return QStringLiteral("Connecting the audio stream");
    case Stage::streamReady:
        return QStringLiteral("Starting the audio stream");
    }
    // Reached only if stage holds a value outside the enum's named ones.
    return QStringLiteral("Using the audio server");
}

QString stepSentence(const QString& step, int code) {
    try {
        // A code of 0 is replaced by PA_ERR_UNKNOWN before checkAudio sees it.
        checkAudio(code == 0 ? PA_ERR_UNKNOWN : code, step);
    } catch (const PenlowError& error) {
        // When checkAudio throws a PenlowError, its message is the sentence; otherwise the bare
        // step is returned.
        return error.message();
    }
    return step;
}

} // namespace

AudioServerError::AudioServerError(Stage stage, int code)
    : Error(stepSentence(defaultStep(stage), code))
    , m_stage(stage)
    , m_code(code) {
}

QString AudioServerError::sentence(const QString& step) const {
    return stepSentence(step, m_code);
}

} // namespace penlow
