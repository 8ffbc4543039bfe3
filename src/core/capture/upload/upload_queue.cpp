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
    m_bufferedBytes += segment.bytes().size();
    m_pending[channel].push_back(std::move(segment));
    if (m_bufferedBytes > bufferLimit)
        throw PenlowError(bufferFullMessage);
    if (!m_errors.contains(channel))
        start(channel);
}

void UploadQueue::start(AudioChannel channel) {
    if (m_cancelled || m_authenticationFailure || m_tasks.contains(channel))
        return;
    const auto pending = m_pending.find(channel);
    if (pending == m_pending.end() || pending->second.empty())
        return;
    const auto id = m_nextTaskID++;
    auto self = shared_from_this();
    TaskHandle<void> handle(
        [self, channel, id](CancellationToken token) { return self->drain(channel, id, token); });
    // The drain starts at once and can end before it is stored (a request
    // refused without a round trip); a finished drain must not be stored, or
    // the channel would look busy for ever.
    if (!handle.isFinished())
        m_tasks.insert_or_assign(channel, Running{id, std::move(handle)});
}

QCoro::Task<void> UploadQueue::drain(AudioChannel channel, unsigned long long id,
                                     CancellationToken token) {
    for (;;) {
        if (m_cancelled || m_authenticationFailure)
            break;
        auto& pending = m_pending[channel];
        if (pending.empty())
            break;
        const AudioSegment segment = pending.front();

        std::exception_ptr failure;
        try {
            co_await m_uploader.upload(segment, token);
        } catch (...) {
            failure = std::current_exception();
        }

        if (failure) {
            if (m_cancelled)
                break;
            // Only the meet server's 401 and 403 ask for a new sign-in; a storage
            // refusal is a StorageFailure and backs off like any other failure.
            if (auto signIn = HTTPFailure::signInRefusal(failure)) {
                pauseForSignIn(*signIn);
                co_await m_onAuthenticationFailure(*signIn);
                break;
            }
            handleFailure(channel, failure);
            break;
        }

        if (m_retryDelays.contains(channel))
            m_resumedAt = now();
        m_retryDelays.erase(channel);
        if (m_cancelled)
            break;
        m_pending[channel].pop_front();
        m_bufferedBytes -= segment.bytes().size();
        ++m_counts[channel];
        m_errors.erase(channel);
    }
    if (auto running = m_tasks.find(channel); running != m_tasks.end() && running->second.id == id)
        m_tasks.erase(running);
}

void UploadQueue::handleFailure(AudioChannel channel, const std::exception_ptr& failure) {
    m_errors[channel] = describe(failure);
    const auto stored = m_retryDelays.find(channel);
    const double delay = stored != m_retryDelays.end() ? std::min(stored->second, longestRetryDelay)
                                                       : firstRetryDelay;
    m_retryDelays[channel] = std::min(delay * 2, longestRetryDelay);
    m_resumeAt[channel] = now() + delay;
    const auto id = m_nextTaskID++;
    auto self = shared_from_this();
    TaskHandle<void> timer([self, channel, delay, id](CancellationToken token) {
        return self->rearm(channel, delay, id, token);
    });
    m_timers.insert_or_assign(channel, Running{id, std::move(timer)});
}

QCoro::Task<void> UploadQueue::rearm(AudioChannel channel, double delay, unsigned long long id,
                                     CancellationToken token) {
    try {
        co_await m_clock->sleep(seconds(delay), token);
    } catch (const CancellationError&) {
    }
    // A flush or pause may have replaced this timer with a newer one: only
    // its own entries are removed.
    if (auto timer = m_timers.find(channel); timer != m_timers.end() && timer->second.id == id) {
        m_timers.erase(timer);
        m_resumeAt.erase(channel);
    }
    if (!token.isCancelled() && !m_cancelled)
        start(channel);
}

void UploadQueue::cancelTimers() {
    for (auto& [channel, timer] : m_timers)
        timer.handle.cancel();
    m_timers.clear();
    m_resumeAt.clear();
}

QCoro::Task<void> UploadQueue::awaitRunningDrains() {
    std::vector<TaskHandle<void>> running;
    for (const auto& [channel, task] : m_tasks)
        running.push_back(task.handle);
    for (const auto& handle : running)
        co_await handle.value();
}

QCoro::Task<void> UploadQueue::flush() {
    auto self = shared_from_this();
    if (m_authenticationFailure)
        throw *m_authenticationFailure;
    cancelTimers();
    co_await awaitRunningDrains();
    if (m_authenticationFailure)
        throw *m_authenticationFailure;
    for (const AudioChannel channel : allAudioChannels) {
        m_errors.erase(channel);
        start(channel);
    }
    co_await awaitRunningDrains();
    if (m_authenticationFailure)
        throw *m_authenticationFailure;
    const bool anyLeft = std::any_of(m_pending.begin(), m_pending.end(),
                                     [](const auto& entry) { return !entry.second.empty(); });
    if (anyLeft) {
        QStringList errors;
        for (const auto& error : sortedErrors())
            errors.append(error);
        throw PenlowError(unsentAudioMessage + errors.join(QLatin1Char(' ')));
    }
}

void UploadQueue::pauseForSignIn(HTTPFailure failure) {
    m_authenticationFailure = std::move(failure);
    cancelTimers();
}

QCoro::Task<void> UploadQueue::resumeAfterSignIn() {
    auto self = shared_from_this();
    co_await awaitRunningDrains();
    m_authenticationFailure.reset();
    m_errors.clear();
    m_retryDelays.clear();
}

void UploadQueue::retryPending() {
    for (const AudioChannel channel : allAudioChannels)
        start(channel);
}

void UploadQueue::cancel() {
    m_cancelled = true;
    for (auto& [channel, task] : m_tasks)
        task.handle.cancel();
    cancelTimers();
    m_pending.clear();
    m_bufferedBytes = 0;
}

std::vector<QString> UploadQueue::sortedErrors() const {
    std::vector<QString> errors;
    for (const auto& [channel, error] : m_errors)
        errors.push_back(error);
    std::sort(errors.begin(), errors.end());
    return errors;
}

UploadStatus UploadQueue::status() const {
    UploadStatus status;
    const auto errors = sortedErrors();
    if (!errors.empty())
        status.error = errors.front();
    std::optional<long long> soonest;
    const double current = now();
    for (const auto& [channel, resumeAt] : m_resumeAt) {
        const auto left = std::max(static_cast<long long>(std::ceil(resumeAt - current)), 0LL);
        soonest = soonest ? std::min(*soonest, left) : left;
    }
    if (soonest)
        status.error = QStringLiteral("Uploads paused — retrying in %1s").arg(*soonest);
    else if (errors.empty() && m_resumedAt && current - *m_resumedAt < resumedLineSeconds)
        status.error = QStringLiteral("Uploads resumed");
    status.local = m_counts.contains(AudioChannel::local) ? m_counts.at(AudioChannel::local) : 0;
    status.remote = m_counts.contains(AudioChannel::remote) ? m_counts.at(AudioChannel::remote) : 0;
    for (const auto& [channel, pending] : m_pending)
        status.pending += static_cast<qint64>(pending.size());
    return status;
}

} // namespace penlow
