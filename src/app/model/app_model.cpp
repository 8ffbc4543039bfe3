/*
 * Implements the application model. The constructor wires the services, resolves the onboarding
 * helper, builds the org store and seeds the base and login URLs from the current organisation.
 * Asynchronous work (member load, org refresh, open-call refresh) checks a QPointer after each
 * suspension, and it drops stale answers by comparing question counters. Setters emit only on a
 * real change. Those that touch the capture, starting, stopping or sign-in state recompute the
 * derived flags through updateDerived. Errors go through present and showPresentation, which set
 * the human line, the details and the permission error together.
 */
#include "app/model/app_model.h"

#include "app/update/update_controller.h"

#include "async/clock.h"
#include "base/error.h"
#include "helpers/helper_installer.h"
#include "platform/defaults.h"
#include "platform/workspace.h"
#include "signin/org_store.h"

namespace penlow {

const QString AppModel::onboardingHelper = QStringLiteral("corvane-conductor-onboard");
const QString AppModel::onboardingOverride = QStringLiteral("CCO_BIN");
const QString AppModel::invalidAddressLine = QStringLiteral(
    "The organisation address is invalid — enter the secure meet address for your organisation.");
const QString AppModel::invalidLoginURLLine = QStringLiteral("Enter an HTTPS organisation URL.");
const QString AppModel::clientName = QStringLiteral("corvane-penlow");

AppModel::AppModel(AppModelServices services, bool startingServices, QObject* parent)
    : QObject(parent)
    , m_defaults(services.defaults)
    , m_keychain(services.keychain)
    , m_workspace(services.workspace)
    , m_session(std::move(services.http))
    , m_clock(std::move(services.clock))
    , m_makeAudio(std::move(services.makeAudio))
    , m_authURL(std::move(services.authURL))
    , m_http(m_session) {
    // An empty `home` in the services means the installer's own home directory is used.
    const QString home = services.home.isEmpty() ? HelperInstaller::homeDirectory() : services.home;
    const auto helper =
        HelperInstaller::resolve(onboardingHelper, onboardingOverride, services.environment, home);
    // Without a factory, `m_infra` stays default, so `infra()` and `refreshInfra` have nothing to
    // work on.
    if (services.makeInfra)
        m_infra = services.makeInfra(helper, this);

    m_updates = new UpdateController(services.updater, startingServices, this);
    m_orgStore =
        std::make_unique<OrgStore>(m_defaults, QString::fromLatin1(defaultMeetURL), m_keychain);
    // The base URL comes from the store's current organisation, so it must be built before the
    // token provider, which reads `org()`.
    m_baseURL = m_orgStore->current().meetURL().toString();
    m_loginURL = m_baseURL;
    configureTokenProvider();
    // The cached flags start true; this emits a change only if the initial state already forbids
    // something.
    updateDerived();

    // The returned task is not kept, so its progress is seen only through the model's properties.
    if (startingServices)
        startServices();
}

AppModel::~AppModel() {
    // Cancelling the lifetime wakes any waitForRefreshThenRefresh loop so it returns instead of
    // touching a dead model.
    m_lifetime.cancel();
    if (m_loginTask)
        m_loginTask->cancel();
}

QCoro::Task<void> AppModel::startServices() {
    // Each await may outlive the model, so `self` is checked before the next step.
    QPointer<AppModel> self(this);
    co_await loadMember();
    if (!self)
        co_return;
    co_await refreshOrgs();
    if (!self)
        co_return;
    co_await refreshOpenCalls();
}

// --- Derived values ---------------------------------------------------------

QString AppModel::org() const {
    const QUrl url(m_baseURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("organisation");
    return url.host();
}

bool AppModel::canChangeOrg() const {
    return !m_capture && !m_startingCapture && !m_stoppingOpenCall && !m_signingIn;
}

bool AppModel::canStartCapture() const {
    return !m_startingCapture && !m_capture && !m_stoppingOpenCall;
}

QUrl AppModel::inboxURL() const {
    return QUrl(QStringLiteral("https://") + org() + QStringLiteral("/inbox"));
}

// --- Organisations -----------------------------------------------------------

void AppModel::configureTokenProvider() {
    m_tokenProvider = m_keychain.tokenProvider(org());
}

QCoro::Task<void> AppModel::loadMember() {
    QPointer<AppModel> self(this);
    // The keychain and host are copied before suspending, so a later org change cannot alter what
    // this load asks for.
    const quint64 question = ++m_memberQuestion;
    const SessionKeychain keychain = m_keychain;
    const QString host = org();
    std::optional<MemberSession> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await keychain.load(host);
    } catch (...) {
        failure = std::current_exception();
    }
    // For example, a load taking question 3 is dropped if rebind has since moved the counter to 4.
    if (!self || question != m_memberQuestion)
        co_return;
    if (failure)
        present(failure);
    else
        setMember(std::move(loaded));
}

QCoro::Task<void> AppModel::refreshOrgs() {
    QPointer<AppModel> self(this);
    const quint64 question = ++m_orgsQuestion;
    // The base URL is captured before the await, so the store lists against the organisation
    // current at the call.
    const std::optional<QString> base = m_baseURL;
    std::vector<Org> known;
    std::exception_ptr failure;
    try {
        known = co_await m_orgStore->known(base);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || question != m_orgsQuestion)
        co_return;
    if (!failure) {
        setKnownOrgs(std::move(known));
        co_return;
    }
    // On failure, the list still shows the current host. Org::fromHost can throw Error (for
    // instance on the "organisation" placeholder), in which case the store's current organisation
    // is used.
    try {
        setKnownOrgs({Org::fromHost(org())});
    } catch (const Error&) {
        setKnownOrgs({m_orgStore->current()});
    }
    present(failure);
}

QCoro::Task<void> AppModel::selectOrg(QString host) {
    // Refused silently: nothing changes and no error is shown.
    if (!canChangeOrg())
        co_return;
    QPointer<AppModel> self(this);
    bool rebound = false;
    try {
        // The callback runs inside select and captures `rebound` by reference, so it must not be
        // kept past this call.
        m_orgStore->select(host, [this, &rebound](const Org& selected) {
            setBaseURL(selected.meetURL().toString());
            setLoginURL(m_baseURL);
            setError(std::nullopt);
            // When rebind refuses, the member session is not reloaded below.
            rebound = rebind();
            setSavedCallID(std::nullopt);
        });
    } catch (...) {
        present(std::current_exception());
        co_return;
    }
    if (rebound) {
        co_await loadMember();
        if (!self)
            co_return;
    }
    co_await refreshOrgs();
    if (!self)
        co_return;
    // Not awaited: it waits for any listing in flight to finish, then lists again for the new
    // organisation.
    waitForRefreshThenRefresh();
    refreshInfra();
}

bool AppModel::rebind() {
    // The token source must not change under a running call or sign-in.
    if (m_capture || m_signingIn)
        return false;
    configureTokenProvider();
    setOpenCalls({});
    m_pendingOpenCallStop.reset();
    // Bumping both counters makes in-flight member and org answers for the old organisation be
    // dropped.
    ++m_memberQuestion;
    ++m_orgsQuestion;
    setMember(std::nullopt);
    return true;
}

QCoro::Task<void> AppModel::changeOrganisation() {
    if (rebind())
        co_await loadMember();
}

QCoro::Task<void> AppModel::waitForRefreshThenRefresh() {
    QPointer<AppModel> self(this);
    const auto clock = m_clock;
    const CancellationToken lifetime = m_lifetime.token();
    // Polls every 50 ms while a listing runs. It reads through `self` because the model may be
    // destroyed between sleeps.
    while (self && self->m_loadingOpenCalls) {
        try {
            co_await clock->sleep(std::chrono::milliseconds(50), lifetime);
        } catch (...) {
            // A failed sleep only means looking again sooner.
        }
        // Set by the destructor's cancel, which ends the wait without a final refresh.
        if (lifetime.isCancelled())
            co_return;
    }
    if (self)
        co_await self->refreshOpenCalls();
}

void AppModel::refreshInfra() {
    if (m_infra.refresh)
        m_infra.refresh(false);
}

// --- Errors ------------------------------------------------------------------

void AppModel::present(const std::exception& error) {
    std::optional<ErrorPresentation> latest;
    // When the HTTP client raised this error, its own presentation of the failure is preferred.
    if (m_http.raised(error))
        latest = m_http.latestFailure();
    if (latest) {
        showPresentation(*latest);
    } else {
        showPresentation(ErrorPresentation(error));
    }
    // Only an AudioCaptureError sets the permission error; any other error clears it.
    if (const auto* audio = dynamic_cast<const AudioCaptureError*>(&error))
        setPermissionError(*audio);
    else
        setPermissionError(std::nullopt);
}

void AppModel::present(const std::exception_ptr& error) {
    try {
        // Rethrowing recovers the static type: std::exception goes through the richer overload,
        // and anything else gets a generic presentation.
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        present(thrown);
    } catch (...) {
        showPresentation(ErrorPresentation::of(error));
        setPermissionError(std::nullopt);
    }
}

void AppModel::presentOwn(const QString& line) {
    // The same sentence serves as both the human line and the details.
    showPresentation(ErrorPresentation(line, line));
    setPermissionError(std::nullopt);
}

void AppModel::showPresentation(const ErrorPresentation& presentation) {
    // setError clears the details and the permission error, so the details must be set after it,
    // and callers set the permission error afterwards.
    setError(presentation.humanLine());
    setErrorDetails(presentation.detailLine());
    presentation.log();
}

// --- Links -------------------------------------------------------------------

MeetAPI AppModel::api() const {
    const QUrl url(m_baseURL, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw PenlowError(invalidAddressLine);
    return MeetAPI(url, m_tokenProvider, m_http);
}

namespace {
// Removes only one trailing slash.
QString withoutTrailingSlash(QString text) {
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}
} // namespace

void AppModel::openLobby() {
    const QString text =
        m_baseURL.endsWith(QLatin1Char('/')) ? m_baseURL : m_baseURL + QLatin1Char('/');
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.isRelative())
        m_workspace.openURL(url);
}

void AppModel::openCall(const QString& id) {
    const QUrl base(m_baseURL, QUrl::StrictMode);
    if (!base.isValid() || base.isRelative())
        return;
    const QUrl url(withoutTrailingSlash(m_baseURL) + QLatin1Char('/') + MeetAPI::pathSegment(id),
                   QUrl::StrictMode);
    if (url.isValid())
        m_workspace.openURL(url);
}

void AppModel::openNotes() {
    // Does nothing without a capture or before it has a meeting ID.
    if (m_capture && m_capture->meetingID())
        openCall(*m_capture->meetingID());
}

// --- Published fields --------------------------------------------------------

void AppModel::setBaseURL(QString url) {
    if (m_baseURL == url)
        return;
    m_baseURL = std::move(url);
    Q_EMIT baseURLChanged();
}

void AppModel::setLoginURL(const QString& url) {
    if (m_loginURL == url)
        return;
    m_loginURL = url;
    Q_EMIT loginURLChanged();
}

void AppModel::setKnownOrgs(std::vector<Org> orgs) {
    // Emits even when the list is unchanged.
    m_knownOrgs = std::move(orgs);
    Q_EMIT knownOrgsChanged();
}

void AppModel::setMember(std::optional<MemberSession> member) {
    if (m_member == member)
        return;
    m_member = std::move(member);
    Q_EMIT memberChanged();
}

void AppModel::setCapture(std::shared_ptr<CaptureSession> capture) {
    // Compared before the move, which empties `capture`.
    const bool changed = m_capture != capture;
    m_capture = std::move(capture);
    if (changed)
        Q_EMIT captureChanged();
    // The updater is told on every call, changed or not.
    m_updates->setCaptureIsHeld(bool(m_capture));
    updateDerived();
}

void AppModel::setSavedCallID(std::optional<QString> id) {
    if (m_savedCallID == id)
        return;
    m_savedCallID = std::move(id);
    Q_EMIT savedCallIDChanged();
}

void AppModel::setOpenCalls(std::vector<OpenCall> calls) {
    if (m_openCalls == calls)
        return;
    m_openCalls = std::move(calls);
    Q_EMIT openCallsChanged();
}

void AppModel::setLoadingOpenCalls(bool loading) {
    if (m_loadingOpenCalls == loading)
        return;
    m_loadingOpenCalls = loading;
    Q_EMIT loadingOpenCallsChanged();
}

void AppModel::setStoppingOpenCall(std::optional<QString> id) {
    if (m_stoppingOpenCall == id)
        return;
    m_stoppingOpenCall = std::move(id);
    Q_EMIT stoppingOpenCallChanged();
    updateDerived();
}

void AppModel::setError(std::optional<QString> error) {
    if (m_error != error) {
        m_error = std::move(error);
        Q_EMIT errorChanged();
    }
    // Even an unchanged line clears the permission error and the details.
    setPermissionError(std::nullopt);
    setErrorDetails(std::nullopt);
}

void AppModel::setErrorDetails(std::optional<QString> details) {
    if (m_errorDetails == details)
        return;
    m_errorDetails = std::move(details);
    Q_EMIT errorDetailsChanged();
}

void AppModel::setPermissionError(std::optional<AudioCaptureError> error) {
    // Skips only when both are empty; otherwise it emits without comparing the values.
    if (!m_permissionError && !error)
        return;
    m_permissionError = std::move(error);
    Q_EMIT permissionErrorChanged();
}

void AppModel::setGrant(std::optional<DeviceGrant> grant) {
    if (m_grant == grant)
        return;
    m_grant = std::move(grant);
    Q_EMIT grantChanged();
}

void AppModel::setSigningIn(bool signingIn) {
    if (m_signingIn == signingIn)
        return;
    m_signingIn = signingIn;
    Q_EMIT signingInChanged();
    updateDerived();
}

void AppModel::setStartingCapture(bool starting) {
    if (m_startingCapture == starting)
        return;
    m_startingCapture = starting;
    Q_EMIT startingCaptureChanged();
    updateDerived();
}

void AppModel::updateDerived() {
    // Emits only when the recomputed flag differs from the cached one.
    if (const bool can = canChangeOrg(); can != m_canChangeOrg) {
        m_canChangeOrg = can;
        Q_EMIT canChangeOrgChanged();
    }
    if (const bool can = canStartCapture(); can != m_canStartCapture) {
        m_canStartCapture = can;
        Q_EMIT canStartCaptureChanged();
    }
}

} // namespace penlow
