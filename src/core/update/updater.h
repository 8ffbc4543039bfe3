#pragma once

#include "base/error.h"

#include <QObject>

#include <functional>
#include <optional>

namespace penlow {

/// What the application decides while an updater works: whether a check may
/// run, whether a found update may go on, and whether the hand-over to the
/// installation waits.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate();
    /// None lets the check run; a refusal stops it before any request.
    virtual std::optional<PenlowError> mayPerformUpdateCheck() = 0;
    /// None lets a found update go on to the hand-over.
    virtual std::optional<PenlowError> shouldProceedWithUpdate() = 0;
    /// True keeps `handOver` to be run later by the delegate; false lets the
    /// updater run it at once.
    virtual bool shouldPostponeHandOver(std::function<void()> handOver) = 0;
};

/// The program's self-update: a schedule of checks and a check the member
/// asks for, each asking its delegate first. Lives on the main thread.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    /// Whether a check the member asks for may start now.
    virtual bool canCheckForUpdates() const = 0;
    /// Starts the schedule of checks.
    virtual void start() = 0;
    /// A check the member asked for; its outcome is shown to the member.
    virtual void checkForUpdates() = 0;

    /// The delegate asked before each step; none lets every step go on.
    void setDelegate(UpdaterDelegate* delegate) { m_delegate = delegate; }
    UpdaterDelegate* delegate() const { return m_delegate; }

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    UpdaterDelegate* m_delegate = nullptr;
};

} // namespace penlow
