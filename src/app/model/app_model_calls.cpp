// The call operations of the application model: start, stop and finish a
// call, and list and stop the member's open calls.
#include "app/model/app_model.h"

#include "async/caught.h"
#include "async/clock.h"
#include "base/error.h"
#include "server/http_failure.h"

#include <algorithm>

namespace penlow {

namespace {
// Rethrows the stored exception only to read its HTTP status: an HTTPFailure gives its own status,
// and any other error gives 0, which matches none of the 401, 403 and 409 checks in stopOpenCall.
int statusOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HTTPFailure& failure) {
        return failure.status();
    } catch (...) {
        return 0;
    }
}
} // namespace

// Refuses at once when canStartCapture says no, and shows an absent or expired member session as a
// 401 failure without making a session. Returns true only when the session's own start ends
// without an exception.
QCoro::Task<bool> AppModel::start(QString title, QString counterpart, QString project, bool ack) {
    if (!canStartCapture())
        co_return false;
    setError(std::nullopt);
    if (!m_member || m_member->expiresAt <= m_clock->now()) {
        present(HTTPFailure(401, QStringLiteral("No current member session"),
                            QStringLiteral("unknown path")));
        co_return false;
    }
    // Checked after each await: if the model was destroyed while this coroutine was suspended, it
    // returns without touching any member.
    QPointer<AppModel> self(this);
    // The saved call id of an earlier call is cleared before a new capture begins.
    setSavedCallID(std::nullopt);
    setStartingCapture(true);

    // Kept here for the whole start: a dismissal meanwhile never destroys
    // the session under its own start.
    std::shared_ptr<CaptureSession> session;
    // The session is made and installed as the current capture before its start runs, so the
    // capture is already visible during the start; `session` is filled by reference so the failure
    // path below can tell whether this start's session is still current.
    const auto starting = [&] {
        session = std::make_shared<CaptureSession>(api(), m_makeAudio, m_clock);
        setCapture(session);
        return session->start(title, counterpart, project, ack);
    };
    const std::exception_ptr failure = (co_await caught(starting)).failure;
    if (!self)
        co_return false;
    if (!failure) {
        setStartingCapture(false);
        co_return true;
    }
    presentCaptureFailure(failure);
    // An AudioCaptureError becomes the permission error; any other failure clears it, so a
    // permission message never outlives a different failure.
    try {
        std::rethrow_exception(failure);
    } catch (const AudioCaptureError& audio) {
        setPermissionError(audio);
    } catch (...) {
        setPermissionError(std::nullopt);
    }
    // The capture is dropped only if it is still this start's session, never got a meeting id and
    // is not waiting for sign-in; a session that reached the server, or that needs sign-in, stays
    // so it can be stopped or resumed.
    if (session && m_capture == session && !session->meetingID() &&
        session->state() != CaptureState::needsSignIn)
        setCapture(nullptr);
    setStartingCapture(false);
    co_return false;
}

// A capture waiting for sign-in shows no error, since sign-in takes over. Otherwise the capture's
// own error wins, with its details or else the exception's detail line, and is logged; only
// without one is the exception itself presented.
void AppModel::presentCaptureFailure(const std::exception_ptr& error) {
    if (m_capture && m_capture->state() == CaptureState::needsSignIn) {
        setError(std::nullopt);
        return;
    }
    if (m_capture && m_capture->error()) {
        const QString details =
            m_capture->errorDetails().value_or(ErrorPresentation::of(error).detailLine());
        setError(*m_capture->error());
        setErrorDetails(details);
        ErrorPresentation(*m_error, details).log();
        return;
    }
    present(error);
}

// Without a capture nothing is stopped (finishCapture then returns at once): the error is cleared
// and the lobby opened on request.
QCoro::Task<void> AppModel::stop(bool openBrowser) {
    if (!m_capture) {
        finishCapture();
        setError(std::nullopt);
        if (openBrowser)
            openLobby();
        co_return;
    }
    QPointer<AppModel> self(this);
    // This copy of the shared pointer keeps the session alive through the await even if m_capture
    // is replaced meanwhile.
    const std::shared_ptr<CaptureSession> session = m_capture;
    const auto stopping = [&] {
        return session->stop();
    };
    const std::exception_ptr failure = (co_await caught(stopping)).failure;
    if (!self)
        co_return;
    // On failure the error is shown and finishCapture still runs; it releases the capture only if
    // the session nevertheless reached the finished state.
    if (failure) {
        presentCaptureFailure(failure);
        finishCapture();
        co_return;
    }
    finishCapture();
    setError(std::nullopt);
    if (openBrowser)
        openLobby();
}

// Acts only on a finished capture: its meeting id becomes the saved call, that id leaves the
// open-calls list, then the capture is released. A capture in any other state is left in place.
void AppModel::finishCapture() {
    if (!m_capture || m_capture->state() != CaptureState::finished)
        return;
    setSavedCallID(m_capture->meetingID());
    if (m_savedCallID)
        removeEndedCall(*m_savedCallID);
    setCapture(nullptr);
}

