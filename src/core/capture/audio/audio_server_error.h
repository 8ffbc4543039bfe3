#pragma once

#include "base/error.h"

namespace penlow {

/// A request to the audio server (PulseAudio or PipeWire's pulse server)
/// failed. `code()` is the server's error code; `stage()` says how far the
/// setup of a capture had got, so callers can name the step in their own words.
class AudioServerError : public Error {
public:
    enum class Stage {
        connecting,    ///< reaching the server at all
        serverInfo,    ///< asking for the default devices
        deviceLookup,  ///< finding the device behind a default name
        format,        ///< reading the device's sample format
        noDevice,      ///< there is no such default device
        noFormat,      ///< the device has no usable sample format
        monitorSource, ///< the default input is the monitor of an output
        createStream,  ///< making the record stream
        connectStream, ///< attaching the stream to the device
        streamReady,   ///< waiting for the server to start the stream
    };

    AudioServerError(Stage stage, int code);

    Stage stage() const { return m_stage; }
    long long code() const override { return m_code; }
    QString typeName() const override { return QStringLiteral("penlow.AudioServerError"); }

    /// The member's sentence for this failure when it happened during `step`.
    QString sentence(const QString& step) const;

private:
    Stage m_stage;
    int m_code;
};

} // namespace penlow
