/*
 * Keeps one row per sibling app and turns clicks on those rows into launches. Three maps feed the
 * rows: m_states holds the last resolved launcher state per id, m_installing holds the ids whose
 * launch is under way, and m_messages holds the failure text per id. launch marks the id as
 * installing and starts run as a detached coroutine. When the launch ends, run calls finish only
 * if the view still exists; finish records the outcome and refreshes. Every change ends in
 * publish, which rebuilds all rows but pushes them to the model only when they differ from the
 * last ones.
 */
#include "app/siblings/apps_view.h"

#include "base/error.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <algorithm>

namespace penlow {

namespace {

// Only a not-installed app whose URL ZipAppInstaller takes for an archive counts as a download;
// such a click keeps the popover open and its row reads "Download and install".
bool isDownload(const AppLauncher::State& state) {
    return state.kind == AppLauncher::State::Kind::notInstalled && state.url &&
           ZipAppInstaller::isArchive(*state.url);
}

} // namespace

AppsView::AppsView(std::optional<Org> org, OnError onError, Override override, AppLauncher launcher,
                   QList<CorvaneApp> apps, QObject* parent)
    : QObject(parent)
    , m_org(std::move(org))
    , m_onError(std::move(onError))
    , m_override(std::move(override))
    , m_launcher(std::move(launcher))
    , m_apps(std::move(apps))
    , m_siblingRows(new SiblingRowsModel(this)) {
    // Another app may have installed or removed a sibling while this one
    // was in the background: coming back to any of our windows looks again.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The connection uses `this` as its context, so it is dropped with the view; focus moving
        // to no window (null) does not refresh.
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
            if (window)
                refreshStates();
        });
    }
    // m_states is still empty here, so these first rows come from shownState asking the launcher
    // directly.
    publish();
}

void AppsView::setOrg(std::optional<Org> org) {
    m_org = std::move(org);
}

// Stays empty until refreshStates or a successful finish inserts the id.
std::optional<AppLauncher::State> AppsView::storedState(const QString& id) const {
    const auto found = m_states.constFind(id);
    if (found == m_states.constEnd())
        return std::nullopt;
    return *found;
}

// Builds a whole new map and swaps it in, so every app in m_apps is asked of the launcher again on
// each call.
void AppsView::refreshStates() {
    QHash<QString, AppLauncher::State> states;
    for (const auto& app : m_apps) {
        auto fresh = m_launcher.state(app);
        const auto current = m_states.constFind(app.id);
        // The desktop may index a new entry a moment after the installer
        // wrote it; until then the bundle's own entry still opens it.
        if (fresh.kind == AppLauncher::State::Kind::notInstalled &&
            current != m_states.constEnd() &&
            current->kind == AppLauncher::State::Kind::installed && current->url &&
            current->url->isLocalFile() && QFileInfo::exists(current->url->toLocalFile()))
            fresh = *current;
        states.insert(app.id, std::move(fresh));
    }
    m_states = std::move(states);
    publish();
}

// Unknown ids and a second click during the same app's launch return at once, so one app never has
// two launches under way. The state used here comes fresh from the launcher, not from m_states.
void AppsView::launch(const QString& id) {
    const auto found = std::find_if(m_apps.cbegin(), m_apps.cend(),
                                    [&](const CorvaneApp& app) { return app.id == id; });
    if (found == m_apps.cend() || m_installing.contains(id))
        return;
    const CorvaneApp app = *found;
    // A download keeps the popover open so its progress stays in view.
    if (!isDownload(m_launcher.state(app)))
        Q_EMIT dismissRequested();
    // The override runs after dismissRequested, so a click it takes over still closes the popover.
    // It returns before the installing mark is set, so that row never shows progress.
    if (m_override && m_override(app))
        return;
    // Drops the previous failure text so the row shows only progress while this launch runs.
    m_messages.remove(id);
    m_installing.insert(id);
    publish();
    // The task is not awaited. The QPointer becomes null if the view is destroyed before the
    // launch ends, and the other arguments are taken by value into the coroutine.
    run(QPointer<AppsView>(this), app, m_org, m_launcher);
}

