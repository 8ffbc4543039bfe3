#pragma once

#include <QString>

#include <optional>

namespace penlow {

/// What the uploads of a call stand at, as the popover shows it.
struct UploadStatus {
    /// Segments of the microphone channel uploaded so far.
    qint64 local = 0;
    /// Segments of the played-audio channel uploaded so far.
    qint64 remote = 0;
    /// Segments still held, both channels, including those being uploaded.
    qint64 pending = 0;
    /// One status line for the member, or none.
    std::optional<QString> error;

    friend bool operator==(const UploadStatus&, const UploadStatus&) = default;
};

/// "Uploads paused — retrying in 4s": the line of a back-off.
inline QString uploadsPausedLine(long long secondsLeft) {
    return QStringLiteral("Uploads paused — retrying in %1s").arg(secondsLeft);
}

} // namespace penlow
