/*
 * Shows one organisation's infrastructure from the status the model last read, without starting a
 * read. Each getter works its answer out afresh from the model, so the model's five signals and a
 * change of organisation all lead to one `changed`. Most row properties go through `entry`, which
 * is null when there is no reading or the reading has no such organisation, and each getter has
 * its own fallback for that case. The actions call the model's restart, open a URL through the
 * workspace after closing the popover, or call the setup callback.
 */
#include "app/infra/infra_view_presenter.h"

#include "app/infra/helpers_state_strip_presenter.h"
#include "infra/infra_cli.h"
#include "infra/infra_model.h"
#include "infra/tunnel_log.h"
#include "platform/workspace.h"

#include <QUrl>

namespace penlow {

InfraViewPresenter::InfraViewPresenter(InfraModel& model, Org org, HelpersModel& helpers,
                                       const Workspace& workspace, std::function<void()> openSetup,
                                       std::function<void()> dismissPopover, QString home,
                                       QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_org(std::move(org))
    , m_workspace(workspace)
    , m_openSetup(std::move(openSetup))
    , m_dismissPopover(std::move(dismissPopover))
    , m_home(std::move(home))
    , m_helpers(new HelpersStateStripPresenter(helpers, this)) {
    for (auto signal :
         {&InfraModel::statusChanged, &InfraModel::errorChanged, &InfraModel::busyChanged,
          &InfraModel::supervisorHumanLineChanged, &InfraModel::runnerChanged})
        connect(&m_model, signal, this, &InfraViewPresenter::changed);
}

InfraViewPresenter::~InfraViewPresenter() = default;

void InfraViewPresenter::setOrg(Org org) {
    // An equal organisation returns without a signal, so the bound QML properties are not read
    // again for nothing.
    if (org == m_org)
        return;
    m_org = std::move(org);
    Q_EMIT changed();
}

// Null with no reading, or when the reading does not list `m_org`; every caller checks it before
// use.
const InfraStatus::Organisation* InfraViewPresenter::entry() const {
    return m_model.status() ? m_model.status()->organisation(m_org) : nullptr;
}

void InfraViewPresenter::dismiss() const {
    if (m_dismissPopover)
        m_dismissPopover();
}

// `missing` gives an empty string, which means no dot; so does any other value the switch does not
// name.
QString InfraViewPresenter::dotColour(InfraStatus::State state) {
    switch (state) {
    case InfraStatus::State::running:
        return QStringLiteral("green");
    case InfraStatus::State::unhealthy:
        return QStringLiteral("orange");
    case InfraStatus::State::stopped:
        return QStringLiteral("gray");
    case InfraStatus::State::missing:
        break;
    }
    return {};
}

QString InfraViewPresenter::header() const {
    return tr("Infra · ") + m_org.name();
}

bool InfraViewPresenter::installed() const {
    return m_model.isInstalled();
}

QString InfraViewPresenter::notInstalledText() {
    return InfraCLI::notInstalled();
}

bool InfraViewPresenter::hasReading() const {
    return m_model.status().has_value();
}

bool InfraViewPresenter::reading() const {
    // True only before the first reading; once a reading exists, later refreshes never show this
    // again.
    return !hasReading() && m_model.busy();
}

QString InfraViewPresenter::conductorDot() const {
    return entry() ? dotColour(entry()->conductor.state) : QString();
}

QString InfraViewPresenter::conductorDotLabel() const {
    // The dot is empty when there is no entry, so `entry()` is known non-null on the other branch.
    // For example, a stopped conductor gives "gray" and its state's raw value as the label.
    return conductorDot().isEmpty() ? QString() : rawValue(entry()->conductor.state);
}

QString InfraViewPresenter::conductorPort() const {
    const auto* found = entry();
    // A port of 8080 gives ":8080"; no entry or no port gives an empty string.
    return found && found->port ? u':' + QString::number(*found->port) : QString();
}

bool InfraViewPresenter::showOpen() const {
    return entry() && entry()->openURL().has_value();
}

bool InfraViewPresenter::showRestart() const {
    return entry() && entry()->canRestart();
}

bool InfraViewPresenter::restartEnabled() const {
    return showRestart() && !m_model.busy();
}

bool InfraViewPresenter::showSetup() const {
    // With no entry, either because there is no reading or the organisation is not in it, "Set
    // up…" still shows.
    return !entry() || entry()->canSetup();
}

bool InfraViewPresenter::setupEnabled() const {
    // It needs a loaded supervisor and an idle model; while the supervisor is not loaded,
    // `setupHelp` explains why the button is disabled.
    return showSetup() && supervisorLoaded() && !m_model.busy();
}

QString InfraViewPresenter::setupHelp() const {
    return supervisorLoaded() ? tr("Set up conductor for ") + m_org.name() : loadSupervisorFirst();
}

QString InfraViewPresenter::conductorHelp() const {
    return entry() ? entry()->managementHelp() : tr("Set up conductor");
}

QString InfraViewPresenter::conductorAccessibleName() const {
    const auto state = entry() ? entry()->conductor.state : InfraStatus::State::missing;
    return tr("Conductor, ") + rawValue(state);
}

QString InfraViewPresenter::tunnelDot() const {
    return entry() ? dotColour(entry()->tunnel.state) : QString();
}

QString InfraViewPresenter::tunnelDotLabel() const {
    return tunnelDot().isEmpty() ? QString() : rawValue(entry()->tunnel.state);
}

QString InfraViewPresenter::tunnelLabel() const {
    const auto* found = entry();
    return found && found->tunnel.label ? *found->tunnel.label : tr("missing");
}

bool InfraViewPresenter::showLog() const {
    const auto* found = entry();
    return found && found->tunnel.log && !found->tunnel.log->isEmpty();
}

QString InfraViewPresenter::tunnelHelp() const {
    return entry() ? entry()->managementHelp() : tr("Tunnel is missing");
}

QString InfraViewPresenter::tunnelAccessibleName() const {
    const auto state = entry() ? entry()->tunnel.state : InfraStatus::State::missing;
    return tr("Tunnel, ") + rawValue(state);
}

bool InfraViewPresenter::supervisorLoaded() const {
    return m_model.status() && m_model.status()->supervisor.loaded;
}

InfraStatus::State InfraViewPresenter::supervisorShownState() const {
    // The supervisor is only loaded or not, so it is shown as running (green) or stopped (gray),
    // never orange or with no dot.
    return supervisorLoaded() ? InfraStatus::State::running : InfraStatus::State::stopped;
}

QString InfraViewPresenter::supervisorDot() const {
    return dotColour(supervisorShownState());
}

QString InfraViewPresenter::supervisorDotLabel() const {
    return rawValue(supervisorShownState());
}

QString InfraViewPresenter::supervisorState() const {
    return supervisorLoaded() ? tr("loaded") : tr("not loaded");
}

bool InfraViewPresenter::showSupervisorSetup() const {
    return !supervisorLoaded();
}

QString InfraViewPresenter::loadSupervisorFirst() {
    return tr("Load ") + InfraCLI::supervisorLabel() + tr(" first");
}

QString InfraViewPresenter::supervisorLine() const {
    // Empty when there is no reading or the supervisor is loaded. The model's own line, when it is
    // not null, comes before the line held in the reading.
    if (!m_model.status() || m_model.status()->supervisor.loaded)
        return {};
    if (!m_model.supervisorHumanLine().isNull())
        return m_model.supervisorHumanLine();
    return m_model.status()->supervisor.humanLine();
}

QString InfraViewPresenter::problem() const {
    // The error is hidden when the helper is not installed, because only `notInstalledText` shows
    // then.
    return installed() ? m_model.error() : QString();
}

HelpersStateStripPresenter* InfraViewPresenter::helpers() const {
    return m_helpers;
}

void InfraViewPresenter::openConductor() {
    const auto* found = entry();
    const auto url = found ? found->openURL() : std::nullopt;
    // Without a URL, nothing happens and the popover stays open.
    if (!url)
        return;
    dismiss();
    m_workspace.openURL(*url);
}

void InfraViewPresenter::restart() {
    const auto* found = entry();
    // This repeats the `showRestart` check, so a call made while the button is hidden does
    // nothing.
    if (!found || !found->canRestart())
        return;
    // The model guards against overlapping runs; the task outlives the popover.
    m_model.restart(*found);
}

void InfraViewPresenter::setUp() {
    if (m_openSetup)
        m_openSetup();
}

void InfraViewPresenter::openLog() {
    if (!showLog())
        return;
    // `showLog` ensures that the entry and a non-empty log exist here. The log is copied into a
    // local before `dismiss`, which only then runs the callback.
    const QString log = *entry()->tunnel.log;
    dismiss();
    // `m_home` stands in for a leading "~". When `openablePath` gives nothing, the popover is
    // already closed and nothing opens.
    if (const auto path = TunnelLog::openablePath(log, m_home))
        m_workspace.openURL(QUrl::fromLocalFile(*path));
}

} // namespace penlow
