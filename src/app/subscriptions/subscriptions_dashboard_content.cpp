/*
 * Turns one subscriptions snapshot, taken at one moment, into the plain texts and lists of the
 * dashboard. The constructor builds an AISubsPresentation for the summary and the seat cards, and
 * a Reading holding the snapshot, locale, zone and the seats in display order. Each helper then
 * reads only that Reading. Seat references in alerts, spend roles and timeline entries all resolve
 * against the same list, and every tool text passes through rewrite. Events are filtered to the
 * coming seven days and sorted before daysOf groups them, since grouping relies on that order.
 */
#include "app/subscriptions/subscriptions_dashboard_content.h"

#include "subscriptions/ai_subs_seat_reference.h"

#include <QRegularExpression>

#include <algorithm>
#include <tuple>
#include <utility>

namespace penlow {

namespace {

// The middle dot, with a space on each side, that joins the parts of an event line.
const QString separator = QStringLiteral(" \u00B7 ");

// Code-point order: QString's own operator< compares UTF-16 units, which
// puts U+E000...U+FFFF after the characters beyond U+FFFF.
bool codePointLess(const QString& a, const QString& b) {
    // toUcs4 merges surrogate pairs into single code points, so U+FF01 sorts before U+1F600 here.
    // Comparing UTF-16 units would put it after.
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

int roleRank(const QString& role) {
    const auto& order = SubscriptionsDashboardContent::preferredRoleOrder;
    // A role not in the list gets the list's size, 5, so it ranks after every preferred role:
    // "build" ranks 1, "docs" ranks 5.
    return static_cast<int>(std::find(order.begin(), order.end(), role) - order.begin());
}

using Content = SubscriptionsDashboardContent;
using Seat = AISubsSnapshot::Seat;

// What every part of the dashboard reads: the reading, the locale and zone
// it is written in, and the seats in the popover's order, where references
// are looked up so that both name one seat.
struct Reading {
    // Only references to the snapshot, locale and zone are kept, so a Reading must not outlive
    // them. The display-ordered seats are its own copy.
    Reading(const AISubsSnapshot& snapshot, const QLocale& locale, const QTimeZone& calendar)
        : snapshot(snapshot)
        , locale(locale)
        , calendar(calendar)
        , inDisplayOrder(AISubsPresentation::displayOrder(snapshot.seats)) {}

    const Seat* resolve(const QString& reference) const {
        return resolveSeat(reference, inDisplayOrder);
    }
    // A tool's text in the member's words, with "kind:id" references
    // reduced to the id.
    QString rewrite(const QString& text) const {
        // Unicode-aware \b, as the tools' texts are not ASCII.
        static thread_local const QRegularExpression reference(
            QStringLiteral(R"(\b[a-zA-Z][a-zA-Z0-9_-]*:([A-Za-z0-9_@.+-]+))"),
            QRegularExpression::UseUnicodePropertiesOption);
        // Group 1 is the text after the colon, so "seat:work" becomes "work". The part before the
        // colon must start with a letter at a word boundary, so a time such as 10:30 is left
        // alone.
        return AISubsPresentation::human(text, snapshot.seats, locale, calendar)
            .replace(reference, QStringLiteral("\\1"));
    }
    QString local(const QDateTime& time, const QString& pattern) const {
        // Converts to the dashboard's zone before formatting, so the zone the QDateTime carries
        // does not affect the text.
        return locale.toString(time.toTimeZone(calendar), pattern);
    }
    // The seat's short name, or the reference as written when it names none.
    QString seatText(const QString& reference) const {
        const Seat* seat = resolve(reference);
        // An unresolved reference is still rewritten, so an unknown "kind:id" shows only its id.
        return rewrite(seat ? seat->displayShort(locale, calendar) : reference);
    }

    const AISubsSnapshot& snapshot;
    const QLocale& locale;
    const QTimeZone& calendar;
    const std::vector<Seat> inDisplayOrder;
};

// How long ago the reading was taken, and when.
std::pair<QString, QString> freshness(const Reading& reading, const QDateTime& now) {
    const auto fetchedAt = AISubsSnapshot::date(reading.snapshot.fetchedAt);
    if (!fetchedAt)
        return {QStringLiteral("Waiting for a reading"), QStringLiteral("No reading yet")};
    // Whole minutes, truncated toward zero: 59 min 59 s reads "59 min ago", 90 min reads "1h ago",
    // 1500 min reads "1d ago". A fetch time later than now gives zero or less, which reads "just
    // now".
    const qint64 minutes = fetchedAt->msecsTo(now) / 60000;
    const QString updated = minutes <= 0   ? QStringLiteral("Updated just now")
                            : minutes < 60 ? QStringLiteral("Updated %1 min ago").arg(minutes)
                            : minutes < 1440
                                ? QStringLiteral("Updated %1h ago").arg(minutes / 60)
                                : QStringLiteral("Updated %1d ago").arg(minutes / 1440);
    return {updated,
            QStringLiteral("Fetched ") + reading.local(*fetchedAt, QStringLiteral("d MMM, HH:mm"))};
}

std::vector<Content::Card> cardsOf(const Reading& reading, const AISubsPresentation& presentation) {
    const auto& seats = reading.snapshot.seats;
    std::vector<Content::Card> cards;
    // One card per presented seat, in the presentation's order. A seat with no snapshot seat of
    // the same id still gets a card, with a null source and an empty account.
    for (const auto& seat : presentation.seats) {
        const auto source = std::find_if(seats.begin(), seats.end(),
                                         [&](const auto& s) { return s.id == seat.id; });
        const Seat* found = source == seats.end() ? nullptr : &*source;
        cards.push_back(Content::Card{
            seat, SubscriptionSeatCardContent(seat, found, seats, reading.locale, reading.calendar),
            found ? found->account : QString()});
    }
    return cards;
}

std::vector<Content::Attention> attentionOf(const Reading& reading) {
    std::vector<Content::Attention> attention;
    if (!reading.snapshot.alertsDetail)
        return attention;
    // Counts every alert, so an Attention's id is its position in alertsDetail.
    int index = 0;
    for (const auto& alert : *reading.snapshot.alertsDetail) {
        const Seat* seat = reading.resolve(alert.seat);
        // The title falls back from the alert's own title, to the seat's notification title, to
        // the alert's short name, then to "Subscriptions". The tint likewise prefers the alert's
        // status, then the seat's status, else secondary.
        const QString title = alert.title       ? *alert.title
                              : seat            ? seat->notificationTitle()
                              : alert.shortName ? *alert.shortName
                                                : QStringLiteral("Subscriptions");
        const AISubsTint colour = alert.status ? tint(*alert.status)
                                  : seat       ? tint(seat->displayStatus())
                                               : AISubsTint::secondary;
        attention.push_back(Content::Attention{index++, reading.rewrite(title),
                                               reading.rewrite(alert.human), colour});
    }
    return attention;
}

// The roles in the preferred order, the others after them by code point.
std::vector<Content::SpendPair> spendOrderOf(const Reading& reading) {
    std::vector<QString> roles;
    for (const auto& [role, seatReference] : reading.snapshot.next)
        roles.push_back(role);
    // Rank first, then code point within a rank: review, zeta, build, alpha sort as build, review,
    // alpha, zeta.
    std::stable_sort(roles.begin(), roles.end(), [](const QString& a, const QString& b) {
        const int left = roleRank(a);
        const int right = roleRank(b);
        return left != right ? left < right : codePointLess(a, b);
    });
    std::vector<Content::SpendPair> order;
    for (const QString& role : roles) {
        // at() finds every role, since each one was taken from next itself.
        const QString& seatReference = reading.snapshot.next.at(role);
        const Seat* seat = reading.resolve(seatReference);
        // seatID is none when the reference resolves to no seat, and useNow drops exactly those
        // pairs.
        order.push_back(Content::SpendPair{reading.rewrite(AISubsPresentation::capitalized(role)),
                                           reading.seatText(seatReference),
                                           seat ? std::optional(seat->id) : std::nullopt});
    }
    return order;
}

// The resets and renewals from now to the same wall time 7 calendar days
// ahead (a daylight-saving change in between keeps the wall time), in time
// order.
std::vector<Content::Event> eventsOf(const Reading& reading, const QDateTime& now) {
    // Adding days in the calendar zone keeps the wall time, so across a daylight-saving change the
    // horizon lies 167 or 169 hours ahead rather than 168.
    const QDateTime horizon = now.toTimeZone(reading.calendar).addDays(7);
    const auto& timeline = reading.snapshot.timeline;
    std::vector<Content::Event> events;
    for (int index = 0; index < static_cast<int>(timeline.size()); ++index) {
        const auto& entry = timeline[static_cast<std::size_t>(index)];
        const auto date = AISubsSnapshot::date(entry.resetsAt);
        // Both bounds are inclusive: an entry exactly at now or exactly at the horizon is kept. An
        // entry whose date cannot be read is skipped.
        if (!date || *date < now || *date > horizon)
            continue;
        const QString label = reading.rewrite(entry.label);
        // The match is case-insensitive and runs on the rewritten label. A label containing
        // "renew" becomes "renews", one already saying "reset" stays as it is, and any other gains
        // " resets", so "Weekly" becomes "Weekly resets".
        const bool isRenewal = label.contains(QStringLiteral("renew"), Qt::CaseInsensitive);
        const QString kind = isRenewal ? QStringLiteral("renews")
                             : label.contains(QStringLiteral("reset"), Qt::CaseInsensitive)
                                 ? label
                                 : label + QStringLiteral(" resets");
        // The line reads time, seat and kind, for example "09:00 · work · renews".
        events.push_back(Content::Event{index, *date,
                                        reading.local(*date, QStringLiteral("HH:mm")) + separator +
                                            reading.seatText(entry.seat) + separator + kind,
                                        isRenewal});
    }
    // Events at the same moment keep their timeline order through the id.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.date != b.date ? a.date < b.date : a.id < b.id;
    });
    return events;
}

// The events grouped by calendar day, each day titled.
std::vector<Content::Day> daysOf(const Reading& reading, const std::vector<Content::Event>& events,
                                 const QDateTime& now) {
    // Today is taken in the calendar zone, the zone the events' days come from, so an event just
    // after local midnight falls under "Tomorrow".
    const QDate today = now.toTimeZone(reading.calendar).date();
    std::vector<Content::Day> days;
    for (const Content::Event& event : events) {
        const QDate day = event.date.toTimeZone(reading.calendar).date();
        const QDateTime start = day.startOfDay(reading.calendar);
        // Events arrive sorted by time, so comparing each event with the last day alone is enough
        // to group them.
        if (days.empty() || days.back().id != start) {
            // addDays on a QDate is calendar arithmetic, so a 23- or 25-hour day still counts as
            // one day.
            const QString title = day == today ? QStringLiteral("Today")
                                  : day == today.addDays(1)
                                      ? QStringLiteral("Tomorrow")
                                      : reading.local(start, QStringLiteral("ddd d MMM"));
            days.push_back(Content::Day{start, title, {}});
        }
        days.back().events.push_back(event);
    }
    return days;
}

} // namespace

