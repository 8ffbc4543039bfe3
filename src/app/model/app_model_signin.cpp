// The sign-in operations of the application model: the device-code sign-in,
// the sign-in window's road with its organisation switch, sign-out, and the
// work that waited for a sign-in.
#include "app/model/app_model.h"

#include "async/caught.h"
#include "async/clock.h"
#include "base/error.h"
#include "platform/defaults.h"
#include "platform/workspace.h"
#include "signin/device_login.h"
#include "signin/org_store.h"

namespace penlow {

// A plain sign-in, with no organisation switch to undo if it fails.
void AppModel::signIn(std::function<void()> onSuccess) {
    beginSignIn(std::move(onSuccess), {});
}

void AppModel::beginSignIn(std::function<void()> onSuccess,
                           std::optional<SwitchedFrom> switchedFrom) {
    // Ignored while a sign-in already runs.
    if (m_signingIn)
        return;
    setError(std::nullopt);
    // The base URL must parse in strict mode as an absolute URL and pass MeetAPI::validateURL; a
    // refusal undoes the organisation switch this sign-in came from, if any, and is presented.
    const QUrl url(m_baseURL, QUrl::StrictMode);
    std::exception_ptr refusal;
    if (!url.isValid() || url.isRelative()) {
        refusal = std::make_exception_ptr(PenlowError(invalidAddressLine));
    } else {
        try {
            MeetAPI::validateURL(url);
        } catch (...) {
            refusal = std::current_exception();
        }
    }
    if (refusal) {
        if (switchedFrom)
            switchBack(*switchedFrom);
        present(refusal);
        return;
    }
    setSigningIn(true);
    // Taken now, so the session is saved under the organisation the sign-in began with even if
    // org() changes while it runs.
    const QString host = org();
    // The login task runs the sign-in with the token that cancelSignIn cancels.
    m_loginTask.emplace([this, host, onSuccess = std::move(onSuccess),
                         switchedFrom = std::move(switchedFrom)](CancellationToken token) {
        return signInTask(host, onSuccess, switchedFrom, std::move(token));
    });
}

// Requests a device code, shows the grant and opens its verification page, waits for the member's
// approval, then saves the session in the keychain; only after all of that does the member change.
QCoro::Task<void> AppModel::signInTask(QString host, std::function<void()> onSuccess,
                                       std::optional<SwitchedFrom> switchedFrom,
                                       CancellationToken token) {
    QPointer<AppModel> self(this);
    // The sign-in's own client: its failure record explains a failed sign-in.
    const HTTPClient client(m_session);
    const SessionKeychain keychain = m_keychain;
    std::optional<MemberSession> session;
    bool saving = false;
    const auto signingIn = [&]() -> QCoro::Task<void> {
        const DeviceLogin login(m_authURL, clientName, client, m_clock);
        const DeviceGrant grant = co_await login.requestCode(token);
        if (!self)
            co_return;
        setGrant(grant);
        m_workspace.openURL(grant.verificationURL);
        MemberSession approved = co_await login.signIn(grant, token);
        if (!self)
            co_return;
        // From here on a cancel no longer undoes the sign-in: the member has
        // approved it, and the session is stored whatever comes.
        saving = true;
        co_await keychain.save(approved, host);
        session = std::move(approved);
    };
    const std::exception_ptr failure = (co_await caught(signingIn)).failure;
    if (!self)
        co_return;

    if (failure) {
        // A cancelled token counts as a cancel only before saving began; a CancellationError
        // always counts. A cancel only clears the grant, while any other failure is shown together
        // with this client's latest failure record.
        bool cancelled = !saving && token.isCancelled();
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
        if (cancelled) {
            setGrant(std::nullopt);
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                showPresentation(ErrorPresentation::signInFailure(error, client.latestFailure()));
            } catch (...) {
                showPresentation(ErrorPresentation::of(failure));
            }
        }
        setSigningIn(false);
        // A failed or cancelled sign-in restores the organisation it switched away from.
        if (switchedFrom)
            switchBack(*switchedFrom);
        co_return;
    }

    // The counters are raised before the member changes, as switchBack and signOut do too.
    ++m_memberQuestion;
    ++m_orgsQuestion;
    setMember(std::move(session));
    setGrant(std::nullopt);
    // The base URL is stored as a default only once a sign-in through it has succeeded.
    m_defaults.setString(QStringLiteral("meetBaseURL"), m_baseURL);
    setSigningIn(false);
    // onSuccess runs first and may destroy the model, hence the check before resuming.
    if (onSuccess)
        onSuccess();
    if (self)
        resumeAfterSignIn();
}

