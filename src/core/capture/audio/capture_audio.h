#pragma once

#include "async/event_channel.h"
#include "capture/encoding/capture_event.h"

#include <QCoro/QCoroTask>

namespace penlow {

/// The audio source of one recorded call, as the capture session drives it:
/// `prepare()` once, `begin()` once the server has accepted the recording,
/// `stop()` at the end and on every failure path (extra calls do nothing).
class CaptureAudio {
public:
    virtual ~CaptureAudio() = default;

    /// The source's segment, meter and failure events, read by one consumer
    /// from before `begin()`; finished after `stop()` has delivered the last
    /// segments.
    virtual EventChannel<CaptureEvent> events() const = 0;
    /// Opens the devices; audio flows from now on but is dropped until `begin()`.
    virtual QCoro::Task<void> prepare() = 0;
    /// Starts encoding; throws when the encoder cannot start.
    virtual void begin() = 0;
    /// Stops the devices and flushes the last segments into `events()`.
    virtual void stop() = 0;
};

} // namespace penlow
