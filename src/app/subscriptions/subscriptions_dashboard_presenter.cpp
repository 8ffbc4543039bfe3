/*
 * Turns the subscriptions model into the values the QML dashboard binds to. rebuild takes the
 * model's snapshot, or an empty dashboard, and builds SubscriptionsDashboardContent at the clock's
 * current time. It flattens cards, attention rows, days and spend lists into maps, then emits
 * changed. It runs at construction, on each listed model signal, and every 60 s from a cancellable
 * loop on the model's clock. Selection stays separate: select only re-marks the cards for
 * seatCards. The button slots pass straight through to the model or the workspace.
 */
#include "app/subscriptions/subscriptions_dashboard_presenter.h"

#include "app/subscriptions/subscription_flat_bar.h"
#include "app/subscriptions/subscription_view_rules.h"
#include "app/subscriptions/subscriptions_dashboard_content.h"
#include "app/update/app_version.h"
#include "base/error.h"
#include "platform/workspace.h"
#include "subscriptions/ai_subs_client.h"
#include "subscriptions/subscriptions_model.h"

#include <QUrl>
#include <QVariantMap>

namespace penlow {

namespace {

// One minute matches the finest step of the "Updated %1 min ago" caption.
constexpr Duration rebuildInterval = std::chrono::seconds(60);

QVariantMap windowMap(const SubscriptionSeatCardContent::Window& window) {
    // The bar helpers get the percentage divided by 100, so 75 becomes 0.75, and no percentage
    // stays none. windowBarTint below takes the raw percentage instead, so 90 and above is red.
    const auto value =
        window.percent ? std::optional<double>(*window.percent / 100) : std::optional<double>();
    // A credits window has no bar: its value takes the bar's place too.
    return {
        {QStringLiteral("label"), window.label},
        {QStringLiteral("hasBar"), !window.isCredits},
        {QStringLiteral("value"), window.value},
        {QStringLiteral("shownValue"),
         window.isCredits ? window.value
                          : SubscriptionViewRules::valueAndReset(window.value, window.reset)},
        {QStringLiteral("fraction"), SubscriptionFlatBar::fraction(value)},
        {QStringLiteral("barOpacity"), SubscriptionFlatBar::opacity(value)},
        {QStringLiteral("barTint"),
         SubscriptionViewRules::tintName(SubscriptionViewRules::windowBarTint(window.percent))},
    };
}

// The scheme is compared case-insensitively. Any scheme but http or https, or no URL, gives the
// empty string, which hasButtons reads as no page.
QString pageOf(const std::optional<QUrl>& url) {
    if (!url)
        return {};
    const QString scheme = url->scheme().toLower();
    return scheme == u"http" || scheme == u"https" ? url->toString(QUrl::FullyEncoded) : QString();
}

} // namespace

SubscriptionsDashboardPresenter::SubscriptionsDashboardPresenter(SubscriptionsModel& model,
                                                                 const Workspace& workspace,
                                                                 QString home, QLocale locale,
                                                                 QTimeZone zone, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_workspace(workspace)
    , m_home(std::move(home))
    , m_locale(std::move(locale))
    , m_zone(std::move(zone))
    , m_seatCards(new SeatCardsModel(this)) {
    // Each of these changes can alter a text or a button state, so each triggers a full rebuild.
    // The getters that read the model directly are re-read on the same changed signal.
    for (auto signal :
         {&SubscriptionsModel::snapshotChanged, &SubscriptionsModel::errorsChanged,
          &SubscriptionsModel::displayErrorsChanged, &SubscriptionsModel::isFetchingChanged,
          &SubscriptionsModel::refreshCaptionChanged, &SubscriptionsModel::failureCaptionChanged,
          &SubscriptionsModel::showingFailedRefreshChanged,
          &SubscriptionsModel::notificationAuthorizationChanged,
          &SubscriptionsModel::switchingNameChanged, &SubscriptionsModel::isInstalledChanged,
          &SubscriptionsModel::hasAccountsClientChanged})
        connect(&model, signal, this, &SubscriptionsDashboardPresenter::rebuild);
    // Runs once here, so the properties hold values before QML first reads them.
    rebuild();

    // The guarded pointer turns null when the presenter is destroyed, so a wake-up after that
    // point calls nothing.
    const QPointer<SubscriptionsDashboardPresenter> self(this);
    Clock* clock = &model.clock();
    m_ticks.emplace([self, clock](CancellationToken token) -> QCoro::Task<void> {
        for (;;) {
            try {
                // Sleeping before each rebuild puts the first tick 60 s after the constructor's
                // rebuild. A cancelled token ends the sleep with CancellationError, which ends the
                // loop.
                co_await clock->sleep(rebuildInterval, token);
            } catch (const CancellationError&) {
                co_return;
            }
            if (!self)
                co_return;
            self->rebuild();
        }
    });
}

SubscriptionsDashboardPresenter::~SubscriptionsDashboardPresenter() {
    // Stops the loop, so no later tick calls rebuild on a presenter that is going away.
    if (m_ticks)
        m_ticks->cancel();
}

void SubscriptionsDashboardPresenter::rebuild() {
    // Without a snapshot, the empty dashboard stands in, so every field still gets a value.
    const AISubsSnapshot& snapshot =
        m_model.snapshot() ? *m_model.snapshot() : AISubsSnapshot::emptyDashboard();
    const SubscriptionsDashboardContent content(snapshot, m_model.clock().now(), m_locale, m_zone);
    m_summary = content.summary;
    m_summaryTint = content.summaryTint;
    m_updated = content.updated;
    m_fetched = content.fetched;

    const QString switching = m_model.switchingNameText();
    // No card can switch while a fetch runs, while a switch is under way, or when there is no
    // accounts client.
    const bool switchDisabled =
        m_model.isFetching() || m_model.switchingName() || !m_model.hasAccountsClient();
    m_cards.clear();
    for (const auto& card : content.cards) {
        const auto& text = card.content;
        const auto badge = SubscriptionViewRules::badge(card.seat.provider);
        QVariantList windows;
        for (const auto& window : text.windows)
            windows.append(windowMap(window));
        // Only the card whose account matches the name being switched shows "Switching…".
        const bool isSwitching = m_model.switchingName() && switching == card.account;
        const QString usage = pageOf(text.usageURL);
        const QString billing = pageOf(text.billingURL);
        m_cards.append(QVariantMap{
            {QStringLiteral("id"), card.seat.id},
            {QStringLiteral("account"), card.account},
            {QStringLiteral("name"), text.name},
            {QStringLiteral("badgeColour"), badge.colour},
            {QStringLiteral("badgeLetter"), badge.letter},
            {QStringLiteral("badgeLabel"), badge.label},
            {QStringLiteral("live"), card.seat.live},
            {QStringLiteral("role"), card.seat.role},
            {QStringLiteral("plan"), card.seat.plan},
            {QStringLiteral("identity"), text.identity},
            {QStringLiteral("lastRead"), text.lastRead},
            {QStringLiteral("error"), text.error},
            {QStringLiteral("windows"), windows},
            {QStringLiteral("renewal"), text.renewal},
            {QStringLiteral("renewalSource"), text.renewalSource},
            {QStringLiteral("advice"), text.advice},
            {QStringLiteral("note"), text.note},
            {QStringLiteral("tint"), SubscriptionViewRules::tintName(text.tint)},
            {QStringLiteral("canSwitch"), text.canSwitch},
            {QStringLiteral("switchLabel"), isSwitching ? tr("Switching…") : tr("Switch here")},
            {QStringLiteral("switchEnabled"), !switchDisabled},
            {QStringLiteral("usageURL"), usage},
            {QStringLiteral("billingURL"), billing},
            {QStringLiteral("hasButtons"),
             text.canSwitch || !usage.isEmpty() || !billing.isEmpty()},
        });
    }
    // Cards go out through publishCards, so the selection mark is added before seatCards sees
    // them.
    publishCards();

    // The remaining lists are cleared and refilled whole. Only seatCards receives its rows through
    // setRows.
    m_attention.clear();
    for (const auto& row : content.attention)
        m_attention.append(
            QVariantMap{{QStringLiteral("title"), row.title},
                        {QStringLiteral("human"), row.human},
                        {QStringLiteral("tint"), SubscriptionViewRules::tintName(row.tint)}});
    m_days.clear();
    for (const auto& day : content.days) {
        QVariantList events;
        for (const auto& event : day.events)
            events.append(QVariantMap{{QStringLiteral("line"), event.line},
                                      {QStringLiteral("isRenewal"), event.isRenewal}});
        m_days.append(
            QVariantMap{{QStringLiteral("title"), day.title}, {QStringLiteral("events"), events}});
    }
    m_spendOrder.clear();
    for (const auto& pair : content.spendOrder)
        m_spendOrder.append(
            QVariantMap{{QStringLiteral("role"), pair.role}, {QStringLiteral("seat"), pair.seat}});
    m_useNow.clear();
    for (const auto& pair : content.useNow())
        m_useNow.append(
            QVariantMap{{QStringLiteral("label"), pair.role + QStringLiteral(" · ") + pair.seat},
                        {QStringLiteral("seatID"), pair.seatID.value_or(QString())}});
    // One signal, emitted once every list has been rebuilt, serves all properties that notify on
    // changed.
    Q_EMIT changed();
}

QString SubscriptionsDashboardPresenter::summaryTint() const {
    return SubscriptionViewRules::tintName(m_summaryTint);
}

QString SubscriptionsDashboardPresenter::emptyText() const {
    // The text shows only when there are no cards. It either says a reading is under way or asks
    // for a refresh.
    if (!m_cards.isEmpty())
        return {};
    return m_model.isFetching() ? tr("Reading subscriptions…")
                                : tr("No subscription reading yet. Choose Refresh to try again.");
}

QString SubscriptionsDashboardPresenter::refreshLabel() const {
    return m_model.isFetching() ? tr("Refreshing…") : tr("Refresh");
}

bool SubscriptionsDashboardPresenter::canRefresh() const {
    return !m_model.isFetching() && !m_model.switchingName();
}

QString SubscriptionsDashboardPresenter::notInstalled() const {
    return m_model.isInstalled() ? QString() : AISubsCLI::notInstalled();
}

QString SubscriptionsDashboardPresenter::caption() const {
    // refreshCaption wins over failureCaption. With neither, the caption is empty.
    return m_model.refreshCaption().value_or(m_model.failureCaption().value_or(QString()));
}

QStringList SubscriptionsDashboardPresenter::errors() const {
    return m_model.displayErrors();
}

bool SubscriptionsDashboardPresenter::notificationsOff() const {
    // Any status but authorized counts as off.
    return m_model.notificationAuthorization() !=
           SubscriptionsModel::NotificationStatus::authorized;
}

bool SubscriptionsDashboardPresenter::canEnableNotifications() const {
    return m_workspace.notificationSettingsCommand().has_value();
}

bool SubscriptionsDashboardPresenter::desaturated() const {
    return m_model.showingFailedRefresh();
}

QString SubscriptionsDashboardPresenter::footer() const {
    return AppVersion::label() + QStringLiteral(" · engine ai-subs");
}

// Static pass-throughs, so QML can reach the view rules through the presenter.
double SubscriptionsDashboardPresenter::cardsColumnWidth(double outerWidth) {
    return SubscriptionViewRules::cardsColumnWidth(outerWidth);
}

int SubscriptionsDashboardPresenter::cardColumns(double cardsColumnWidth) {
    return SubscriptionViewRules::cardColumns(cardsColumnWidth);
}

void SubscriptionsDashboardPresenter::refresh() {
    m_model.startRefresh(true);
}

void SubscriptionsDashboardPresenter::switchTo(const QString& account) {
    m_model.startUse(account);
}

void SubscriptionsDashboardPresenter::select(const QString& seatID) {
    // Choosing the selected seat again emits nothing and re-marks no card.
    if (m_selected == seatID)
        return;
    m_selected = seatID;
    // Nothing else the window shows depends on the selection.
    publishCards();
    Q_EMIT selectedSeatIDChanged();
}

void SubscriptionsDashboardPresenter::publishCards() {
    // Every card is re-marked, so the previously selected card loses its mark at the same time the
    // new one gains it.
    for (QVariant& card : m_cards) {
        QVariantMap marked = card.toMap();
        marked.insert(QStringLiteral("selected"),
                      m_selected && *m_selected == marked.value(QStringLiteral("id")).toString());
        card = marked;
    }
    m_seatCards->setRows(m_cards);
}

void SubscriptionsDashboardPresenter::openPage(const QString& url) {
    // The string comes from QML, so the scheme is checked again here. An invalid URL, or any
    // scheme but http or https, opens nothing.
    const QUrl page(url);
    const QString scheme = page.scheme().toLower();
    if (page.isValid() && (scheme == u"http" || scheme == u"https"))
        m_workspace.openURL(page);
}

void SubscriptionsDashboardPresenter::editRoles() {
    const QString message = SubscriptionViewRules::openRolesFile(m_home, m_workspace);
    // Only a changed message is signalled. Opening successfully twice (empty both times), or
    // failing twice for the same reason, emits nothing.
    if (message == m_rolesMessage)
        return;
    m_rolesMessage = message;
    Q_EMIT rolesMessageChanged();
}

void SubscriptionsDashboardPresenter::enableNotifications() {
    m_workspace.openNotificationSettings();
}

} // namespace penlow
