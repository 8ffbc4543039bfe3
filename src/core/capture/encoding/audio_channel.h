#pragma once

#include <QString>

#include <array>
#include <optional>

namespace penlow {

/// One of the two recorded streams of a call. The raw value is the "kind" the
/// server is told for each segment.
enum class AudioChannel {
    /// The microphone: the member's own voice ("audio_local").
    local,
    /// Everything this computer plays: the other participants ("audio_remote").
    remote,
};

/// Every channel, in the order every per-channel loop visits them.
inline constexpr std::array<AudioChannel, 2> allAudioChannels{AudioChannel::local,
                                                              AudioChannel::remote};

/// "audio_local" or "audio_remote".
QString rawValue(AudioChannel channel);
/// The channel whose raw value is exactly `raw` (case-sensitive), or none.
std::optional<AudioChannel> audioChannelFromRawValue(const QString& raw);

/// Hashes a channel by its raw value, for Qt's hashed containers.
size_t qHash(AudioChannel channel, size_t seed = 0);

} // namespace penlow
