/*
 * Checks AISubsPresentation's static text helpers on their own: money, resetText and renewalText.
 * Each is driven by a table of cases labelled with SCOPED_TRACE. Times are measured from
 * test::sundayNoon, which the cases place at 12:00 UTC, and are shown in the berlin zone one hour
 * ahead; for example, 08:30Z on Tuesday reads as Tue 09:30.
 */
#include "subs_fixtures.h"

#include "subscriptions/ai_subs_presentation.h"

#include <cmath>
#include <limits>

using namespace penlow;

namespace {

using test::berlin;
using test::english;

TEST(PresentationTexts, MoneyIsNeverLocalised) {
    struct Case {
        double amount;
        std::optional<QString> currency;
        const char* expected;
    };
    // Saves the default locale and switches it to German to show that money ignores it; the
    // default is restored at the end.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // Money always has two decimals, a point and no grouping. Only the exact text USD, or no
    // currency, gives a dollar sign; usd in lower case is kept as written, and spaces around a
    // code are trimmed. For example, 0.004 gives $0.00.
    const std::vector<Case> cases{
        {12.5, std::nullopt, "$12.50"},
        {3, QStringLiteral("USD"), "$3.00"},
        {3, QStringLiteral("EUR"), "3.00 EUR"},
        {0.004, std::nullopt, "$0.00"},
        {1234567.891, std::nullopt, "$1234567.89"},
        {3, QStringLiteral("usd"), "3.00 usd"},
        {-2, QStringLiteral(" EUR "), "-2.00 EUR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(AISubsPresentation::money(c.amount, c.currency), QString::fromUtf8(c.expected));
    }
    QLocale::setDefault(before);
}

TEST(PresentationTexts, ResetTextCountsDownThenNamesTheDay) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::optional<QString> resetsAt;
        std::optional<double> seconds;
        const char* expected;
    };
    // Countdowns round up: 20 s gives 1m, 3599 s gives 60m, and 3601 s gives 2h. From 86400 s on,
    // the day and local time are named. Seconds take precedence over resetsAt unless they are
    // infinite or too large, in which case resetsAt is used. NaN gives an empty text, while zero
    // or any past time gives resets now.
    const std::vector<Case> cases{
        {"nothing known", std::nullopt, std::nullopt, ""},
        {"unparsable time", QStringLiteral("soon"), std::nullopt, ""},
        {"past time", QStringLiteral("2026-03-01T11:00:00Z"), std::nullopt, "resets now"},
        {"exactly now", std::nullopt, 0, "resets now"},
        {"not a number", std::nullopt, std::nan(""), ""},
        {"twenty seconds", std::nullopt, 20, "resets in 1m"},
        {"an hour less a second", std::nullopt, 3599, "resets in 60m"},
        {"an hour", std::nullopt, 3600, "resets in 1h"},
        {"an hour and a second", std::nullopt, 3601, "resets in 2h"},
        {"a day less a second", std::nullopt, 86399, "resets in 24h"},
        {"a day", std::nullopt, 86400, "resets Mon 13:00"},
        {"seconds win over the time", QStringLiteral("2026-03-01T12:10:00Z"), 7200, "resets in 2h"},
        {"infinite seconds fall back", QStringLiteral("2026-03-01T12:10:00.5Z"), inf,
         "resets in 11m"},
        {"absurd seconds fall back", QStringLiteral("2026-03-03T08:30:00Z"), 1e300,
         "resets Tue 09:30"},
        {"absurd past seconds", std::nullopt, -1e300, "resets now"},
        {"time in two days", QStringLiteral("2026-03-03T08:30:00+00:00"), std::nullopt,
         "resets Tue 09:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            AISubsPresentation::resetText(c.resetsAt, c.seconds, test::sundayNoon, english, berlin),
            QString::fromUtf8(c.expected));
    }
}

TEST(PresentationTexts, RenewalTextShowsTheSource) {
    struct Case {
        std::optional<QString> renewsAt;
        std::optional<QString> source;
        const char* expected;
    };
    // 23:30 UTC is 00:30 the next day in Berlin, so the date moves to Sat 21 Mar.
    const QString date = QStringLiteral("2026-03-20T23:30:00Z");
    // Only the exact lower-case sources change the text: reported drops the weekday and time,
    // inferred adds the hint, and Reported with a capital is ignored. A date without a time, or no
    // date at all, gives the not-exposed line, with the provider's trailing dash removed.
    const std::vector<Case> cases{
        {date, QStringLiteral("reported"), "Renews 21 Mar (reported)"},
        {date, std::nullopt, "Renews Sat 21 Mar, 00:30"},
        {date, QStringLiteral("inferred"),
         "Renews Sat 21 Mar, 00:30 (inferred from subscription start)"},
        {date, QStringLiteral("Reported"), "Renews Sat 21 Mar, 00:30"},
        {QStringLiteral("2026-03-20"), QStringLiteral("reported"),
         "Renewal date not exposed by Codex"},
        {std::nullopt, std::nullopt, "Renewal date not exposed by Codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(AISubsPresentation::renewalText(c.renewsAt, c.source,
                                                  QStringLiteral("Codex \u2014"), english, berlin),
                  QString::fromUtf8(c.expected));
    }
    // The month name follows the locale passed in, not the default.
    EXPECT_EQ(AISubsPresentation::renewalText(date, QStringLiteral("reported"), "Codex",
                                              QLocale(QStringLiteral("de_DE")), berlin),
              QStringLiteral("Renews 21 M\u00E4rz (reported)"));
}

} // namespace
