/*
 * Named constructors for the three event kinds; each hands its value to the private constructor,
 * which fills the matching variant alternative.
 */
#include "capture/encoding/capture_event.h"

namespace penlow {

CaptureEvent CaptureEvent::segment(AudioSegment segment) {
    return CaptureEvent(std::move(segment));
}

CaptureEvent CaptureEvent::meter(double elapsed, bool local, bool remote, bool silent) {
    return CaptureEvent(Meter{elapsed, local, remote, silent});
}

CaptureEvent CaptureEvent::failure(QString message) {
    return CaptureEvent(std::move(message));
}

} // namespace penlow