QCoro::Task<void> AppsView::run(QPointer<AppsView> self, CorvaneApp app, std::optional<Org> org,
                                AppLauncher launcher) {
    std::optional<ZipAppInstaller::Installation> installation;
    std::optional<QString> failure;
    try {
        // Any exception, whatever its type, is turned into the row's message by describe;
        // m_onError is not called on this path.
        installation = co_await launcher.launch(app, std::move(org));
    } catch (...) {
        failure = describe(std::current_exception());
    }
    // Checked after the co_await because the view may have been destroyed while the launch ran.
    if (self)
        self->finish(app.id, installation, failure);
}

void AppsView::finish(const QString& id,
                      const std::optional<ZipAppInstaller::Installation>& installation,
                      const std::optional<QString>& failure) {
    // On failure, whatever state was stored earlier is left untouched.
    if (failure) {
        m_messages.insert(id, *failure);
    } else {
        // An installation here brings no notice: it is always this user's
        // own apps folder.
        m_messages.remove(id);
        // Storing the installed state lets refreshStates keep the app shown as installed until the
        // desktop indexes the new entry.
        if (installation)
            m_states.insert(id, AppLauncher::State::installed(installation->application));
    }
    m_installing.remove(id);
    // refreshStates publishes, so the cleared installing mark also reaches the rows.
    refreshStates();
}

// Falls back to asking the launcher when nothing is stored, as before the first refresh.
AppLauncher::State AppsView::shownState(const CorvaneApp& app) const {
    const auto found = m_states.constFind(app.id);
    return found != m_states.constEnd() ? *found : m_launcher.state(app);
}

QVariantMap AppsView::row(const CorvaneApp& app) const {
    using Kind = AppLauncher::State::Kind;
    const bool installing = m_installing.contains(app.id);
    const auto state = shownState(app);
    QString control;
    QString controlSymbol;
    QString help = tr("Open");
    // The installing mark wins over any state. controlSymbol stays empty for "installing" and
    // "get".
    if (installing) {
        control = QStringLiteral("installing");
    } else if (state.kind == Kind::installed) {
        control = QStringLiteral("open");
        controlSymbol = QStringLiteral("arrow.up.forward.app");
    } else if (state.kind == Kind::web) {
        control = QStringLiteral("web");
        controlSymbol = QStringLiteral("safari");
    } else {
        control = QStringLiteral("get");
        help = isDownload(state) ? tr("Download and install") : tr("Opens the install page");
    }
    // hasMessage comes from the lookup, so a stored empty message still counts as a message.
    const auto message = m_messages.constFind(app.id);
    return {
        {QStringLiteral("id"), app.id},
        {QStringLiteral("name"), app.name},
        {QStringLiteral("subtitle"), app.subtitle},
        {QStringLiteral("symbol"), app.symbol},
        {QStringLiteral("accessibleName"), app.name + QStringLiteral(", ") + app.subtitle},
        {QStringLiteral("control"), control},
        {QStringLiteral("controlSymbol"), controlSymbol},
        {QStringLiteral("help"), help},
        {QStringLiteral("progressLabel"), tr("Downloading and installing ") + app.name},
        {QStringLiteral("installing"), installing},
        {QStringLiteral("hasMessage"), message != m_messages.constEnd()},
        {QStringLiteral("message"), message != m_messages.constEnd() ? *message : QString()},
    };
}

// All rows are rebuilt each time; the comparison below decides whether the model and listeners
// hear of it.
void AppsView::publish() {
    QVariantList rows;
    rows.reserve(m_apps.size());
    for (const auto& app : m_apps)
        rows.append(row(app));
    // Focus changes refresh often; rebuilding unchanged rows would drop a
    // selection in a message line.
    if (rows == m_rows)
        return;
    m_rows = std::move(rows);
    m_siblingRows->setRows(m_rows);
    Q_EMIT rowsChanged();
}

} // namespace penlow
