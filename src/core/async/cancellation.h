#pragma once

#include <functional>
#include <memory>

namespace penlow {

namespace detail {
struct CancellationState;
}

/// Tells an operation that its caller no longer wants the result. Copies share
/// one state. A default token is never cancelled. Awaits that take a token
/// check it before suspending and throw CancellationError once it is cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const;
    /// Throws CancellationError when cancelled.
    void throwIfCancelled() const;

    /// Runs `callback` once when the token is cancelled (at once, on this
    /// thread, when it already is). The callback runs on the cancelling thread;
    /// it must not block. The returned handle unregisters it when destroyed;
    /// a callback that a cancel on another thread has already begun may still
    /// be running then, so callbacks capture what they touch by value.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&&) noexcept = default;
        Registration& operator=(Registration&&) noexcept;
        ~Registration();

    private:
        friend class CancellationToken;
        Registration(std::weak_ptr<detail::CancellationState> state, unsigned long long id);
        void reset();
        std::weak_ptr<detail::CancellationState> m_state;
        unsigned long long m_id = 0;
    };
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);
    std::shared_ptr<detail::CancellationState> m_state;
};

/// The owner's side: hands out tokens and cancels them all at once.
class CancellationSource {
public:
    CancellationSource();
    CancellationToken token() const;
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace penlow