const std::array<QString, 5> SubscriptionsDashboardContent::preferredRoleOrder{
    QStringLiteral("operator"), QStringLiteral("build"), QStringLiteral("review"),
    QStringLiteral("soundboard"), QStringLiteral("probes")};

SubscriptionsDashboardContent::SubscriptionsDashboardContent(const AISubsSnapshot& snapshot,
                                                             const QDateTime& now,
                                                             const QLocale& locale,
                                                             const QTimeZone& calendar) {
    // Both are built from the same snapshot, locale and zone. cardsOf pairs the presentation's
    // seats with the Reading's snapshot seats.
    const AISubsPresentation presentation(snapshot, now, locale, calendar);
    const Reading reading(snapshot, locale, calendar);
    summary = presentation.summary;
    summaryTint = presentation.summaryTint;
    std::tie(updated, fetched) = freshness(reading, now);
    cards = cardsOf(reading, presentation);
    attention = attentionOf(reading);
    spendOrder = spendOrderOf(reading);
    days = daysOf(reading, eventsOf(reading, now), now);
}

std::vector<SubscriptionsDashboardContent::SpendPair>
SubscriptionsDashboardContent::useNow() const {
    std::vector<SpendPair> result;
    // Keeps spendOrder's order and drops the roles whose reference named no seat.
    std::copy_if(spendOrder.begin(), spendOrder.end(), std::back_inserter(result),
                 [](const SpendPair& pair) { return pair.seatID.has_value(); });
    return result;
}

} // namespace penlow
