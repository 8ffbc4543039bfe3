/*
 * Drives the sign-in window from the application model. Every model signal that a property reads
 * is forwarded as changed, and the view re-reads all properties. switchBlocked parses the typed
 * address into an organisation and compares it with the model's current one; signInEnabled and
 * blockedLine build on it. signIn hands the model a callback that emits done on success; cancel
 * and hidden both cancel the model's sign-in, but only cancel emits done.
 */
#include "app/calls/sign_in_presenter.h"

#include "app/calls/model_error_presenter.h"
#include "app/model/app_model.h"
#include "app/shell/plain_clipboard.h"
#include "platform/workspace.h"
#include "server/org.h"

#include <QPointer>

namespace penlow {

const QString SignInPresenter::finishCallFirstLine =
    QStringLiteral("Finish the call before switching organisation.");

// The error view is parented to this presenter, which deletes it, and gets an empty dismiss
// callback, so its openSettings closes no popover.
SignInPresenter::SignInPresenter(AppModel& model, const Workspace& workspace, QUrl authURL,
                                 QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_workspace(workspace)
    , m_authURL(std::move(authURL))
    , m_error(new ModelErrorPresenter(model, workspace, {}, this)) {
    for (auto signal :
         {&AppModel::loginURLChanged, &AppModel::signingInChanged, &AppModel::grantChanged,
          &AppModel::captureChanged, &AppModel::startingCaptureChanged,
          &AppModel::stoppingOpenCallChanged, &AppModel::baseURLChanged})
        connect(&m_model, signal, this, &SignInPresenter::changed);
}

QString SignInPresenter::loginURL() const {
    return m_model.loginURL();
}

void SignInPresenter::setLoginURL(const QString& url) {
    m_model.setLoginURL(url);
}

bool SignInPresenter::addressEnabled() const {
    return !m_model.signingIn() && !m_model.captureObject() && !m_model.stoppingOpenCall();
}

bool SignInPresenter::codeShown() const {
    // A code whose sign-in ended (refused, expired, failed) is not waited for
    // any more: it is not shown as if it were.
    return m_model.grant().has_value() && m_model.signingIn();
}

QString SignInPresenter::devicePage(const QUrl& authURL) {
    QUrl page = authURL;
    QString path = page.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    page.setPath(path + QStringLiteral("device"));
    return page
        .toString(QUrl::RemoveScheme | QUrl::RemoveUserInfo | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .mid(2);
}

QString SignInPresenter::enterCodeLine() const {
    return QStringLiteral("Enter this code at ") + devicePage(m_authURL) + QStringLiteral(":");
}

QString SignInPresenter::userCode() const {
    return codeShown() ? m_model.grant()->userCode : QString();
}

bool SignInPresenter::switchBlocked() const {
    const QUrl url(m_model.loginURL(), QUrl::StrictMode);
    // An empty, invalid or relative address is never blocked here.
    if (m_model.loginURL().trimmed().isEmpty() || !url.isValid() || url.isRelative())
        return false;
    std::optional<Org> chosen;
    try {
        // Org::fromURL may throw on an address it cannot read.
        chosen = Org::fromURL(url);
    } catch (...) {
        // The model refuses the address with its own sentence.
        return false;
    }
    // The address is the current organisation only when both its host and its meet URL match the
    // model's.
    const bool current =
        chosen->host() == m_model.org() && chosen->meetURL().toString() == m_model.baseURL();
    const bool held = m_model.captureObject() || m_model.startingCapture() ||
                      m_model.stoppingOpenCall().has_value();
    // Blocked only for another organisation while a call is held, being started or an open call is
    // stopping.
    return !current && held;
}

bool SignInPresenter::signInEnabled() const {
    return !m_model.signingIn() && !switchBlocked();
}

QString SignInPresenter::blockedLine() const {
    // Nothing is shown while a sign-in runs, matching signInEnabled, which is false then anyway.
    return !m_model.signingIn() && switchBlocked() ? finishCallFirstLine : QString();
}

void SignInPresenter::signIn() {
    if (!signInEnabled())
        return;
    QPointer<SignInPresenter> self(this);
    // The callback may run after the presenter is gone; the QPointer guards the emit.
    m_model.signInFromWindow([self] {
        if (self)
            Q_EMIT self->done();
    });
}

void SignInPresenter::openSignInPage() const {
    if (m_model.grant())
        m_workspace.openURL(m_model.grant()->verificationURL);
}

void SignInPresenter::copyCode() const {
    if (codeShown())
        copyPlainText(m_model.grant()->userCode);
}

void SignInPresenter::cancel() {
    // Unlike hidden, cancel also emits done so the window closes.
    m_model.cancelSignIn();
    Q_EMIT done();
}

void SignInPresenter::hidden() {
    m_model.cancelSignIn();
}

} // namespace penlow
