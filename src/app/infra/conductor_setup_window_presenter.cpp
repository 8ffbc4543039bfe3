/*
 * Presents the conductor setup window: it holds the host, slug, port and secrets the member
 * enters, and mirrors the shared setup model and the infra model into properties, step rows and
 * change signals. Opening the window reloads the organisations and prefills slug and port from the
 * selected organisation and the infra status. Changing host resets them, unless a run is going on.
 * run() reads every input at once and hands it to a detached coroutine that keeps the setup model
 * alive. After a real run succeeds, that coroutine clears the secrets, but only if the window
 * still exists.
 */
#include "app/infra/conductor_setup_window_presenter.h"

#include "app/infra/infra_view_presenter.h"
#include "helpers/helper_text.h"
#include "infra/conductor_setup_model.h"
#include "infra/infra_model.h"
#include "platform/workspace.h"

#include <QPointer>
#include <QVariantMap>

namespace penlow {

namespace {

// The infra model may be gone by the time the setup asks for a refresh, so the guarded pointer is
// checked first.
QCoro::Task<void> refreshInfra(QPointer<InfraModel> infra) {
    if (infra)
        co_await infra->refresh(true);
}

// Holds the setup model until its run returns, whatever becomes of the
// window meanwhile: closing the window never frees the model under its run.
QCoro::Task<void> runSetup(QPointer<ConductorSetupWindowPresenter> window,
                           std::shared_ptr<ConductorSetupModel> setup, QPointer<InfraModel> infra,
                           Org org, QString slug, qint64 port,
                           QMap<ConductorSecret, QString> secrets, bool dryRun,
                           std::function<void()> clearSecrets) {
    // GCC 12 mishandles temporaries among a coroutine call's arguments: every
    // argument is a named value.
    std::function<QCoro::Task<void>()> refresh = [infra] {
        return refreshInfra(infra);
    };
    co_await setup->run(std::move(org), std::move(slug), port, std::move(secrets), dryRun,
                        std::move(refresh));
    // A dry run, a failed run or a closed window leaves the secrets as they are.
    if (window && setup->succeeded() && !dryRun)
        clearSecrets();
}

// Builds a status entry in isolated mode only to reuse its management help text.
QString isolatedNote() {
    InfraStatus::Organisation isolated;
    isolated.mode = InfraStatus::Organisation::Mode::isolated;
    return isolated.managementHelp();
}

// Maps one step to the row the window draws, for example a done step to a green filled checkmark,
// and a running step to a spinner only while the run goes on.
QVariantMap stepRow(const ConductorStep& step, bool runGoingOn) {
    QString mark;
    QString colour;
    switch (step.state) {
    case ConductorStep::State::running:
        // A step the helper left running when its run ended (it crashed or
        // timed out) turns no more.
        mark = runGoingOn ? QStringLiteral("spinner") : QStringLiteral("circle");
        colour = runGoingOn ? QString() : QStringLiteral("secondary");
        break;
    case ConductorStep::State::done:
        mark = QStringLiteral("checkmark.circle.fill");
        colour = QStringLiteral("green");
        break;
    case ConductorStep::State::failed:
        mark = QStringLiteral("xmark.circle.fill");
        colour = QStringLiteral("red");
        break;
    case ConductorStep::State::skipped:
        mark = QStringLiteral("minus.circle");
        colour = QStringLiteral("secondary");
        break;
    }
    return {{QStringLiteral("name"), rawValue(step.step)},
            {QStringLiteral("detail"), step.detail},
            {QStringLiteral("mark"), mark},
            {QStringLiteral("colour"), colour}};
}

} // namespace

ConductorSetupWindowPresenter::ConductorSetupWindowPresenter(
    ConductorSetupOrganisations organisations, InfraModel& infra,
    std::shared_ptr<ConductorSetupModel> setup, const Workspace& workspace, QObject* parent)
    : QObject(parent)
    , m_organisations(std::move(organisations))
    , m_infra(infra)
    , m_setup(std::move(setup))
    , m_workspace(workspace)
    , m_nextPort(nextPort())
    , m_setupSteps(new SetupStepsModel(this)) {
    // A step's mark turns only while the run goes on.
    for (auto signal : {&ConductorSetupModel::stepsChanged, &ConductorSetupModel::isRunningChanged})
        connect(m_setup.get(), signal, m_setupSteps, [this] { m_setupSteps->setRows(steps()); });
    m_setupSteps->setRows(steps());
    for (auto signal :
         {&ConductorSetupModel::stepsChanged, &ConductorSetupModel::isRunningChanged,
          &ConductorSetupModel::failureChanged, &ConductorSetupModel::openURLChanged,
          &ConductorSetupModel::succeededChanged, &ConductorSetupModel::wasDryRunChanged})
        connect(m_setup.get(), signal, this, &ConductorSetupWindowPresenter::setupChanged);
    // canRun and the other state properties depend on running(), so a change of it announces a
    // state change.
    connect(m_setup.get(), &ConductorSetupModel::isRunningChanged, this,
            &ConductorSetupWindowPresenter::stateChanged);
    for (auto signal : {&InfraModel::statusChanged, &InfraModel::supervisorHumanLineChanged,
                        &InfraModel::runnerChanged})
        connect(&m_infra, signal, this, &ConductorSetupWindowPresenter::stateChanged);
    // Each new status may carry a new port suggestion, which nextPortChanged decides whether to
    // apply.
    connect(&m_infra, &InfraModel::statusChanged, this,
            &ConductorSetupWindowPresenter::nextPortChanged);
}

ConductorSetupWindowPresenter::~ConductorSetupWindowPresenter() = default;

QUrl ConductorSetupWindowPresenter::runbookURL() {
    static const QUrl url(QStringLiteral("https://docs.corvane.com/runbooks/isolated-conductor"));
    return url;
}

QStringList ConductorSetupWindowPresenter::hosts() const {
    QStringList hosts;
    for (const Org& org : m_organisations.known())
        hosts.append(org.host());
    return hosts;
}

// While a run goes on only the host changes; otherwise the secrets, the last run's steps and
// verdict are dropped and slug and port are prefilled for the new host.
void ConductorSetupWindowPresenter::setHost(const QString& host) {
    if (host == m_host)
        return;
    m_host = host;
    Q_EMIT hostChanged();
    Q_EMIT stateChanged();
    if (running())
        return;
    clearSecrets();
    m_setup->reset();
    prefill();
}

void ConductorSetupWindowPresenter::setSlug(const QString& slug) {
    if (slug == m_slug)
        return;
    m_slug = slug;
    Q_EMIT slugChanged();
}

void ConductorSetupWindowPresenter::setPort(const QString& port) {
    if (port == m_port)
        return;
    m_port = port;
    Q_EMIT portChanged();
}

QStringList ConductorSetupWindowPresenter::secretLabels() {
    QStringList labels;
    for (ConductorSecret secret : allConductorSecrets())
        labels.append(label(secret));
    return labels;
}

QStringList ConductorSetupWindowPresenter::secretTexts() const {
    QStringList texts;
    for (ConductorSecret secret : allConductorSecrets())
        texts.append(m_secrets.value(secret));
    return texts;
}

void ConductorSetupWindowPresenter::setSecret(int index, const QString& text) {
    const auto& all = allConductorSecrets();
    // The index follows the order of allConductorSecrets, as secretLabels and secretTexts do; any
    // other index is ignored.
    if (index < 0 || index >= all.size())
        return;
    m_secrets.insert(all[index], text);
    Q_EMIT secretsChanged();
}

bool ConductorSetupWindowPresenter::running() const {
    return m_setup->isRunning();
}

// A host that matches no known organisation, such as an empty one, falls back to the current
// organisation.
Org ConductorSetupWindowPresenter::selected() const {
    for (const Org& org : m_organisations.known())
        if (org.host() == m_host)
            return org;
    return m_organisations.current();
}

bool ConductorSetupWindowPresenter::readOnly() const {
    // With no status read yet, nothing counts as read-only.
    if (!m_infra.status())
        return false;
    const auto* entry = m_infra.status()->organisation(selected());
    return entry && entry->readOnly();
}

// First case wins: read-only, not installed, supervisor loaded (no note), the infra model's own
// supervisor line, then the status line, or a request to load the supervisor when there is no
// status.
QString ConductorSetupWindowPresenter::note() const {
    if (readOnly())
        return isolatedNote();
    if (!m_infra.isInstalled())
        return InfraCLI::notInstalled();
    const auto& status = m_infra.status();
    if (status && status->supervisor.loaded)
        return {};
    if (!m_infra.supervisorHumanLine().isNull())
        return m_infra.supervisorHumanLine();
    return status ? status->supervisor.humanLine() : InfraViewPresenter::loadSupervisorFirst();
}

bool ConductorSetupWindowPresenter::canRun() const {
    const auto& status = m_infra.status();
    return !running() && m_infra.isInstalled() && status && status->supervisor.loaded &&
           !readOnly();
}

QVariantList ConductorSetupWindowPresenter::steps() const {
    QVariantList rows;
    for (const ConductorStep& step : m_setup->steps())
        rows.append(stepRow(step, running()));
    return rows;
}

QString ConductorSetupWindowPresenter::failure() const {
    return m_setup->failure();
}

QString ConductorSetupWindowPresenter::success() const {
    // A success text appears only for a run that succeeded with no failure recorded.
    if (!m_setup->succeeded() || !m_setup->failure().isNull())
        return {};
    return m_setup->wasDryRun() ? tr("Dry run complete") : tr("Setup complete");
}

bool ConductorSetupWindowPresenter::canOpenConductor() const {
    return m_setup->openURL().has_value();
}

// While a run goes on, the host and the fields stay untouched; the infra refresh at the end
// happens in every case.
void ConductorSetupWindowPresenter::shown() {
    m_organisations.reload();
    if (!running()) {
        const QString current = m_organisations.current().host();
        if (!m_shownBefore) {
            // The first display only takes the organisation up.
            if (current != m_host) {
                m_host = current;
                Q_EMIT hostChanged();
                Q_EMIT stateChanged();
            }
            prefill();
        } else if (current != m_host) {
            // Another organisation: the last run's steps and verdict belong
            // to the one before and go with it.
            setHost(current);
        } else {
            prefill();
        }
    }
    m_shownBefore = true;
    m_infra.refresh(false);
}

void ConductorSetupWindowPresenter::hidden() {
    clearSecrets();
}

void ConductorSetupWindowPresenter::run(bool dryRun) {
    // Everything the run needs is read now, before anything waits.
    const Org org = selected();
    // A port that does not read as an integer is passed as 0.
    const qint64 port = HelperText::integer(m_port).value_or(0);
    const QPointer<ConductorSetupWindowPresenter> self(this);
    const QPointer<InfraModel> infra(&m_infra);
    const std::function<void()> clear = [self] {
        if (self)
            self->clearSecrets();
    };
    // The task is not awaited: runSetup's own arguments keep the model and the guarded pointers it
    // needs for the whole run.
    runSetup(self, m_setup, infra, org, m_slug, port, m_secrets, dryRun, clear);
}

void ConductorSetupWindowPresenter::openConductor() {
    if (const auto& url = m_setup->openURL())
        m_workspace.openURL(*url);
}

void ConductorSetupWindowPresenter::openRunbook() {
    m_workspace.openURL(runbookURL());
}

void ConductorSetupWindowPresenter::organisationsUpdated() {
    Q_EMIT organisationsChanged();
    Q_EMIT stateChanged();
}

// The slug takes the organisation's name; the port takes the status's next port, or empty when
// there is none.
void ConductorSetupWindowPresenter::prefill() {
    setSlug(selected().name());
    m_nextPort = nextPort();
    setPort(m_nextPort ? QString::number(*m_nextPort) : QString());
}

// Emits only when there was something to clear.
void ConductorSetupWindowPresenter::clearSecrets() {
    if (m_secrets.isEmpty())
        return;
    m_secrets.clear();
    Q_EMIT secretsChanged();
}

std::optional<std::int64_t> ConductorSetupWindowPresenter::nextPort() const {
    if (!m_infra.status())
        return std::nullopt;
    return m_infra.status()->nextPort;
}

void ConductorSetupWindowPresenter::nextPortChanged() {
    const auto previous = m_nextPort;
    const auto next = nextPort();
    if (next == previous)
        return;
    m_nextPort = next;
    // During a run the suggestion is recorded but the port field is left alone.
    if (running())
        return;
    // A port the member typed stays; one that still reads as the previous
    // suggestion follows the new one.
    if (!m_port.isEmpty() && (!previous || m_port != QString::number(*previous)))
        return;
    setPort(next ? QString::number(*next) : QString());
}

} // namespace penlow
