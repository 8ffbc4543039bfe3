/*
 * Buffers finished audio segments per channel and uploads them through SegmentUploader, with one
 * drain coroutine per channel working its deque front to back. enqueue counts the bytes and, when
 * the channel has no recorded error, calls start. start launches a drain unless one already runs,
 * the queue is cancelled or a sign-in failure has paused it. A failed upload records an error and
 * arms a rearm timer that restarts the drain after a doubling delay, while a sign-in refusal
 * instead pauses every channel and awaits the owner's handler. Every drain and timer carries an
 * id, so a stale one never clears its replacement's entry, and flush, resumeAfterSignIn, cancel
 * and status all work on this shared lane state.
 */
#include "capture/upload/upload_queue.h"

#include "async/clock.h"

#include <algorithm>
#include <cmath>

namespace penlow {

namespace {
const QString bufferFullMessage = QStringLiteral(
    "Audio uploads have filled the 64 MB memory buffer — keep the app open, restore the "
    "connection, then use Stop & write notes to retry.");
const QString unsentAudioMessage =
    QStringLiteral("Some audio has not uploaded — keep this app open, restore the connection and "
                   "use Stop & write notes again. ");

} // namespace

std::shared_ptr<UploadQueue>
UploadQueue::create(SegmentUploader uploader, std::shared_ptr<Clock> clock,
                    AuthenticationFailureHandler onAuthenticationFailure) {
    return std::shared_ptr<UploadQueue>(
        new UploadQueue(std::move(uploader), std::move(clock), std::move(onAuthenticationFailure)));
}

UploadQueue::UploadQueue(SegmentUploader uploader, std::shared_ptr<Clock> clock,
                         AuthenticationFailureHandler onAuthenticationFailure)
    : m_uploader(std::move(uploader))
    , m_clock(std::move(clock))
    , m_onAuthenticationFailure(std::move(onAuthenticationFailure)) {
}

double UploadQueue::now() const {
    return toSeconds(m_clock->uptime());
}

void UploadQueue::enqueue(AudioSegment segment) {
    if (m_cancelled)
        throw CancellationError();
    const AudioChannel channel = segment.channel();
    // Bytes are counted and the segment kept before the limit test, so an overflowing segment
    // still uploads. Exactly 64 MiB (67,108,864 bytes) fits; one byte more throws.
    m_bufferedBytes += segment.bytes().size();
    Lane& lane = m_lanes[channel];
    lane.pending.push_back(std::move(segment));
    if (m_bufferedBytes > bufferLimit)
        throw PenlowError(bufferFullMessage);
    // A lane with an error is backing off, so it waits for its timer or a flush instead of
    // retrying at once.
    if (!lane.error)
        start(channel);
}

void UploadQueue::start(AudioChannel channel) {
    Lane& lane = m_lanes[channel];
    if (m_cancelled || m_authenticationFailure || lane.drain || lane.pending.empty())
        return;
    const auto id = m_nextTaskID++;
    // Through self, the drain coroutine keeps the queue alive until it ends.
    auto self = shared_from_this();
    TaskHandle<void> handle(
        [self, channel, id](CancellationToken token) { return self->drain(channel, id, token); });
    // The drain starts at once and can end before it is stored (a request
    // refused without a round trip); a finished drain must not be stored, or
    // the channel would look busy for ever.
    if (!handle.isFinished())
        lane.drain = Running{id, std::move(handle)};
}

QCoro::Task<void> UploadQueue::drain(AudioChannel channel, unsigned long long id,
                                     CancellationToken token) {
    for (;;) {
        if (m_cancelled || m_authenticationFailure)
            break;
        if (m_lanes[channel].pending.empty())
            break;
        // Copied and left at the front, so a failure keeps it first in line and the next drain
        // retries the same segment.
        const AudioSegment segment = m_lanes[channel].pending.front();

        std::exception_ptr failure;
        try {
            co_await m_uploader.upload(segment, token);
        } catch (...) {
            failure = std::current_exception();
        }

        if (failure) {
            // After cancel() the failure is the cancellation itself, so nothing more is recorded.
            if (m_cancelled)
                break;
            // Only the meet server's 401 and 403 ask for a new sign-in; a storage
            // refusal is a StorageFailure and backs off like any other failure.
            if (auto signIn = HTTPFailure::signInRefusal(failure)) {
                pauseForSignIn(*signIn);
                // pauseForSignIn runs before the handler is awaited, so other drains already stop
                // at their next loop check.
                co_await m_onAuthenticationFailure(*signIn);
                break;
            }
            handleFailure(channel, failure);
            break;
        }

        Lane& lane = m_lanes[channel];
        // A success after a back-off stamps the time that status() uses for its "Uploads resumed"
        // line. It also clears the back-off, so the next failure waits 2 s again.
        if (lane.retryDelay)
            m_resumedAt = now();
        lane.retryDelay.reset();
        // cancel() may have run during the upload. It has already emptied pending and zeroed the
        // byte count, so nothing is popped or subtracted here.
        if (m_cancelled)
            break;
        lane.pending.pop_front();
        m_bufferedBytes -= segment.bytes().size();
        ++lane.uploaded;
        lane.error.reset();
    }
    // Only this drain's own entry is cleared; a different drain recorded for the channel keeps its
    // entry.
    if (auto& drain = m_lanes[channel].drain; drain && drain->id == id)
        drain.reset();
}

void UploadQueue::handleFailure(AudioChannel channel, const std::exception_ptr& failure) {
    Lane& lane = m_lanes[channel];
    lane.error = describe(failure);
    // Successive failures wait 2, 4, 8, 16, 30 and then 30 s. Each wait doubles into retryDelay,
    // and both values are capped at 30.
    const double delay =
        lane.retryDelay ? std::min(*lane.retryDelay, longestRetryDelay) : firstRetryDelay;
    lane.retryDelay = std::min(delay * 2, longestRetryDelay);
    lane.resumeAt = now() + delay;
    const auto id = m_nextTaskID++;
    auto self = shared_from_this();
    TaskHandle<void> timer([self, channel, delay, id](CancellationToken token) {
        return self->rearm(channel, delay, id, token);
    });
    // Replacing the timer does not cancel the old one. rearm's id check stops a stale timer from
    // clearing this entry.
    lane.timer = Running{id, std::move(timer)};
}

QCoro::Task<void> UploadQueue::rearm(AudioChannel channel, double delay, unsigned long long id,
                                     CancellationToken token) {
    try {
        // A cancelled sleep falls through to the cleanup, and the checks below stop it from
        // starting a drain.
        co_await m_clock->sleep(seconds(delay), token);
    } catch (const CancellationError&) {
    }
    // A flush or pause may have replaced this timer with a newer one: only
    // its own entries are removed.
    if (Lane& lane = m_lanes[channel]; lane.timer && lane.timer->id == id) {
        lane.timer.reset();
        lane.resumeAt.reset();
    }
    if (!token.isCancelled() && !m_cancelled)
        start(channel);
}

void UploadQueue::cancelTimers() {
    for (auto& [channel, lane] : m_lanes) {
        if (lane.timer)
            lane.timer->handle.cancel();
        lane.timer.reset();
        lane.resumeAt.reset();
    }
}

QCoro::Task<void> UploadQueue::awaitRunningDrains() {
    // Handles are collected first, so the loop awaits a fixed set even as drains clear their own
    // entries.
    std::vector<TaskHandle<void>> running;
    for (const auto& [channel, lane] : m_lanes)
        if (lane.drain)
            running.push_back(lane.drain->handle);
    for (const auto& handle : running)
        co_await handle.value();
}

QCoro::Task<void> UploadQueue::flush() {
    // self keeps the queue alive across the awaits below.
    auto self = shared_from_this();
    if (m_authenticationFailure)
        throw *m_authenticationFailure;
    cancelTimers();
    // The first wait lets in-flight drains finish, so start's running-drain check does not skip
    // the restarts below.
    co_await awaitRunningDrains();
    if (m_authenticationFailure)
        throw *m_authenticationFailure;
    // Errors are cleared and every channel is restarted, whatever its back-off. A channel that
    // fails again arms a fresh timer through handleFailure.
    for (const AudioChannel channel : allAudioChannels) {
        m_lanes[channel].error.reset();
        start(channel);
    }
    co_await awaitRunningDrains();
    if (m_authenticationFailure)
        throw *m_authenticationFailure;
    const bool anyLeft = std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& entry) {
        return !entry.second.pending.empty();
    });
    // The message appends every channel's last error, sorted and separated by spaces, after the
    // fixed prefix.
    if (anyLeft) {
        QStringList errors;
        for (const auto& error : sortedErrors())
            errors.append(error);
        throw PenlowError(unsentAudioMessage + errors.join(QLatin1Char(' ')));
    }
}

