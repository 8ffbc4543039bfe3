/*
 * Maps each channel to its raw string and back, and hashes a channel through that same string, so
 * naming, parsing and hashing all agree.
 */
#include "capture/encoding/audio_channel.h"

#include <QHashFunctions>

namespace penlow {

QString rawValue(AudioChannel channel) {
    switch (channel) {
    case AudioChannel::local:
        return QStringLiteral("audio_local");
    case AudioChannel::remote:
        return QStringLiteral("audio_remote");
    }
    Q_UNREACHABLE();
}

// Scans both channels, so any string that is not an exact, case-sensitive match gives none.
std::optional<AudioChannel> audioChannelFromRawValue(const QString& raw) {
    for (AudioChannel channel : allAudioChannels)
        if (raw == rawValue(channel))
            return channel;
    return std::nullopt;
}

size_t qHash(AudioChannel channel, size_t seed) {
    return ::qHash(rawValue(channel), seed);
}

} // namespace penlow
