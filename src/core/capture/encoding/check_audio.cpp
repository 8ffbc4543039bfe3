/*
 * Turns failing status codes into one PenlowError sentence for the member; the two checks differ
 * only in the library named and which statuses count as failure.
 */
#include "capture/encoding/check_audio.h"

#include "base/error.h"

namespace penlow {

namespace {

// The step fills %1, the library %2 and the status %3: step "Opening" with FFmpeg status -2 reads
// "Opening failed (FFmpeg -2) — …".
[[noreturn]] void fail(const char* library, int status, const QString& step) {
    throw PenlowError(QStringLiteral("%1 failed (%2 %3) — check the selected audio device and "
                                     "permissions, then start a new call.")
                          .arg(step, QLatin1String(library))
                          .arg(status));
}

} // namespace

void checkAudio(int status, const QString& step) {
    if (status != 0)
        fail("audio server", status, step);
}

void checkFFmpeg(int status, const QString& step) {
    if (status < 0)
        fail("FFmpeg", status, step);
}

} // namespace penlow