void UploadQueue::pauseForSignIn(HTTPFailure failure) {
    // Drains already uploading are not cancelled. Each finishes its segment and stops at its next
    // loop check.
    m_authenticationFailure = std::move(failure);
    cancelTimers();
}

QCoro::Task<void> UploadQueue::resumeAfterSignIn() {
    auto self = shared_from_this();
    co_await awaitRunningDrains();
    // retryDelay is reset too, so the first failure after sign-in waits only 2 s again. Nothing
    // restarts until retryPending or a new enqueue.
    m_authenticationFailure.reset();
    for (auto& [channel, lane] : m_lanes) {
        lane.error.reset();
        lane.retryDelay.reset();
    }
}

void UploadQueue::retryPending() {
    for (const AudioChannel channel : allAudioChannels)
        start(channel);
}

void UploadQueue::cancel() {
    // Set first, so drains woken by the cancellation see it and stop without recording errors.
    m_cancelled = true;
    for (auto& [channel, lane] : m_lanes) {
        if (lane.drain)
            lane.drain->handle.cancel();
    }
    cancelTimers();
    for (auto& [channel, lane] : m_lanes)
        lane.pending.clear();
    // uploaded counts are left as they were.
    m_bufferedBytes = 0;
}

std::vector<QString> UploadQueue::sortedErrors() const {
    std::vector<QString> errors;
    for (const auto& [channel, lane] : m_lanes)
        if (lane.error)
            errors.push_back(*lane.error);
    // Sorting makes status() show the alphabetically first error, not whichever lane comes first.
    std::sort(errors.begin(), errors.end());
    return errors;
}

