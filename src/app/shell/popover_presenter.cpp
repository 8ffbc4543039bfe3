/*
 * Turns the application model, the notification feed and the subscriptions into the values and
 * actions of the popover's content, for QML. Static helpers build the inbox label, the feed line
 * and the open-call rows from plain inputs. The instance getters feed those helpers from the
 * current ViewContext and return neutral values when none is set. setContext connects every model
 * signal that can change what shows to publish, which emits one `changed` for all properties and
 * then pushes fresh rows into the OpenCallsModel. Most actions dismiss the popover, where one is
 * set, before handing work to the model or the context.
 */
#include "app/shell/popover_presenter.h"

#include "app/shell/popover_controller.h"
#include "app/shell/view_context.h"
#include "app/update/app_version.h"
#include "async/task_handle.h"
#include "base/shortened_time.h"
#include "platform/workspace.h"

namespace penlow {
namespace {

// The locale's long date without the weekday and with the month abbreviated:
// "Jan 15, 2027" in English, "15. Jan. 2027" in German.
QString abbreviatedDate(const QDate& date, const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Strips the four-letter weekday field with any comma or dot and spaces after it: "dddd, MMMM
    // d, yyyy" becomes "MMMM d, yyyy", then "MMM d, yyyy" after the month step.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Trimming removes whitespace left behind when the weekday stood at the end of the format.
    return locale.toString(date, format.trimmed());
}

} // namespace

QString PopoverPresenter::inboxLabel(bool signedIn, int unread) {
    // Signed out, or a count of zero or less, gives the bare label; signed in with 3 unread gives
    // "Inbox · 3 unread".
    if (!signedIn || unread < 1)
        return QStringLiteral("Inbox");
    return QStringLiteral("Inbox · %1 unread").arg(unread);
}

std::optional<QString> PopoverPresenter::feedLine(bool signedIn, bool desktopNotifications,
                                                  const QString& humanLine,
                                                  const QString& deliveryLine) {
    // Signed out or with the toggle off, no line shows even when the feed has text.
    if (!signedIn || !desktopNotifications)
        return std::nullopt;
    // The human line wins over the delivery line when both are set.
    if (!humanLine.isEmpty())
        return humanLine;
    if (!deliveryLine.isEmpty())
        return deliveryLine;
    return std::nullopt;
}

QString PopoverPresenter::openCallLine(const OpenCall& call, const QLocale& locale,
                                       const QTimeZone& zone) {
    // A call without a start time keeps this placeholder instead of a date and time.
    QString start = QStringLiteral("unknown time");
    if (call.startedAt) {
        // Converted to `zone` first, so the date and the time both belong to that zone; a start
        // just before midnight UTC can fall on the next day locally.
        const QDateTime local = call.startedAt->toTimeZone(zone);
        start = abbreviatedDate(local.date(), locale) + QStringLiteral(", ") +
                shortenedTime(local.time(), locale);
    }
    return QStringLiteral("Call still open: ") + call.title + QStringLiteral(" with ") +
           call.counterpart + QStringLiteral(" · started ") + start;
}

std::vector<PopoverPresenter::OpenCallRow>
PopoverPresenter::openCallRows(const std::vector<OpenCall>& calls,
                               const std::optional<QString>& stopping, const QLocale& locale,
                               const QTimeZone& zone) {
    std::vector<OpenCallRow> rows;
    // Rows keep the order of `calls`. Comparing the optional with the id is true only while a stop
    // of this very call is under way, and stopEnabled is false on every row while any stop is.
    // With calls a and b and stopping "a", a reads "Stopping…" and b reads "Stop & write notes",
    // and both are disabled.
    for (const OpenCall& call : calls)
        rows.push_back({call.id, openCallLine(call, locale, zone),
                        stopping == call.id ? QStringLiteral("Stopping…")
                                            : QStringLiteral("Stop & write notes"),
                        !stopping.has_value()});
    return rows;
}

// The rows model is parented to the presenter, so Qt deletes it with it.
PopoverPresenter::PopoverPresenter(QObject* parent)
    : QObject(parent)
    , m_openCalls(new OpenCallsModel(this)) {
}

void PopoverPresenter::setContext(ViewContext* context) {
    // Setting the same context again does nothing: no reconnect and no signals.
    if (context == m_context)
        return;
    // Drops the previous context's connections first, so its models no longer drive publish.
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_context = context;
    if (context) {
        // Every watched signal funnels into publish, so a change in any source re-evaluates all
        // properties at once.
        const auto notify = [this] {
            publish();
        };
        AppModel* model = context->model();
        for (auto signal :
             {&AppModel::memberChanged, &AppModel::captureChanged, &AppModel::savedCallIDChanged,
              &AppModel::openCallsChanged, &AppModel::loadingOpenCallsChanged,
              &AppModel::stoppingOpenCallChanged, &AppModel::canStartCaptureChanged})
            m_connections.push_back(connect(model, signal, this, notify));
        m_connections.push_back(
            connect(model->updates(), &UpdateController::canCheckForUpdatesChanged, this, notify));
        // A context may lack a feed or subscriptions; their signals are then not watched, and the
        // getters fall back to empty values.
        if (NotifyFeedModel* feed = context->feed()) {
            for (auto signal : {&NotifyFeedModel::unreadChanged, &NotifyFeedModel::humanLineChanged,
                                &NotifyFeedModel::deliveryLineChanged,
                                &NotifyFeedModel::desktopNotificationsChanged})
                m_connections.push_back(connect(feed, signal, this, notify));
        }
        if (SubscriptionsModel* subscriptions = context->subscriptions())
            m_connections.push_back(
                connect(subscriptions, &SubscriptionsModel::snapshotChanged, this, notify));
    }
    // Also runs when the context becomes null, so the view drops to the neutral values.
    Q_EMIT contextChanged();
    publish();
}

void PopoverPresenter::publish() {
    Q_EMIT changed();
    // After `changed`, so that the list already shows when its first rows
    // arrive: rows added to it while hidden were laid out as if their
    // wrapped line were one line high. Any change may touch the calls or a
    // stop under way; the model tells the view only what did change.
    m_openCalls->setRows(openCallsList());
}

bool PopoverPresenter::signedIn() const {
    // True only with a context whose model has a member.
    return m_context && m_context->model()->member().has_value();
}

QString PopoverPresenter::inboxLabel() const {
    const NotifyFeedModel* feed = m_context ? m_context->feed() : nullptr;
    // Without a feed the count reads 0, which gives the bare "Inbox".
    return inboxLabel(signedIn(), feed ? feed->unread() : 0);
}

bool PopoverPresenter::desktopNotifications() const {
    const NotifyFeedModel* feed = m_context ? m_context->feed() : nullptr;
    return feed && feed->desktopNotifications();
}

QString PopoverPresenter::feedLine() const {
    const NotifyFeedModel* feed = m_context ? m_context->feed() : nullptr;
    if (!feed)
        return {};
    // No line maps to an empty string, which the view reads as nothing to show.
    return feedLine(signedIn(), feed->desktopNotifications(), feed->humanLine(),
                    feed->deliveryLine())
        .value_or(QString());
}

bool PopoverPresenter::takeNotesEnabled() const {
    return m_context && m_context->model()->canStartCapture();
}

bool PopoverPresenter::showNotes() const {
    return m_context && m_context->model()->savedCallID().has_value();
}

bool PopoverPresenter::showCapture() const {
    return m_context && m_context->model()->capture() != nullptr;
}

bool PopoverPresenter::loadingOpenCalls() const {
    return m_context && m_context->model()->loadingOpenCalls();
}

bool PopoverPresenter::showOpenCalls() const {
    return m_context && !m_context->model()->openCalls().empty();
}

bool PopoverPresenter::showIdlePanel() const {
    // The capture takes precedence: while one exists, the idle panel hides even with a saved call
    // or open calls.
    return m_context && !showCapture() && (showNotes() || loadingOpenCalls() || showOpenCalls());
}

QVariantList PopoverPresenter::openCallsList() const {
    QVariantList list;
    if (!m_context)
        return list;
    const AppModel& model = *m_context->model();
    // Uses the default locale and the system time zone, which the static helpers take as
    // parameters.
    for (const OpenCallRow& row : openCallRows(model.openCalls(), model.stoppingOpenCall(),
                                               QLocale(), QTimeZone::systemTimeZone()))
        list.append(QVariantMap{{QStringLiteral("id"), row.id},
                                {QStringLiteral("line"), row.line},
                                {QStringLiteral("stopHelp"), row.stopHelp},
                                {QStringLiteral("stopEnabled"), row.stopEnabled}});
    return list;
}

QString PopoverPresenter::versionLabel() const {
    return AppVersion::label();
}

bool PopoverPresenter::canCheckForUpdates() const {
    return m_context && m_context->model()->updates()->canCheckForUpdates();
}

QString PopoverPresenter::lastFetch() const {
    const SubscriptionsModel* subscriptions = m_context ? m_context->subscriptions() : nullptr;
    if (!subscriptions)
        return {};
    const auto fetched = subscriptions->lastFetch();
    // No fetch yet gives an empty string; otherwise only the local clock time shows, without a
    // date.
    return fetched ? shortenedTime(fetched->toLocalTime().time(), QLocale()) : QString();
}

void PopoverPresenter::appeared() {
    if (m_popover)
        m_popover->synchronizeVisibility();
    // Independent of the popover step: a context still refreshes when no popover is set.
    if (m_context)
        m_context->refreshOnShow();
}

void PopoverPresenter::openInbox() {
    if (!m_context)
        return;
    if (m_popover)
        m_popover->dismiss();
    // The popover closes first, then the model's inbox URL opens through the workspace.
    m_context->workspace().openURL(m_context->model()->inboxURL());
}

void PopoverPresenter::setDesktopNotifications(bool on) {
    if (m_context && m_context->feed())
        m_context->feed()->setDesktopNotifications(on);
}

void PopoverPresenter::takeNotes() {
    // Re-checks the rule behind the enabled state, so a press while taking notes is off does
    // nothing; a signed-out member gets the login workspace instead of a call.
    if (!takeNotesEnabled())
        return;
    openWorkspace(signedIn() ? QStringLiteral("call") : QStringLiteral("login"));
}

void PopoverPresenter::openNotes() {
    if (!m_context)
        return;
    const std::optional<QString> saved = m_context->model()->savedCallID();
    // Without a saved call nothing happens, and the popover stays open.
    if (!saved)
        return;
    if (m_popover)
        m_popover->dismiss();
    m_context->model()->openCall(*saved);
}

void PopoverPresenter::stopOpenCall(const QString& id) {
    // One stop at a time: while a stop is under way further requests are ignored, which matches
    // the disabled rows.
    if (!m_context || m_context->model()->stoppingOpenCall())
        return;
    // A guarded pointer, so the task does nothing if the model is gone by the time it runs.
    QPointer<AppModel> model = m_context->model();
    TaskHandle<void>([model, id](CancellationToken) -> QCoro::Task<void> {
        if (model)
            co_await model->stopOpenCall(id, false);
    });
}

void PopoverPresenter::openCallInBrowser(const QString& id) {
    if (!m_context)
        return;
    if (m_popover)
        m_popover->dismiss();
    m_context->model()->openCall(id);
}

void PopoverPresenter::checkForUpdates() {
    if (m_popover)
        m_popover->dismiss();
    // The popover closes even when no check is allowed.
    if (m_context && m_context->model()->updates()->canCheckForUpdates())
        m_context->model()->updates()->checkForUpdates();
}

QString PopoverPresenter::updatesHelp() const {
    return m_context ? m_context->model()->updates()->updatesHelp() : QString();
}

void PopoverPresenter::openSubscriptions() {
    openWorkspace(QStringLiteral("subscriptions"));
}

void PopoverPresenter::openWorkspace(const QString& id) {
    // The popover is passed along as it is and may be null.
    if (m_context)
        m_context->openWorkspace(id, m_popover);
}

} // namespace penlow
