#pragma once

#include "infra/conductor_secret.h"
#include "server/org.h"

#include "app/infra/setup_steps_model.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace penlow {

class ConductorSetupModel;
class InfraModel;
class Workspace;

/// What the setup window knows of the application's organisations.
struct ConductorSetupOrganisations {
    /// The known organisations, in picker order.
    std::function<std::vector<Org>()> known;
    /// Reloads the known organisations; never fails.
    std::function<void()> reload;
    /// The current organisation: the application's, else the store's.
    std::function<Org()> current;
};

/// The "Set up conductor" window: the organisation, slug, port and the six
/// credentials the member enters, the note and buttons that follow the
/// infrastructure reading, and the steps, failure and success of the setup
/// model it drives. Credentials leave it when the organisation changes, when
/// the window goes off screen and after a successful real setup.
class ConductorSetupWindowPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the setup window's presenter")
    Q_PROPERTY(QStringList hosts READ hosts NOTIFY organisationsChanged)
    /// The host picked; setting it is the member's choice of organisation.
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(QString slug READ slug WRITE setSlug NOTIFY slugChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    /// The field titles of the credentials, in field order.
    Q_PROPERTY(QStringList secretLabels READ secretLabels CONSTANT)
    /// The credentials as entered, in field order; empty text for none.
    Q_PROPERTY(QStringList secrets READ secretTexts NOTIFY secretsChanged)
    Q_PROPERTY(bool running READ running NOTIFY setupChanged)
    /// The supervisor note; empty for none.
    Q_PROPERTY(QString note READ note NOTIFY stateChanged)
    Q_PROPERTY(bool canRun READ canRun NOTIFY stateChanged)
    /// A row per step, kept in step with the run.
    Q_PROPERTY(penlow::SetupStepsModel* setupSteps READ setupSteps CONSTANT)
    /// The failure line; empty for none.
    Q_PROPERTY(QString failure READ failure NOTIFY setupChanged)
    /// "Dry run complete" or "Setup complete"; empty when neither.
    Q_PROPERTY(QString success READ success NOTIFY setupChanged)
    Q_PROPERTY(bool canOpenConductor READ canOpenConductor NOTIFY setupChanged)

public:
    /// `setup` is this window's own model; `infra`, `workspace` and what
    /// `organisations` reads must outlive the presenter.
    ConductorSetupWindowPresenter(ConductorSetupOrganisations organisations, InfraModel& infra,
                                  std::shared_ptr<ConductorSetupModel> setup,
                                  const Workspace& workspace, QObject* parent = nullptr);
    ~ConductorSetupWindowPresenter() override;

    /// The isolated-conductor runbook.
    static QUrl runbookURL();

    QStringList hosts() const;
    const QString& host() const { return m_host; }
    void setHost(const QString& host);
    const QString& slug() const { return m_slug; }
    void setSlug(const QString& slug);
    const QString& port() const { return m_port; }
    void setPort(const QString& port);
    static QStringList secretLabels();
    QStringList secretTexts() const;
    const QMap<ConductorSecret, QString>& secrets() const { return m_secrets; }
    /// Stores the text of the field at `index` (see `secretLabels`).
    Q_INVOKABLE void setSecret(int index, const QString& text);
    bool running() const;
    QString note() const;
    bool canRun() const;
    /// The rows of `setupSteps`, one map per step: `name`, `detail`, `mark`
    /// ("spinner" or a symbol name) and `colour` ("green", "red",
    /// "secondary" or empty).
    QVariantList steps() const;
    SetupStepsModel* setupSteps() const { return m_setupSteps; }
    QString failure() const;
    QString success() const;
    bool canOpenConductor() const;
    const ConductorSetupModel& setup() const { return *m_setup; }

    /// The organisation the window works on: the picked host among the
    /// known ones, else the current organisation.
    Org selected() const;
    /// The selected organisation's conductor is managed outside the supervisor.
    bool readOnly() const;

    /// The window came on screen.
    Q_INVOKABLE void shown();
    /// The window left the screen (hidden or closed).
    Q_INVOKABLE void hidden();
    /// "Dry run" and "Set up": runs the setup in a task of its own, which
    /// keeps the setup model alive until it ends.
    Q_INVOKABLE void run(bool dryRun);
    Q_INVOKABLE void openConductor();
    Q_INVOKABLE void openRunbook();

    /// The known organisations changed.
    void organisationsUpdated();

Q_SIGNALS:
    void organisationsChanged();
    void hostChanged();
    void slugChanged();
    void portChanged();
    void secretsChanged();
    void setupChanged();
    void stateChanged();

private:
    void prefill();
    void clearSecrets();
    void nextPortChanged();
    std::optional<std::int64_t> nextPort() const;

    ConductorSetupOrganisations m_organisations;
    InfraModel& m_infra;
    std::shared_ptr<ConductorSetupModel> m_setup;
    const Workspace& m_workspace;
    QString m_host;
    QString m_slug;
    QString m_port;
    QMap<ConductorSecret, QString> m_secrets;
    /// The window has come on screen before: a change of organisation on
    /// show is then a change like the member's.
    bool m_shownBefore = false;
    /// The next port of the reading, as last seen.
    std::optional<std::int64_t> m_nextPort;
    SetupStepsModel* m_setupSteps;
};

} // namespace penlow
