#pragma once

#include "async/clock.h"
#include "infra/infra_cli.h"
#include "infra/infra_status.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace penlow {

/// What the application knows of the member's local infrastructure: the
/// latest reading of the onboarding helper, the latest problem, whether a
/// run is going on, and the sentence about an agent supervisor that is not
/// loaded. Lives on the main thread; never throws.
class InfraModel : public QObject {
    Q_OBJECT
    /// The latest problem text; null when there is none. Never empty.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    /// A status read or a restart is running.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    /// Why the agent supervisor is not loaded; null when not known.
    Q_PROPERTY(
        QString supervisorHumanLine READ supervisorHumanLine NOTIFY supervisorHumanLineChanged)
    /// The onboarding helper was found.
    Q_PROPERTY(bool installed READ isInstalled NOTIFY runnerChanged)

public:
    /// Finds the onboarding helper again; none when it is not there.
    using Locator = InfraLocator;

    /// `runner` is none when the helper was not found. `clock` spaces the
    /// reads and must outlive the model. `locate` serves `rebindHelpers`; by
    /// default the search of `InfraCLI::locate`.
    InfraModel(std::optional<InfraRunner> runner, Clock& clock, QObject* parent = nullptr,
               Locator locate = {});
    ~InfraModel() override;

    /// The last reading that decoded; a failed read keeps it.
    const std::optional<InfraStatus>& status() const { return m_status; }
    const QString& error() const { return m_error; }
    bool busy() const { return m_busy; }
    const QString& supervisorHumanLine() const { return m_supervisorHumanLine; }
    bool isInstalled() const { return m_runner.has_value(); }

    /// Looks for the helper again (after an install), forgets when it last
    /// read and clears the problem, so the next refresh reads at once.
    void rebindHelpers();
    /// Reads the status, unless the last read ended less than 30 s ago or a
    /// run is going on; a forced refresh reads whatever the last read, after
    /// waiting for a running one.
    QCoro::Task<void> refresh(bool force);
    /// Restarts `org`'s conductor, then reads the status. Does nothing while
    /// busy, without a helper, or for a conductor that cannot be restarted.
    QCoro::Task<void> restart(InfraStatus::Organisation org);

Q_SIGNALS:
    void statusChanged();
    void errorChanged();
    void busyChanged();
    void supervisorHumanLineChanged();
    void runnerChanged();

private:
    QCoro::Task<void> read(InfraRunner runner);
    /// The helper's output, or nothing when it could not run, which its
    /// error says (while the model still exists).
    QCoro::Task<std::optional<HelperOutput>> run(InfraRunner runner, QStringList arguments);
    void setStatus(InfraStatus status);
    void setError(const QString& error);
    void setBusy(bool busy);
    void setSupervisorHumanLine(const QString& line);

    std::optional<InfraRunner> m_runner;
    Clock& m_clock;
    Locator m_locate;
    std::optional<InfraStatus> m_status;
    QString m_error;
    bool m_busy = false;
    QString m_supervisorHumanLine;
    /// When the last read ended, on the continuous clock.
    std::optional<Duration> m_lastRead;
};

} // namespace penlow