// Not during a capture. Restores the previous base URL, token provider and member, forgets any
// pending stop and the listed calls, and starts a listing for the restored organisation without
// awaiting it.
void AppModel::switchBack(const SwitchedFrom& from) {
    if (m_capture)
        return;
    setBaseURL(from.baseURL);
    configureTokenProvider();
    ++m_memberQuestion;
    ++m_orgsQuestion;
    setMember(from.member);
    m_pendingOpenCallStop.reset();
    setOpenCalls({});
    refreshOpenCalls();
}

void AppModel::signInFromWindow(std::function<void()> onSuccess) {
    const QUrl url(m_loginURL, QUrl::StrictMode);
    // The login URL must be non-empty after trimming and an absolute, strictly parsed URL before
    // it is turned into an organisation.
    if (m_loginURL.trimmed().isEmpty() || !url.isValid() || url.isRelative()) {
        presentOwn(invalidLoginURLLine);
        return;
    }
    std::optional<Org> chosen;
    try {
        chosen = Org::fromURL(url);
    } catch (const PenlowError& refusal) {
        // The address rules' own sentences say what to type; they are shown
        // as written (the generic screening of foreign texts would hide a
        // sentence that names HTTPS).
        presentOwn(refusal.message());
        return;
    } catch (...) {
        present(std::current_exception());
        return;
    }
    std::optional<SwitchedFrom> switchedFrom;
    // The organisation is switched only when its host or meet URL differs from the current one,
    // and only if canChangeOrg allows; the old base URL and member are kept so a failed sign-in
    // can switch back.
    const bool current = chosen->host() == org() && chosen->meetURL().toString() == m_baseURL;
    if (!current) {
        if (!canChangeOrg())
            return;
        switchedFrom = SwitchedFrom{m_baseURL, m_member};
        setBaseURL(chosen->meetURL().toString());
        changeOrganisation();
    }
    QPointer<AppModel> self(this);
    // Runs after a successful sign-in and holds the model weakly: a failing store selection is
    // presented but the organisations, infrastructure and caller's callback still follow.
    auto step = [self, host = chosen->host(), onSuccess = std::move(onSuccess)] {
        if (!self)
            return;
        try {
            self->m_orgStore->select(host);
        } catch (...) {
            self->present(std::current_exception());
        }
        self->refreshOrgs();
        self->refreshInfra();
        if (onSuccess)
            onSuccess();
    };
    beginSignIn(std::move(step), std::move(switchedFrom));
}

void AppModel::prepareSignInForCall() {
    // During a capture the login URL is the current base URL.
    if (m_capture)
        setLoginURL(m_baseURL);
}

// The running sign-in's token is cancelled and its grant cleared at once, without waiting for the
// task to end.
void AppModel::cancelSignIn() {
    if (m_loginTask)
        m_loginTask->cancel();
    setGrant(std::nullopt);
}

// Not during a capture. The keychain entry of the current organisation goes first: if removing it
// fails, the member stays signed in.
QCoro::Task<void> AppModel::signOut() {
    if (m_capture)
        co_return;
    QPointer<AppModel> self(this);
    const SessionKeychain keychain = m_keychain;
    const QString host = org();
    const auto removing = [&] {
        return keychain.remove(host);
    };
    const std::exception_ptr failure = (co_await caught(removing)).failure;
    if (!self)
        co_return;
    if (failure) {
        present(failure);
        co_return;
    }
    ++m_memberQuestion;
    setMember(std::nullopt);
    setOpenCalls({});
    m_pendingOpenCallStop.reset();
}

// With a capture, its session resumes; a failure is shown and the capture finished if it can be,
// and a session that finished opens the lobby. Without one, a pending open-call stop is retried,
// or else the open calls are listed.
QCoro::Task<void> AppModel::resumeAfterSignIn() {
    QPointer<AppModel> self(this);
    setError(std::nullopt);
    if (m_capture) {
        const std::shared_ptr<CaptureSession> session = m_capture;
        const auto resuming = [&] {
            return session->resumeAfterSignIn();
        };
        const std::exception_ptr failure = (co_await caught(resuming)).failure;
        if (!self)
            co_return;
        if (failure) {
            presentCaptureFailure(failure);
            finishCapture();
        } else if (session->state() == CaptureState::finished) {
            finishCapture();
            openLobby();
        }
        co_return;
    }
    if (m_pendingOpenCallStop) {
        co_await stopOpenCall(*m_pendingOpenCallStop, true);
        co_return;
    }
    co_await refreshOpenCalls();
}

} // namespace penlow
