#pragma once

#include "infra/conductor_secret.h"
#include "infra/conductor_step.h"
#include "infra/infra_cli.h"
#include "server/org.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace penlow {

class ConductorRedaction;
class ConductorSecretFiles;
class HelperRunGroup;

/// The model of the conductor setup window: checks the slug and port, hands
/// the credentials to the onboarding helper in private files, shows the
/// steps as they stream in with every credential redacted, decides success
/// by the verification step, and after a real (not dry) run refreshes the
/// infrastructure and publishes the new conductor's address. Lives on the
/// main thread; never throws.
class ConductorSetupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    /// The failure of the current or last run, redacted; null when none.
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    /// The new conductor's web page after a successful real run; empty when none.
    Q_PROPERTY(QUrl openURL READ openURLOrEmpty NOTIFY openURLChanged)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY succeededChanged)
    Q_PROPERTY(bool wasDryRun READ wasDryRun NOTIFY wasDryRunChanged)
    Q_PROPERTY(bool keepsWindowOpen READ keepsWindowOpen NOTIFY keepsWindowOpenChanged)

public:
    /// Each run looks for the helper with `locate`, so one installed after
    /// the window opened is found; each run's credential folder goes under
    /// `tempRoot`.
    ConductorSetupModel(InfraLocator locate, QString tempRoot, QObject* parent = nullptr);
    ~ConductorSetupModel() override;

    /// Where credential folders go: `$XDG_RUNTIME_DIR/corvane-penlow/conductor`
    /// when that runtime folder is this user's own and private (a tmpfs
    /// cleared at logout, so secrets never reach the disk), else
    /// `<data folder>/Corvane/tmp`.
    static QString defaultTempRoot(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    /// Every place credential folders may have been left: the default root
    /// first, then the one on disk when that is another (a run without a
    /// private runtime folder, as under su or in a container, used it).
    static QStringList
    tempRoots(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

    /// The step records of the current or last run: one per step, in step
    /// order, details redacted.
    const QList<ConductorStep>& steps() const { return m_steps; }
    bool isRunning() const { return m_isRunning; }
    const QString& failure() const { return m_failure; }
    const std::optional<QUrl>& openURL() const { return m_openURL; }
    bool succeeded() const { return m_succeeded; }
    bool wasDryRun() const { return m_wasDryRun; }
    /// A run is going on or the last one failed.
    bool keepsWindowOpen() const { return m_isRunning || !m_failure.isNull(); }

    /// Forgets the last run; does nothing while one is going on.
    void reset();
    /// Ends a run in progress at once, for the program's end, when the run
    /// will never be resumed: stops the helper with its whole process group
    /// (SIGTERM, SIGKILL after a grace period), waits for it, and removes the
    /// run's credential folder. Publishes nothing. Does nothing when no run
    /// is going on.
    void endRun();
    /// Runs `setup` for `org` (see the class). `refresh` is awaited after a
    /// successful real run, before the address is read.
    QCoro::Task<void> run(Org org, QString slug, qint64 port,
                          QMap<ConductorSecret, QString> secrets, bool dryRun,
                          std::function<QCoro::Task<void>()> refresh);

Q_SIGNALS:
    void stepsChanged();
    void isRunningChanged();
    void failureChanged();
    void openURLChanged();
    void succeededChanged();
    void wasDryRunChanged();
    void keepsWindowOpenChanged();

private:
    QUrl openURLOrEmpty() const { return m_openURL.value_or(QUrl()); }
    void receive(const ConductorStep& step);
    void acceptLine(const QString& line, const ConductorRedaction& redaction);
    QString checkOutcome(const HelperOutput& output) const;
    QCoro::Task<QString> readAddress(InfraRunner runner, Org org,
                                     const ConductorRedaction& redaction);

    void setSteps(QList<ConductorStep> steps);
    void setRunning(bool running);
    void setFailure(const QString& failure);
    void setOpenURL(std::optional<QUrl> url);
    void setSucceeded(bool succeeded);
    void setWasDryRun(bool dryRun);

    InfraLocator m_locate;
    QString m_tempRoot;
    /// The run in progress: its credential folder and its helper.
    std::unique_ptr<ConductorSecretFiles> m_runFiles;
    std::shared_ptr<HelperRunGroup> m_runGroup;
    QList<ConductorStep> m_steps;
    bool m_isRunning = false;
    QString m_failure;
    std::optional<QUrl> m_openURL;
    bool m_succeeded = false;
    bool m_wasDryRun = false;
};

} // namespace penlow
