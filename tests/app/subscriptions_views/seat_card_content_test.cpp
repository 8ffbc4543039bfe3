/*
 * Checks SubscriptionSeatCardContent, which turns one presentation row, an optional source seat
 * from the snapshot and the list of all seats into a card's texts, tint and buttons. Tests build a
 * minimal row through row, pass source and seat list through card with the English locale and
 * Berlin zone, and compare names and identity, renewal lines, metadata, the error that replaces
 * windows, and the tint and button set.
 */
#include "core/subscriptions/subs_fixtures.h"

#include "app/subscriptions/subscription_seat_card_content.h"

using namespace penlow;
using penlow::test::makeSeat;

namespace {

using test::berlin;
using test::english;

// The placeholder short and subtitle texts let each test tell whether a field came from the row or
// from the source seat; isClaude follows the provider.
AISubsPresentation::Seat row(QString id, AISubsProvider provider) {
    AISubsPresentation::Seat seat;
    seat.id = std::move(id);
    seat.provider = provider;
    seat.isClaude = provider == AISubsProvider::claude;
    seat.shortName = QStringLiteral("short");
    seat.subtitle = QStringLiteral("subtitle");
    return seat;
}

// The seat list defaults to empty; tests that need ids in texts renamed pass the seats explicitly.
SubscriptionSeatCardContent card(const AISubsPresentation::Seat& seat,
                                 const AISubsSnapshot::Seat* source,
                                 const std::vector<AISubsSnapshot::Seat>& all = {}) {
    return SubscriptionSeatCardContent(seat, source, all, english, berlin);
}

TEST(SeatCardContent, NamesComeFromTheSourceElseFromThePresentationRow) {
    struct Case {
        const char* name;
        AISubsProvider provider;
        std::optional<QString> email; // the source's; no source when "none"
        bool withSource;
        const char* expectName;
        const char* expectHeader;
        const char* expectIdentity;
        const char* expectRenewalSource;
    };
    // Without a source, name and identity come from the row and the renewal source names the
    // provider in capitalised enum form, such as Zai or Openrouter, while the header uses GLM,
    // OpenRouter or Other; with a source the account and a non-empty e-mail win, and its label
    // Claude Team is named.
    const std::vector<Case> cases{
        {"GLM without source", AISubsProvider::zai, std::nullopt, false, "short",
         "short \u00B7 GLM", "subtitle", "not exposed by Zai"},
        {"OpenRouter without source", AISubsProvider::openrouter, std::nullopt, false, "short",
         "short \u00B7 OpenRouter", "subtitle", "not exposed by Openrouter"},
        {"unknown provider", AISubsProvider::unknown, std::nullopt, false, "short",
         "short \u00B7 Other", "subtitle", "not exposed by Unknown"},
        {"source with e-mail", AISubsProvider::claude, "me@example.com", true, "work",
         "work \u00B7 Claude", "me@example.com", "not exposed by Claude Team"},
        {"source with an empty e-mail", AISubsProvider::claude, "", true, "work",
         "work \u00B7 Claude", "subtitle", "not exposed by Claude Team"},
        {"source without e-mail", AISubsProvider::claude, std::nullopt, true, "work",
         "work \u00B7 Claude", "subtitle", "not exposed by Claude Team"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = makeSeat("claude:work", AISubsProvider::claude, "work");
        source.providerLabel = QStringLiteral("Claude Team");
        source.email = c.email;
        const auto content = card(row("claude:work", c.provider), c.withSource ? &source : nullptr);
        EXPECT_EQ(content.name, QString::fromUtf8(c.expectName));
        EXPECT_EQ(content.header, QString::fromUtf8(c.expectHeader));
        EXPECT_EQ(content.identity, QString::fromUtf8(c.expectIdentity));
        // No case sets renewsAt, so each card says the date is unavailable.
        EXPECT_EQ(content.renewal, QStringLiteral("Renewal date unavailable"));
        EXPECT_EQ(content.renewalSource, QString::fromUtf8(c.expectRenewalSource));
    }
}

// Ids in the subtitle are renamed from the seat list even without a source; in the source's error
// the id is renamed and the text from the em dash on is dropped.
TEST(SeatCardContent, ToolTextsNameTheSeatsTheyMention) {
    auto codex = makeSeat("codex:main", AISubsProvider::codex, "main");
    codex.providerLabel = QStringLiteral("Codex Pro");
    auto source = makeSeat("claude:work", AISubsProvider::claude, "work");
    source.error = AISubsSnapshot::SeatError{
        QStringLiteral("auth"),
        QStringLiteral("Token expired, use codex:main \u2014 run ai-subs login")};
    auto seat = row("claude:work", AISubsProvider::claude);
    seat.subtitle = QStringLiteral("shared with codex:main");
    const auto content = card(seat, nullptr, {codex, source});
    EXPECT_EQ(content.identity, QStringLiteral("shared with Codex Pro"));
    EXPECT_EQ(card(seat, &source, {codex, source}).error,
              QStringLiteral("Token expired, use Codex Pro"));
}

TEST(SeatCardContent, MetadataLeavesOutEmptyParts) {
    // Role and plan are joined with a middle dot and empty parts are left out, so two empty parts
    // give an empty line.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases{
        {"build", "", "build"},
        {"", "Max", "Max"},
        {"build", "Max", "build \u00B7 Max"},
        {"", "", ""},
    };
    for (const auto& [role, plan, expected] : cases) {
        auto seat = row("codex:main", AISubsProvider::codex);
        seat.role = QString::fromUtf8(role);
        seat.plan = QString::fromUtf8(plan);
        EXPECT_EQ(card(seat, nullptr).metadata, QString::fromUtf8(expected)) << role << "/" << plan;
    }
}

TEST(SeatCardContent, AFailedSeatShowsItsErrorInsteadOfWindowsAndNote) {
    auto seat = row("claude:work", AISubsProvider::claude);
    seat.advice = QStringLiteral("Log in again");
    seat.note = QStringLiteral("a note");
    seat.lastRead = QStringLiteral("Last read 10:00");
    seat.windows = {
        {QStringLiteral("5h"), QStringLiteral("40%"), QStringLiteral("resets in 3h"), 40, false},
        {QStringLiteral("Credits"), QStringLiteral("$5.00 left"), QStringLiteral("resets in 1h"),
         20, true}};
    auto source = makeSeat("claude:work", AISubsProvider::claude, "work");
    source.renewsAt = QStringLiteral("2026-03-20T09:30:00Z");

    // A window flagged true, here Credits, loses its reset text on the card.
    const auto healthy = card(seat, &source);
    using W = SubscriptionSeatCardContent::Window;
    EXPECT_EQ(healthy.windows, (std::vector<W>{{"5h", "40%", "resets in 3h", 40, false},
                                               {"Credits", "$5.00 left", "", 20, true}}));
    EXPECT_EQ(healthy.note, QStringLiteral("a note"));
    EXPECT_EQ(healthy.error, QString());

    // Once the source has an error, windows and note are cleared and the error shown, while
    // advice, last read and renewal remain.
    source.error =
        AISubsSnapshot::SeatError{QStringLiteral("x"), QStringLiteral("Upstream failed")};
    const auto failed = card(seat, &source);
    EXPECT_TRUE(failed.windows.empty());
    EXPECT_EQ(failed.note, QString());
    EXPECT_EQ(failed.error, QStringLiteral("Upstream failed"));
    EXPECT_EQ(failed.advice, QStringLiteral("Log in again"));
    EXPECT_EQ(failed.lastRead, QStringLiteral("Last read 10:00"));
    // 09:30Z is 10:30 in Berlin, one hour ahead in March.
    EXPECT_EQ(failed.renewal, QStringLiteral("Renews Fri 20 Mar, 10:30"));
}

TEST(SeatCardContent, RenewalLineNamesWhoGivesTheDate) {
    struct Case {
        std::optional<QString> renewsAt;
        std::optional<QString> renewsSource;
        const char* renewal;
        const char* source;
    };
    // reported names the source's label and inferred gives a fixed text; matching is
    // case-sensitive, so Reported, like no source, gives an empty line. A date that is absent or
    // does not parse gives unavailable and not exposed by Claude Team whatever the source. The
    // July case shows an offset and fractional seconds are accepted: +02:00 is Berlin summer time,
    // so 00:15 shows unchanged.
    const std::vector<Case> cases{
        {"2026-03-20T09:30:00Z", "reported", "Renews Fri 20 Mar, 10:30", "reported by Claude Team"},
        {"2026-07-01T00:15:00.5+02:00", "inferred", "Renews Wed 1 Jul, 00:15",
         "inferred from subscription start"},
        {"2026-03-20T09:30:00Z", "Reported", "Renews Fri 20 Mar, 10:30", ""},
        {"2026-03-20T09:30:00Z", std::nullopt, "Renews Fri 20 Mar, 10:30", ""},
        {"next month", "reported", "Renewal date unavailable", "not exposed by Claude Team"},
        {std::nullopt, "reported", "Renewal date unavailable", "not exposed by Claude Team"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renewsAt.value_or(QStringLiteral("none")).toStdString());
        auto source = makeSeat("claude:work", AISubsProvider::claude, "work");
        source.providerLabel = QStringLiteral("Claude Team");
        source.renewsAt = c.renewsAt;
        source.renewsSource = c.renewsSource;
        const auto content = card(row("claude:work", AISubsProvider::claude), &source);
        EXPECT_EQ(content.renewal, QString::fromUtf8(c.renewal));
        EXPECT_EQ(content.renewalSource, QString::fromUtf8(c.source));
    }
}

TEST(SeatCardContent, TintSwitchAndButtons) {
    struct Case {
        AISubsProvider provider;
        bool live;
        bool stale;
        AISubsStatus status;
        bool usage;
        bool billing;
        AISubsTint tint;
        QStringList buttons;
    };
    // An ok seat not live is secondary, the live seat with spend is green, capped is red unless
    // stale turns it grey, and warn is orange; Switch here appears for the non-live Claude seat,
    // and Usage and Billing follow the URLs that are set.
    const std::vector<Case> cases{
        {AISubsProvider::claude,
         false,
         false,
         AISubsStatus::ok,
         true,
         true,
         AISubsTint::secondary,
         {"Switch here", "Usage", "Billing"}},
        {AISubsProvider::claude,
         true,
         false,
         AISubsStatus::spend,
         false,
         false,
         AISubsTint::green,
         {}},
        {AISubsProvider::codex,
         false,
         false,
         AISubsStatus::capped,
         true,
         false,
         AISubsTint::red,
         {"Usage"}},
        {AISubsProvider::codex,
         false,
         true,
         AISubsStatus::capped,
         false,
         true,
         AISubsTint::grey,
         {"Billing"}},
        {AISubsProvider::kimi,
         false,
         false,
         AISubsStatus::warn,
         false,
         false,
         AISubsTint::orange,
         {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        auto seat = row(QStringLiteral("seat"), c.provider);
        seat.live = c.live;
        seat.stale = c.stale;
        seat.status = c.status;
        if (c.usage)
            seat.usageURL = QUrl(QStringLiteral("https://example.com/usage"));
        if (c.billing)
            seat.billingURL = QUrl(QStringLiteral("https://example.com/billing"));
        const auto content = card(seat, nullptr);
        EXPECT_EQ(content.tint, c.tint);
        // canSwitch must agree with whether the button list holds Switch here.
        EXPECT_EQ(content.canSwitch, c.buttons.contains(QStringLiteral("Switch here")));
        EXPECT_EQ(content.buttons(), c.buttons);
        // The usage URL is passed through, empty when the row has none.
        EXPECT_EQ(content.usageURL, seat.usageURL);
    }
}

} // namespace
