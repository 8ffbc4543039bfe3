/*
 * Wraps a PulseRecordStream on the default sink's monitor, feeding its audio to the pipeline as
 * the remote channel, and runs its start and stop on a serial control queue. start() hands the job
 * to runOnQueue, which posts it, suspends the coroutine on a Wakeup and rethrows any exception
 * caught on the queue. startOnQueue turns an AudioServerError into systemAudioStartFailed, with a
 * sentence chosen by the stage that failed. stop() runs synchronously on the queue, and the
 * destructor calls it.
 */
#include "capture/audio/system_audio_tap.h"

#include "async/serial_queue.h"
#include "async/wakeup.h"
#include "base/audio_capture_error.h"
#include "base/log.h"
#include "capture/audio/audio_server_error.h"
#include "capture/audio/pipeline_feed.h"
#include "capture/audio/pulse_record_stream.h"

#include <exception>

namespace penlow {

namespace {

/// The member's sentence for a failed start, by how far the start got.
QString startFailure(const AudioServerError& error) {
    using Stage = AudioServerError::Stage;
    // The stages up to the device lookup share the creation sentence; the three where no device or
    // format was found get a fixed instruction instead of the server's text.
    switch (error.stage()) {
    case Stage::connecting:
    case Stage::serverInfo:
    case Stage::deviceLookup:
        return error.sentence(QStringLiteral("Creating the system audio tap"));
    case Stage::format:
        return error.sentence(QStringLiteral("Reading the system audio format"));
    case Stage::noDevice:
    case Stage::noFormat:
    case Stage::monitorSource:
        return QStringLiteral("The system audio tap has no PCM format — select an output device "
                              "in your sound settings, then retry.");
    case Stage::createStream:
        return error.sentence(QStringLiteral("Creating the system audio stream"));
    case Stage::connectStream:
        return error.sentence(QStringLiteral("Registering system audio capture"));
    case Stage::streamReady:
        return error.sentence(QStringLiteral("Starting system audio capture"));
    }
    // For any stage not listed above, falls back to the error's own description.
    return error.localizedDescription();
}

} // namespace

QCoro::Task<void> runOnQueue(SerialQueue& queue, std::function<void()> job) {
    Wakeup done;
    // Shared between the queued closure and the coroutine: the closure fills it on the queue's
    // thread, and it is read only after done wakes the caller.
    auto failure = std::make_shared<std::exception_ptr>();
    queue.async([job = std::move(job), done, failure]() mutable {
        try {
            job();
        } catch (...) {
            *failure = std::current_exception();
        }
        // Wakes after the try/catch, so the caller resumes whether or not the job threw.
        done.wake();
    });
    co_await done;
    if (*failure)
        std::rethrow_exception(*failure);
}

SystemAudioTap::SystemAudioTap(PulseContext& context, AudioPipeline& pipeline, const Clock& clock,
                               std::function<void(int)> lost, std::function<void()> restored)
    : m_controlQueue(std::make_unique<SerialQueue>(QString::fromLatin1(bundleIdentifier) +
                                                   QStringLiteral(".hal"))) {
    PulseRecordStream::Handlers handlers;
    handlers.audio = pipelineFeed(pipeline, AudioChannel::remote, clock);
    handlers.lost = std::move(lost);
    handlers.restored = std::move(restored);
    m_stream = std::make_unique<PulseRecordStream>(
        context, PulseRecordStream::Target::defaultSinkMonitor,
        QStringLiteral("Corvane Penlow call audio"), clock, std::move(handlers));
}

SystemAudioTap::~SystemAudioTap() {
    stop();
}

QCoro::Task<void> SystemAudioTap::start() {
    return runOnQueue(*m_controlQueue, [this] { startOnQueue(); });
}

void SystemAudioTap::startOnQueue() {
    try {
        m_stream->start();
    } catch (const AudioServerError& error) {
        throw AudioCaptureError::systemAudioStartFailed(startFailure(error));
    }
}

void SystemAudioTap::stop() {
    m_controlQueue->runSync([this] { stopOnQueue(); });
}

void SystemAudioTap::stopOnQueue() {
    m_stream->stop();
}

void SystemAudioTap::restartTimeline() {
    m_stream->restartTimeline();
}

} // namespace penlow
