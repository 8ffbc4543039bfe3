#pragma once

#include "update/updater.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace penlow {

/// The gate between the updater and a recorded call: while a call exists no
/// check runs, no found update goes on and the hand-over to the installation
/// waits until the call is released. Publishes whether "Check for updates…"
/// may be used. Main thread only.
class UpdateController : public QObject, public UpdaterDelegate {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    static const QString callRefusalLine;

    /// `updater` may be none (a build without one): then nothing can be
    /// checked. With `startingUpdater` the updater starts in a later turn of
    /// the event loop.
    UpdateController(Updater* updater, bool startingUpdater, QObject* parent = nullptr);
    ~UpdateController() override;

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool captureIsHeld() const { return m_captureIsHeld; }
    /// Written after every change of the model's call, even to the same value.
    void setCaptureIsHeld(bool held);
    /// Whether a hand-over waits for the call to be released.
    bool hasPostponedInstall() const { return bool(m_postponedInstall); }
    Updater* updater() const { return m_updater; }
    /// Why "Check for updates…" stays off in a build without an updater,
    /// where the system's package manager brings new versions; else empty.
    QString updatesHelp() const;

    /// "Check for updates…": a check the member asked for, when one may start.
    Q_INVOKABLE void checkForUpdates();

    std::optional<PenlowError> mayPerformUpdateCheck() override;
    std::optional<PenlowError> shouldProceedWithUpdate() override;
    bool shouldPostponeHandOver(std::function<void()> handOver) override;

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    void follow();

    QPointer<Updater> m_updater;
    bool m_canCheckForUpdates = false;
    bool m_captureIsHeld = false;
    std::function<void()> m_postponedInstall;
};

} // namespace penlow