void AppModel::removeEndedCall(const QString& id) {
    // While a listing is in flight the id is also remembered, because that listing may have been
    // fetched before the stop and would bring the call back.
    if (m_loadingOpenCalls)
        m_stoppedDuringListing.push_back(id);
    auto calls = m_openCalls;
    std::erase_if(calls, [&](const OpenCall& call) { return call.id == id; });
    setOpenCalls(std::move(calls));
}

void AppModel::dismissCapture() {
    setCapture(nullptr);
    setError(std::nullopt);
}

// Skips during a capture, without a member, or while a listing or a stop is already running, so at
// most one listing is in flight.
QCoro::Task<void> AppModel::refreshOpenCalls() {
    if (m_capture || !m_member || m_loadingOpenCalls || m_stoppingOpenCall)
        co_return;
    QPointer<AppModel> self(this);
    setLoadingOpenCalls(true);
    m_stoppedDuringListing.clear();
    // The server this listing asks; if the base URL changes during the await, the answer belongs
    // to another organisation and is dropped.
    const QString remembered = m_baseURL;
    const auto listing = [this]() -> QCoro::Task<OpenCallList> {
        const MeetAPI meet = api();
        // Named before the await: GCC 12 mishandles temporaries inside co_await.
        const CancellationToken lifetime = m_lifetime.token();
        OpenCallList list = co_await meet.livePenlowMeetings(lifetime);
        co_return list;
    };
    Attempt<OpenCallList> listed = co_await caught(listing);
    if (!self)
        co_return;
    const std::exception_ptr failure = listed.failure;
    if (!failure) {
        // Applied only if no capture started, the server is the same and a member is still signed
        // in. Calls stopped during the listing are filtered out: stopping "a" while the server
        // answers [a, b] leaves [b].
        if (!m_capture && m_baseURL == remembered && m_member) {
            std::vector<OpenCall> calls = std::move(listed.value->calls);
            std::erase_if(calls, [&](const OpenCall& call) {
                return std::ranges::find(m_stoppedDuringListing, call.id) !=
                       m_stoppedDuringListing.end();
            });
            setOpenCalls(std::move(calls));
            // A call the server sent incomplete is not listed: the line says
            // one is missing, beside the calls that could be read.
            if (listed.value->incomplete) {
                showPresentation(*listed.value->incomplete);
                // Remembers the details line this listing showed, so that a later clean listing
                // clears only its own error and not one raised by another operation.
                m_openCallsErrorDetails = m_errorDetails;
            } else {
                if (m_errorDetails == m_openCallsErrorDetails)
                    setError(std::nullopt);
                m_openCallsErrorDetails.reset();
            }
        }
    } else if (m_baseURL == remembered && !m_capture) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::optional<ErrorPresentation> diagnostic;
            if (m_http.raised(error))
                diagnostic = m_http.latestFailure();
            showPresentation(OpenCall::refreshFailure(error, diagnostic));
        } catch (...) {
            showPresentation(ErrorPresentation::of(failure));
        }
        m_openCallsErrorDetails = m_errorDetails;
    }
    m_stoppedDuringListing.clear();
    setLoadingOpenCalls(false);
}

// Ignored during a capture or while another stop runs; the stopping id marks which call is busy
// and keeps listings from starting.
QCoro::Task<void> AppModel::stopOpenCall(QString id, bool openBrowser) {
    if (m_capture || m_stoppingOpenCall)
        co_return;
    QPointer<AppModel> self(this);
    setStoppingOpenCall(id);
    setError(std::nullopt);
    const auto stopping = [&]() -> QCoro::Task<void> {
        const MeetAPI meet = api();
        const CancellationToken lifetime = m_lifetime.token();
        co_await meet.stopOpenCall(id, lifetime);
    };
    const std::exception_ptr failure = (co_await caught(stopping)).failure;
    if (!self)
        co_return;
    if (!failure) {
        // On success any pending stop is forgotten; without a browser to open, the stopped call
        // becomes the saved call instead.
        m_pendingOpenCallStop.reset();
        removeEndedCall(id);
        if (openBrowser)
            openLobby();
        else
            setSavedCallID(id);
        setStoppingOpenCall(std::nullopt);
        co_return;
    }
    const int status = statusOf(failure);
    // An authorisation failure keeps the id as the pending stop, which resumeAfterSignIn retries,
    // opening the lobby, once the member has signed in again.
    if (status == 401 || status == 403)
        m_pendingOpenCallStop = id;
    present(failure);
    // A conflict refreshes the list; the stopping id is cleared first because refreshOpenCalls
    // returns early while it is set.
    if (status == 409) {
        setStoppingOpenCall(std::nullopt);
        co_await refreshOpenCalls();
        if (!self)
            co_return;
    }
    setStoppingOpenCall(std::nullopt);
}

} // namespace penlow
