#include "app/subscriptions/subscriptions_dashboard_content.h"

#include "subscriptions/ai_subs_seat_reference.h"

#include <QRegularExpression>

#include <algorithm>

namespace penlow {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");

// Code-point order: QString's own operator< compares UTF-16 units, which
// puts U+E000...U+FFFF after the characters beyond U+FFFF.
bool codePointLess(const QString& a, const QString& b) {
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

int roleRank(const QString& role) {
    const auto& order = SubscriptionsDashboardContent::preferredRoleOrder;
    return static_cast<int>(std::find(order.begin(), order.end(), role) - order.begin());
}

} // namespace

const std::array<QString, 5> SubscriptionsDashboardContent::preferredRoleOrder{
    QStringLiteral("operator"), QStringLiteral("build"), QStringLiteral("review"),
    QStringLiteral("soundboard"), QStringLiteral("probes")};

SubscriptionsDashboardContent::SubscriptionsDashboardContent(const AISubsSnapshot& snapshot,
                                                             const QDateTime& now,
                                                             const QLocale& locale,
                                                             const QTimeZone& calendar) {
    const AISubsPresentation presentation(snapshot, now, locale, calendar);
    summary = presentation.summary;
    summaryTint = presentation.summaryTint;
    // References are looked up in the popover's order, so both name one seat.
    const std::vector<AISubsSnapshot::Seat> inDisplayOrder =
        AISubsPresentation::displayOrder(snapshot.seats);
    const auto resolve = [&](const QString& reference) {
        return resolveSeat(reference, inDisplayOrder);
    };

    // Unicode-aware \b, as the tools' texts are not ASCII.
    static thread_local const QRegularExpression reference(
        QStringLiteral(R"(\b[a-zA-Z][a-zA-Z0-9_-]*:([A-Za-z0-9_@.+-]+))"),
        QRegularExpression::UseUnicodePropertiesOption);
    const auto rewrite = [&](const QString& text) {
        return AISubsPresentation::human(text, snapshot.seats, locale, calendar)
            .replace(reference, QStringLiteral("\\1"));
    };
    const auto local = [&](const QDateTime& time, const QString& pattern) {
        return locale.toString(time.toTimeZone(calendar), pattern);
    };

    if (const auto fetchedAt = AISubsSnapshot::date(snapshot.fetchedAt)) {
        const qint64 minutes = fetchedAt->msecsTo(now) / 60000;
        if (minutes <= 0)
            updated = QStringLiteral("Updated just now");
        else if (minutes < 60)
            updated = QStringLiteral("Updated %1 min ago").arg(minutes);
        else if (minutes < 1440)
            updated = QStringLiteral("Updated %1h ago").arg(minutes / 60);
        else
            updated = QStringLiteral("Updated %1d ago").arg(minutes / 1440);
        fetched = QStringLiteral("Fetched ") + local(*fetchedAt, QStringLiteral("d MMM, HH:mm"));
    } else {
        updated = QStringLiteral("Waiting for a reading");
        fetched = QStringLiteral("No reading yet");
    }

    for (const auto& seat : presentation.seats) {
        const auto source = std::find_if(snapshot.seats.begin(), snapshot.seats.end(),
                                         [&](const auto& s) { return s.id == seat.id; });
        const AISubsSnapshot::Seat* found = source == snapshot.seats.end() ? nullptr : &*source;
        cards.push_back(
            Card{seat, SubscriptionSeatCardContent(seat, found, snapshot.seats, locale, calendar),
                 found ? found->account : QString()});
    }

    if (snapshot.alertsDetail) {
        int index = 0;
        for (const auto& alert : *snapshot.alertsDetail) {
            const AISubsSnapshot::Seat* seat = resolve(alert.seat);
            const QString title = alert.title       ? *alert.title
                                  : seat            ? seat->notificationTitle()
                                  : alert.shortName ? *alert.shortName
                                                    : QStringLiteral("Subscriptions");
            const AISubsTint colour = alert.status ? tint(*alert.status)
                                      : seat       ? tint(seat->displayStatus())
                                                   : AISubsTint::secondary;
            attention.push_back(Attention{index++, rewrite(title), rewrite(alert.human), colour});
        }
    }

    std::vector<QString> roles;
    for (const auto& [role, seatReference] : snapshot.next)
        roles.push_back(role);
    std::stable_sort(roles.begin(), roles.end(), [](const QString& a, const QString& b) {
        const int left = roleRank(a);
        const int right = roleRank(b);
        return left != right ? left < right : codePointLess(a, b);
    });
    for (const QString& role : roles) {
        const QString& seatReference = snapshot.next.at(role);
        const AISubsSnapshot::Seat* seat = resolve(seatReference);
        spendOrder.push_back(
            SpendPair{rewrite(AISubsPresentation::capitalized(role)),
                      rewrite(seat ? seat->displayShort(locale, calendar) : seatReference),
                      seat ? std::optional(seat->id) : std::nullopt});
    }

    // Calendar days: a daylight-saving change in between keeps the wall time.
    const QDateTime localNow = now.toTimeZone(calendar);
    const QDateTime horizon = localNow.addDays(7);
    std::vector<Event> events;
    for (int index = 0; index < static_cast<int>(snapshot.timeline.size()); ++index) {
        const auto& entry = snapshot.timeline[static_cast<std::size_t>(index)];
        const auto date = AISubsSnapshot::date(entry.resetsAt);
        if (!date || *date < now || *date > horizon)
            continue;
        const QString label = rewrite(entry.label);
        const bool isRenewal = label.contains(QStringLiteral("renew"), Qt::CaseInsensitive);
        const QString kind = isRenewal ? QStringLiteral("renews")
                             : label.contains(QStringLiteral("reset"), Qt::CaseInsensitive)
                                 ? label
                                 : label + QStringLiteral(" resets");
        const AISubsSnapshot::Seat* seat = resolve(entry.seat);
        const QString seatText = rewrite(seat ? seat->displayShort(locale, calendar) : entry.seat);
        events.push_back(
            Event{index, *date,
                  local(*date, QStringLiteral("HH:mm")) + separator + seatText + separator + kind,
                  isRenewal});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.date != b.date ? a.date < b.date : a.id < b.id;
    });

    const QDate today = localNow.date();
    for (const Event& event : events) {
        const QDate day = event.date.toTimeZone(calendar).date();
        const QDateTime start = day.startOfDay(calendar);
        if (days.empty() || days.back().id != start) {
            const QString title = day == today ? QStringLiteral("Today")
                                  : day == today.addDays(1)
                                      ? QStringLiteral("Tomorrow")
                                      : local(start, QStringLiteral("ddd d MMM"));
            days.push_back(Day{start, title, {}});
        }
        days.back().events.push_back(event);
    }
}

std::vector<SubscriptionsDashboardContent::SpendPair>
SubscriptionsDashboardContent::useNow() const {
    std::vector<SpendPair> result;
    std::copy_if(spendOrder.begin(), spendOrder.end(), std::back_inserter(result),
                 [](const SpendPair& pair) { return pair.seatID.has_value(); });
    return result;
}

} // namespace penlow
