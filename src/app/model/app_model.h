#pragma once

#include "app/model/infra_handle.h"
#include "app/update/update_controller.h"
#include "async/task_handle.h"
#include "base/audio_capture_error.h"
#include "capture/session/capture_session.h"
#include "server/http_client.h"
#include "server/meet_api.h"
#include "server/open_call.h"
#include "server/org.h"
#include "signin/device_grant.h"
#include "signin/device_login.h"
#include "signin/member_session.h"
#include "signin/session_keychain.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace penlow {

class Clock;
class Defaults;
class OrgStore;
class Updater;
class Workspace;

/// What the application model is built from. The references must outlive it.
struct AppModelServices {
    Defaults& defaults;
    SessionKeychain keychain;
    /// Opens every page the model shows.
    Workspace& workspace;
    /// The connections every client of the model shares.
    std::shared_ptr<HTTPSession> http;
    std::shared_ptr<Clock> clock;
    /// Makes the audio source of each call.
    CaptureSession::AudioFactory makeAudio;
    MakeInfra makeInfra;
    /// None when this build has no updater (a package manager updates it).
    Updater* updater = nullptr;
    /// The auth service of every sign-in.
    QUrl authURL = DeviceLogin::defaultAuthURL();
    /// Where the onboarding helper is looked for.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString home;
};

