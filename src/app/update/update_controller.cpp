/*
 * Acts as the updater's delegate and sits between it and a call in progress. `setCaptureIsHeld`
 * drives `follow`, which recomputes the published `canCheckForUpdates`. While a capture is held,
 * the delegate hooks refuse checks and proceeding, and store the installation hand-over. Releasing
 * the capture replays that hand-over in a later event-loop turn.
 */
#include "app/update/update_controller.h"

#include <QTimer>

namespace penlow {

const QString UpdateController::callRefusalLine =
    QStringLiteral("Finish your call before checking for updates.");

UpdateController::UpdateController(Updater* updater, bool startingUpdater, QObject* parent)
    : QObject(parent)
    , m_updater(updater) {
    if (!updater)
        return;
    // The delegate is set before the first `follow` so that the hooks are active from the start.
    updater->setDelegate(this);
    connect(updater, &Updater::canCheckForUpdatesChanged, this, &UpdateController::follow);
    follow();
    if (startingUpdater) {
        // Start is deferred to a zero timer. `m_updater` is a QPointer, so an updater destroyed in
        // the meantime is skipped.
        QTimer::singleShot(0, this, [this] {
            if (m_updater)
                m_updater->start();
        });
    }
}

UpdateController::~UpdateController() {
    // The delegate is cleared only if it is still this controller, so a delegate set later by
    // other code is left alone.
    if (m_updater && m_updater->delegate() == this)
        m_updater->setDelegate(nullptr);
}

void UpdateController::follow() {
    // Checking is allowed only with no capture held, an updater present and that updater reporting
    // that it can check. The signal fires only when the result flips.
    const bool can = !m_captureIsHeld && m_updater && m_updater->canCheckForUpdates();
    if (can == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = can;
    Q_EMIT canCheckForUpdatesChanged();
}

void UpdateController::setCaptureIsHeld(bool held) {
    m_captureIsHeld = held;
    follow();
    // A hold, or a release with nothing postponed, ends here.
    if (held || !m_postponedInstall)
        return;
    // Run in a turn of its own, never inside the model's write: a call that
    // starts again before then takes the hand-over back.
    auto install = std::exchange(m_postponedInstall, {});
    QTimer::singleShot(0, this, [this, install] {
        if (m_captureIsHeld)
            m_postponedInstall = install;
        else
            install();
    });
}

QString UpdateController::updatesHelp() const {
    // The help text is empty whenever an updater exists.
    return m_updater ? QString() : tr("Updates come with your system's packages.");
}

void UpdateController::checkForUpdates() {
    // The cached gate is used, so a press during a call does nothing.
    if (m_canCheckForUpdates && m_updater)
        m_updater->checkForUpdates();
}

std::optional<PenlowError> UpdateController::mayPerformUpdateCheck() {
    if (m_captureIsHeld)
        return PenlowError(callRefusalLine);
    return std::nullopt;
}

std::optional<PenlowError> UpdateController::shouldProceedWithUpdate() {
    // Proceeding with a found update follows the same call rule as starting a check.
    return mayPerformUpdateCheck();
}

bool UpdateController::shouldPostponeHandOver(std::function<void()> handOver) {
    if (!m_captureIsHeld)
        return false;
    // A newer hand-over replaces any one already waiting.
    m_postponedInstall = std::move(handOver);
    return true;
}

} // namespace penlow
