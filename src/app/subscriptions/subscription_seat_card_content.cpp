/*
 * Builds one seat card from the seat's presentation row and, when present, its snapshot seat.
 * Where the snapshot exists, its fields win: the account for the name, a non-empty e-mail for the
 * identity, and the provider label, renewal date, renewal source and error. Texts that may refer
 * to other seats pass through AISubsPresentation::human with the whole reading's seats, locale and
 * time zone.
 */
#include "app/subscriptions/subscription_seat_card_content.h"

namespace penlow {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");

} // namespace

SubscriptionSeatCardContent::SubscriptionSeatCardContent(
    const AISubsPresentation::Seat& seat, const AISubsSnapshot::Seat* source,
    const std::vector<AISubsSnapshot::Seat>& allSeats, const QLocale& locale,
    const QTimeZone& timeZone) {
    const auto human = [&](const QString& text) {
        return AISubsPresentation::human(text, allSeats, locale, timeZone);
    };
    // A snapshot seat carrying an error marks the card as failed: it then has no windows and no
    // note, and shows the error message.
    const bool failed = source && source->error;

    name = human(source ? source->account : seat.shortName);
    header = name + separator + AISubsPresentation::providerTitle(seat.provider);
    identity = human(source && source->email && !source->email->isEmpty() ? *source->email
                                                                          : seat.subtitle);
    QStringList parts;
    // Role and plan are joined with " · " and empty ones are skipped, so "Admin" with an empty
    // plan gives just "Admin".
    for (const QString& part : {seat.role, seat.plan})
        if (!part.isEmpty())
            parts.append(part);
    metadata = parts.join(separator);

    if (!failed)
        for (const auto& window : seat.windows)
            windows.push_back(Window{window.label, window.value,
                                     window.isCredits ? QString() : window.reset, window.percent,
                                     window.isCredits});

    const QString providerName = human(
        source ? source->providerLabel : AISubsPresentation::capitalized(rawValue(seat.provider)));
    const std::optional<QDateTime> renews =
        source && source->renewsAt ? AISubsSnapshot::date(*source->renewsAt) : std::nullopt;
    // The renewal date can come only from the snapshot seat. Without that seat, without renewsAt,
    // or with a date AISubsSnapshot::date cannot read, the card says the date is unavailable.
    if (renews) {
        renewal = QStringLiteral("Renews ") +
                  locale.toString(renews->toTimeZone(timeZone), QStringLiteral("ddd d MMM, HH:mm"));
        // Any renewsSource other than "inferred" or "reported" leaves renewalSource empty.
        if (source->renewsSource == u"inferred")
            renewalSource = QStringLiteral("inferred from subscription start");
        else if (source->renewsSource == u"reported")
            renewalSource = QStringLiteral("reported by ") + providerName;
    } else {
        renewal = QStringLiteral("Renewal date unavailable");
        renewalSource = QStringLiteral("not exposed by ") + providerName;
    }

    advice = seat.advice;
    error = human(failed ? source->error->message : QString());
    note = failed ? QString() : seat.note;
    lastRead = seat.lastRead;
    // A stale seat is grey whatever its status.
    tint = seat.stale ? AISubsTint::grey : penlow::tint(seat.status);
    // Only a Claude seat that is not the live one offers switching.
    canSwitch = seat.isClaude && !seat.live;
    usageURL = seat.usageURL;
    billingURL = seat.billingURL;
}

// Titles come in a fixed order, Switch here, Usage, Billing, each only when its flag or URL is
// present.
QStringList SubscriptionSeatCardContent::buttons() const {
    QStringList titles;
    if (canSwitch)
        titles.append(QStringLiteral("Switch here"));
    if (usageURL)
        titles.append(QStringLiteral("Usage"));
    if (billingURL)
        titles.append(QStringLiteral("Billing"));
    return titles;
}

} // namespace penlow
