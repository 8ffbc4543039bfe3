/*
 * Keeps a source and its tokens on one shared state, where a mutex guards the cancelled flag and a
 * map of callbacks keyed by ascending ids. onCancel either stores a callback or, when the state is
 * already cancelled, runs it at once outside the lock. cancel sets the flag only once, moves the
 * callbacks out under the lock and runs them after releasing it, so a callback may touch the state
 * without deadlocking. Registrations hold only a weak_ptr, so they never keep the state alive, and
 * their reset erases their id.
 */
#include "async/cancellation.h"

#include "base/error.h"

#include <map>
#include <mutex>

namespace penlow {

namespace detail {
struct CancellationState {
    std::mutex mutex;
    bool cancelled = false;
    // Ids start at 1, so an id of 0 marks an empty registration whose erase finds nothing.
    unsigned long long nextId = 1;
    std::map<unsigned long long, std::function<void()>> callbacks;
};
} // namespace detail

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state)
    : m_state(std::move(state)) {}

bool CancellationToken::isCancelled() const {
    // A default-made token has no state and is never cancelled.
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled())
        throw CancellationError();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const {
    if (!m_state)
        return {};
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const auto id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            return Registration(m_state, id);
        }
    }
    // Runs on the calling thread without the lock, because the state was already cancelled.
    callback();
    return {};
}

CancellationToken::Registration::Registration(std::weak_ptr<detail::CancellationState> state,
                                              unsigned long long id)
    : m_state(std::move(state))
    , m_id(id) {}

CancellationToken::Registration&
CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        // Zeroing the source's id keeps its destructor from erasing the callback that now belongs
        // to this registration.
        other.m_id = 0;
    }
    return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
    // Once the state is gone, nothing can run the callback, so there is nothing to erase.
    if (auto state = m_state.lock()) {
        std::lock_guard lock(state->mutex);
        state->callbacks.erase(m_id);
    }
    m_state.reset();
    m_id = 0;
}

CancellationSource::CancellationSource()
    : m_state(std::make_shared<detail::CancellationState>()) {}

CancellationToken CancellationSource::token() const { return CancellationToken(m_state); }

void CancellationSource::cancel() {
    std::map<unsigned long long, std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        // Swapping out the callbacks empties the map, so a later reset erases nothing and each
        // callback runs once.
        callbacks.swap(m_state->callbacks);
    }
    for (auto& [id, callback] : callbacks)
        callback();
}

bool CancellationSource::isCancelled() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

} // namespace penlow
