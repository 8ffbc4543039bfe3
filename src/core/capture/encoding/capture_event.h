#pragma once

#include "capture/encoding/audio_segment.h"

#include <QString>

#include <variant>

namespace penlow {

/// What the audio source of a call reports: a finished segment, a reading of
/// the meters, or a failure that halts the call.
class CaptureEvent {
public:
    enum class Kind { segment, meter, failure };

    /// A reading of the inputs, made every 0.1 s while encoding.
    struct Meter {
        /// Seconds since capture began.
        double elapsed = 0;
        /// Microphone audio arrived within the last 2.0 s.
        bool local = false;
        /// System audio arrived within the last 2.0 s.
        bool remote = false;
        /// At least 30 s have elapsed and nothing has been heard on the system
        /// audio since capture began.
        bool silent = false;
        bool operator==(const Meter&) const = default;
    };

    /// A finished segment of one channel, ready to upload.
    static CaptureEvent segment(AudioSegment segment);
    /// A reading of the meters.
    static CaptureEvent meter(double elapsed, bool local, bool remote, bool silent);
    /// One sentence for the member; the session halts the call with it.
    static CaptureEvent failure(QString message);

    Kind kind() const { return Kind(m_value.index()); }
    /// The segment, or null when this is another kind of event.
    const AudioSegment* asSegment() const { return std::get_if<AudioSegment>(&m_value); }
    /// The meter reading, or null when this is another kind of event.
    const Meter* asMeter() const { return std::get_if<Meter>(&m_value); }
    /// The failure sentence, or null when this is another kind of event.
    const QString* asFailure() const { return std::get_if<QString>(&m_value); }

    bool operator==(const CaptureEvent&) const = default;

private:
    template <typename T>
    explicit CaptureEvent(T value)
        : m_value(std::move(value)) {}

    // Alternatives in the order of Kind.
    std::variant<AudioSegment, Meter, QString> m_value;
};

} // namespace penlow
