#pragma once

#include "infra/infra_status.h"
#include "server/org.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace penlow {

class HelpersModel;
class HelpersStateStripPresenter;
class InfraModel;
class Workspace;

/// The popover's infrastructure section for one organisation: its conductor,
/// its tunnel and the agent supervisor as the infrastructure model last read
/// them, the problem text, and the four actions. It never starts a read.
///
/// Dots are colour roles: "green", "orange", "gray", or empty for no dot.
class InfraViewPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The popover makes its infrastructure section")
    Q_MOC_INCLUDE("app/infra/helpers_state_strip_presenter.h")
    Q_PROPERTY(QString header READ header NOTIFY changed)
    /// The onboarding helper was found; otherwise only `notInstalledText` shows.
    Q_PROPERTY(bool installed READ installed NOTIFY changed)
    Q_PROPERTY(QString notInstalledText READ notInstalledText CONSTANT)
    /// A reading is there: the three rows show.
    Q_PROPERTY(bool hasReading READ hasReading NOTIFY changed)
    /// The first reading is on its way.
    Q_PROPERTY(bool reading READ reading NOTIFY changed)

    Q_PROPERTY(QString conductorDot READ conductorDot NOTIFY changed)
    Q_PROPERTY(QString conductorDotLabel READ conductorDotLabel NOTIFY changed)
    /// ":<port>", or empty.
    Q_PROPERTY(QString conductorPort READ conductorPort NOTIFY changed)
    Q_PROPERTY(bool showOpen READ showOpen NOTIFY changed)
    Q_PROPERTY(bool showRestart READ showRestart NOTIFY changed)
    Q_PROPERTY(bool restartEnabled READ restartEnabled NOTIFY changed)
    Q_PROPERTY(bool showSetup READ showSetup NOTIFY changed)
    Q_PROPERTY(bool setupEnabled READ setupEnabled NOTIFY changed)
    Q_PROPERTY(QString setupHelp READ setupHelp NOTIFY changed)
    Q_PROPERTY(QString conductorHelp READ conductorHelp NOTIFY changed)
    Q_PROPERTY(QString conductorAccessibleName READ conductorAccessibleName NOTIFY changed)

    Q_PROPERTY(QString tunnelDot READ tunnelDot NOTIFY changed)
    Q_PROPERTY(QString tunnelDotLabel READ tunnelDotLabel NOTIFY changed)
    Q_PROPERTY(QString tunnelLabel READ tunnelLabel NOTIFY changed)
    Q_PROPERTY(bool showLog READ showLog NOTIFY changed)
    Q_PROPERTY(QString tunnelHelp READ tunnelHelp NOTIFY changed)
    Q_PROPERTY(QString tunnelAccessibleName READ tunnelAccessibleName NOTIFY changed)

    Q_PROPERTY(bool supervisorLoaded READ supervisorLoaded NOTIFY changed)
    Q_PROPERTY(QString supervisorDot READ supervisorDot NOTIFY changed)
    Q_PROPERTY(QString supervisorDotLabel READ supervisorDotLabel NOTIFY changed)
    /// "loaded" or "not loaded".
    Q_PROPERTY(QString supervisorState READ supervisorState NOTIFY changed)
    /// The supervisor row's "Set up…", never enabled: it says what to load.
    Q_PROPERTY(bool showSupervisorSetup READ showSupervisorSetup NOTIFY changed)
    /// "Load <supervisor> first": the help of every "Set up…" the supervisor blocks.
    Q_PROPERTY(QString loadSupervisorFirst READ loadSupervisorFirst CONSTANT)
    /// Why the supervisor is not loaded; empty when it is, or with no reading.
    Q_PROPERTY(QString supervisorLine READ supervisorLine NOTIFY changed)
    /// The model's problem text; empty when none or without the helper.
    Q_PROPERTY(QString problem READ problem NOTIFY changed)
    Q_PROPERTY(penlow::HelpersStateStripPresenter* helpers READ helpers CONSTANT)

public:
    /// `openSetup` opens the conductor setup window; `dismissPopover` closes
    /// the popover (empty outside one); `home` replaces a log path's "~".
    /// `model`, `helpers` and `workspace` must outlive the presenter.
    InfraViewPresenter(InfraModel& model, Org org, HelpersModel& helpers,
                       const Workspace& workspace, std::function<void()> openSetup,
                       std::function<void()> dismissPopover, QString home,
                       QObject* parent = nullptr);
    ~InfraViewPresenter() override;

    const Org& org() const { return m_org; }
    void setOrg(Org org);

    QString header() const;
    bool installed() const;
    static QString notInstalledText();
    bool hasReading() const;
    bool reading() const;

    QString conductorDot() const;
    QString conductorDotLabel() const;
    QString conductorPort() const;
    bool showOpen() const;
    bool showRestart() const;
    bool restartEnabled() const;
    bool showSetup() const;
    bool setupEnabled() const;
    QString setupHelp() const;
    QString conductorHelp() const;
    QString conductorAccessibleName() const;

    QString tunnelDot() const;
    QString tunnelDotLabel() const;
    QString tunnelLabel() const;
    bool showLog() const;
    QString tunnelHelp() const;
    QString tunnelAccessibleName() const;

    bool supervisorLoaded() const;
    QString supervisorDot() const;
    QString supervisorDotLabel() const;
    QString supervisorState() const;
    bool showSupervisorSetup() const;
    static QString loadSupervisorFirst();
    QString supervisorLine() const;
    QString problem() const;
    HelpersStateStripPresenter* helpers() const;

    /// Closes the popover, then opens the conductor's page.
    Q_INVOKABLE void openConductor();
    /// Restarts the conductor as shown, in a task of its own.
    Q_INVOKABLE void restart();
    Q_INVOKABLE void setUp();
    /// Closes the popover, then opens the tunnel log with the desktop's
    /// default application, when it is a plain file (see `TunnelLog`).
    Q_INVOKABLE void openLog();

    /// The colour role of a state's dot; empty for `missing`.
    static QString dotColour(InfraStatus::State state);

Q_SIGNALS:
    void changed();

private:
    const InfraStatus::Organisation* entry() const;
    /// The supervisor's dot: running when loaded, else stopped.
    InfraStatus::State supervisorShownState() const;
    void dismiss() const;

    InfraModel& m_model;
    Org m_org;
    const Workspace& m_workspace;
    std::function<void()> m_openSetup;
    std::function<void()> m_dismissPopover;
    QString m_home;
    HelpersStateStripPresenter* m_helpers;
};

} // namespace penlow