/// The application model: the current organisation and its member session,
/// the known organisations, the call being recorded, the member's open calls,
/// the error on show and the state of a sign-in. One per run, on the main
/// thread; the views read its properties and call its operations.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString baseURL READ baseURL NOTIFY baseURLChanged)
    Q_PROPERTY(QString loginURL READ loginURL WRITE setLoginURL NOTIFY loginURLChanged)
    Q_PROPERTY(QString org READ org NOTIFY baseURLChanged)
    Q_PROPERTY(QObject* infra READ infra CONSTANT)
    Q_PROPERTY(penlow::UpdateController* updates READ updates CONSTANT)
    Q_PROPERTY(std::vector<penlow::Org> knownOrgs READ knownOrgs NOTIFY knownOrgsChanged)
    Q_PROPERTY(std::optional<penlow::MemberSession> member READ member NOTIFY memberChanged)
    Q_PROPERTY(penlow::CaptureSession* capture READ captureObject NOTIFY captureChanged)
    Q_PROPERTY(std::optional<QString> savedCallID READ savedCallID NOTIFY savedCallIDChanged)
    Q_PROPERTY(std::vector<penlow::OpenCall> openCalls READ openCalls NOTIFY openCallsChanged)
    Q_PROPERTY(bool loadingOpenCalls READ loadingOpenCalls NOTIFY loadingOpenCallsChanged)
    Q_PROPERTY(std::optional<QString> stoppingOpenCall READ stoppingOpenCall NOTIFY
                   stoppingOpenCallChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(std::optional<QString> errorDetails READ errorDetails NOTIFY errorDetailsChanged)
    Q_PROPERTY(std::optional<penlow::AudioCaptureError> permissionError READ permissionError NOTIFY
                   permissionErrorChanged)
    Q_PROPERTY(std::optional<penlow::DeviceGrant> grant READ grant NOTIFY grantChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
    Q_PROPERTY(bool startingCapture READ startingCapture NOTIFY startingCaptureChanged)
    Q_PROPERTY(bool canChangeOrg READ canChangeOrg NOTIFY canChangeOrgChanged)
    Q_PROPERTY(bool canStartCapture READ canStartCapture NOTIFY canStartCaptureChanged)

public:
    /// The onboarding helper and the variable that names its path.
    static const QString onboardingHelper;
    static const QString onboardingOverride;
    static const QString invalidAddressLine;
    static const QString invalidLoginURLLine;
    /// The client name of every device-code sign-in.
    static const QString clientName;

    /// With `startingServices` it loads the member session, the known
    /// organisations and the open calls, in that order, in one task, and
    /// starts the updater.
    AppModel(AppModelServices services, bool startingServices, QObject* parent = nullptr);
    ~AppModel() override;

    const QString& baseURL() const { return m_baseURL; }
    const QString& loginURL() const { return m_loginURL; }
    void setLoginURL(const QString& url);
    /// The host of `baseURL`; "organisation" when it has none.
    QString org() const;
    QObject* infra() const { return m_infra.model; }
    UpdateController* updates() const { return m_updates; }
    OrgStore& orgStore() const { return *m_orgStore; }
    /// The application's settings, where windows keep their frames.
    Defaults& defaults() const { return m_defaults; }
    const std::vector<Org>& knownOrgs() const { return m_knownOrgs; }
    const std::optional<MemberSession>& member() const { return m_member; }
    const std::shared_ptr<CaptureSession>& capture() const { return m_capture; }
    CaptureSession* captureObject() const { return m_capture.get(); }
    const std::optional<QString>& savedCallID() const { return m_savedCallID; }
    const std::vector<OpenCall>& openCalls() const { return m_openCalls; }
    bool loadingOpenCalls() const { return m_loadingOpenCalls; }
    const std::optional<QString>& stoppingOpenCall() const { return m_stoppingOpenCall; }
    const std::optional<QString>& pendingOpenCallStop() const { return m_pendingOpenCallStop; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& errorDetails() const { return m_errorDetails; }
    const std::optional<AudioCaptureError>& permissionError() const { return m_permissionError; }
    const std::optional<DeviceGrant>& grant() const { return m_grant; }
    bool signingIn() const { return m_signingIn; }
    bool startingCapture() const { return m_startingCapture; }
    /// The last sign-in started, kept after it ends.
    const std::optional<TaskHandle<void>>& loginTask() const { return m_loginTask; }
    /// The token source of the current organisation, for every client that
    /// speaks for the member; callable from any thread.
    const MeetAPI::TokenProvider& tokenProvider() const { return m_tokenProvider; }
    /// The model's own client: every meet request of the model goes through it.
    const HTTPClient& http() const { return m_http; }
    /// The auth service every sign-in runs against.
    const QUrl& authURL() const { return m_authURL; }

    /// No call, none starting, no open call being stopped, no sign-in running.
    bool canChangeOrg() const;
    /// No call, none starting, no open call being stopped.
    bool canStartCapture() const;
    /// "https://" + `org` + "/inbox".
    QUrl inboxURL() const;

    /// Shows an error: one human line and its details.
    void present(const std::exception& error);
    void present(const std::exception_ptr& error);
    /// Sets the error line; any value, none included, clears the details and
    /// the permission error.
    void setError(std::optional<QString> error);

    // Organisations.
    /// Reloads the known organisations.
    QCoro::Task<void> refreshOrgs();
    /// Makes another organisation current; refused unless `canChangeOrg`.
    QCoro::Task<void> selectOrg(QString host);
    /// Rebinds the model to the organisation `baseURL` names: token source,
    /// open calls and member session.
    QCoro::Task<void> changeOrganisation();

    // Links, opened in the browser.
    void openLobby();
    void openCall(const QString& id);
    void openNotes();

    // Calls.
    /// Starts a call; true once it listens.
    QCoro::Task<bool> start(QString title, QString counterpart, QString project, bool ack);
    /// Stops and finishes the call; with `openBrowser` the lobby opens after.
    QCoro::Task<void> stop(bool openBrowser);
    /// Reloads the member's open calls.
    QCoro::Task<void> refreshOpenCalls();
    /// Stops and ends one open call on the server.
    QCoro::Task<void> stopOpenCall(QString id, bool openBrowser);
    /// Lets go of a failed or finished call: `capture` none, then `error` none.
    void dismissCapture();

    // Sign-in.
    /// Signs in to the organisation `baseURL` names; `onSuccess` runs once the
    /// session is stored. Returns at once; the work runs in `loginTask`.
    void signIn(std::function<void()> onSuccess);
    /// Signs in to the organisation of `loginURL`, switching to it first.
    void signInFromWindow(std::function<void()> onSuccess);
    /// Readies the sign-in window before it opens for the held call: the
    /// address becomes the call's organisation's, whatever the window last
    /// held (empty after "Add organisation…", another organisation's after a
    /// failed sign-in there), since the address cannot be edited during a
    /// call. Without a call the address stays as the member left it.
    void prepareSignInForCall();
    /// Ends a running sign-in without a word, and forgets its grant.
    void cancelSignIn();
    /// Forgets the current organisation's member session; refused during a call.
    QCoro::Task<void> signOut();

Q_SIGNALS:
    void baseURLChanged();
    void loginURLChanged();
    void knownOrgsChanged();
    void memberChanged();
    void captureChanged();
    void savedCallIDChanged();
    void openCallsChanged();
    void loadingOpenCallsChanged();
    void stoppingOpenCallChanged();
    void errorChanged();
    void errorDetailsChanged();
    void permissionErrorChanged();
    void grantChanged();
    void signingInChanged();
    void startingCaptureChanged();
    void canChangeOrgChanged();
    void canStartCaptureChanged();

private:
    /// Where the model was before a sign-in from the window switched it.
    struct SwitchedFrom {
        QString baseURL;
        std::optional<MemberSession> member;
    };

    QCoro::Task<void> startServices();
    MeetAPI api() const;
    void configureTokenProvider();
    /// The synchronous part of an organisation change; false when refused.
    bool rebind();
    /// Loads the member of `org`; dropped when a newer question came meanwhile.
    QCoro::Task<void> loadMember();
    QCoro::Task<void> waitForRefreshThenRefresh();
    void refreshInfra();
    void showPresentation(const ErrorPresentation& presentation);
    /// Shows one of the model's own sentences as it is written.
    void presentOwn(const QString& line);

    void presentCaptureFailure(const std::exception_ptr& error);
    void finishCapture();
    /// Takes a call that has ended off the open calls, for good: the listing
    /// under way cannot bring it back.
    void removeEndedCall(const QString& id);

    void beginSignIn(std::function<void()> onSuccess, std::optional<SwitchedFrom> switchedFrom);
    QCoro::Task<void> signInTask(QString host, std::function<void()> onSuccess,
                                 std::optional<SwitchedFrom> switchedFrom, CancellationToken token);
    void switchBack(const SwitchedFrom& from);
    QCoro::Task<void> resumeAfterSignIn();

    void setBaseURL(QString url);
    void setKnownOrgs(std::vector<Org> orgs);
    void setMember(std::optional<MemberSession> member);
    void setCapture(std::shared_ptr<CaptureSession> capture);
    void setSavedCallID(std::optional<QString> id);
    void setOpenCalls(std::vector<OpenCall> calls);
    void setLoadingOpenCalls(bool loading);
    void setStoppingOpenCall(std::optional<QString> id);
    void setErrorDetails(std::optional<QString> details);
    void setPermissionError(std::optional<AudioCaptureError> error);
    void setGrant(std::optional<DeviceGrant> grant);
    void setSigningIn(bool signingIn);
    void setStartingCapture(bool starting);
    /// Publishes the derived flags when they changed.
    void updateDerived();

    Defaults& m_defaults;
    SessionKeychain m_keychain;
    Workspace& m_workspace;
    std::shared_ptr<HTTPSession> m_session;
    std::shared_ptr<Clock> m_clock;
    CaptureSession::AudioFactory m_makeAudio;
    QUrl m_authURL;

    QString m_baseURL;
    std::unique_ptr<OrgStore> m_orgStore;
    InfraHandle m_infra;
    std::vector<Org> m_knownOrgs;
    QString m_loginURL;
    std::optional<MemberSession> m_member;
    std::shared_ptr<CaptureSession> m_capture;
    UpdateController* m_updates = nullptr;
    std::optional<QString> m_savedCallID;
    std::vector<OpenCall> m_openCalls;
    bool m_loadingOpenCalls = false;
    std::optional<QString> m_stoppingOpenCall;
    std::optional<QString> m_pendingOpenCallStop;
    std::optional<QString> m_openCallsErrorDetails;
    /// Calls stopped while the running listing was under way: its answer,
    /// read before they ended, must not bring them back.
    std::vector<QString> m_stoppedDuringListing;
    MeetAPI::TokenProvider m_tokenProvider;
    std::optional<QString> m_error;
    std::optional<QString> m_errorDetails;
    HTTPClient m_http;
    std::optional<AudioCaptureError> m_permissionError;
    std::optional<DeviceGrant> m_grant;
    bool m_signingIn = false;
    bool m_startingCapture = false;
    std::optional<TaskHandle<void>> m_loginTask;

    /// Counts the questions for the member and for the organisation list; an
    /// answer to an older question is dropped.
    quint64 m_memberQuestion = 0;
    quint64 m_orgsQuestion = 0;
    bool m_canChangeOrg = true;
    bool m_canStartCapture = true;
    /// Ended in the destructor: tasks that outlive the model stop there.
    CancellationSource m_lifetime;
};

} // namespace penlow