qint64 UploadQueue::pending(AudioChannel channel) const {
    // Uses find rather than operator[] because the method is const. A channel never seen returns
    // 0.
    const auto lane = m_lanes.find(channel);
    return lane == m_lanes.end() ? 0 : static_cast<qint64>(lane->second.pending.size());
}

UploadStatus UploadQueue::status() const {
    UploadStatus status;
    const auto errors = sortedErrors();
    if (!errors.empty())
        status.error = errors.front();
    std::optional<long long> soonest;
    const double current = now();
    for (const auto& [channel, lane] : m_lanes) {
        if (!lane.resumeAt)
            continue;
        // Example: resumeAt 12.3 and now 10.0 give ceil(2.3) = 3, so the line reads "retrying in
        // 3s". An overdue timer shows 0.
        const auto left =
            std::max(static_cast<long long>(std::ceil(*lane.resumeAt - current)), 0LL);
        soonest = soonest ? std::min(*soonest, left) : left;
    }
    // A back-off line wins over the recorded error. "Uploads resumed" shows only when no lane has
    // an error and within 5 s of the last recovery.
    if (soonest)
        status.error = uploadsPausedLine(*soonest);
    else if (errors.empty() && m_resumedAt && current - *m_resumedAt < resumedLineSeconds)
        status.error = QStringLiteral("Uploads resumed");
    for (const auto& [channel, lane] : m_lanes) {
        (channel == AudioChannel::local ? status.local : status.remote) = lane.uploaded;
        status.pending += static_cast<qint64>(lane.pending.size());
    }
    return status;
}

} // namespace penlow
