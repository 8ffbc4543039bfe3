#pragma once

#include <QString>

namespace penlow {

/// Throws PenlowError "<step> failed (audio server <status>) — check the
/// selected audio device and permissions, then start a new call." for any
/// status other than 0 (an audio server error code); does nothing for 0.
void checkAudio(int status, const QString& step);

/// The same sentence naming FFmpeg, for a libavcodec or libswresample status:
/// throws for any negative status, does nothing otherwise.
void checkFFmpeg(int status, const QString& step);

} // namespace penlow
