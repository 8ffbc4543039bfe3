/*
 * Checks how SubscriptionsDashboardContent turns an AISubsSnapshot into dashboard text: freshness
 * captions, the spend order and its use-now subset, attention rows, cards and the coming-up days,
 * plus the resolveSeat lookup used for seat references. Each test fills a snapshot from fixture
 * seats, builds content through build at a fixed moment with the English locale and Berlin zone,
 * and compares the fields with hand-worked expectations.
 */
#include "core/subscriptions/subs_fixtures.h"

#include "app/subscriptions/subscriptions_dashboard_content.h"
#include "subscriptions/ai_subs_seat_reference.h"

using namespace penlow;
using penlow::test::makeSeat;
using penlow::test::usedWindow;
using Content = SubscriptionsDashboardContent;

namespace {

using test::berlin;
using test::english;

// Uses the snapshot's own date parser and dereferences the result unchecked, so every text passed
// here must be one that parser accepts.
QDateTime at(const char* text) {
    return *AISubsSnapshot::date(QString::fromUtf8(text));
}

// Pins locale and zone so captions are stable: a reading fetched at 12:00Z in March shows as
// 13:00, Berlin being one hour ahead of UTC in winter.
Content build(const AISubsSnapshot& snapshot, const QDateTime& now) {
    return Content(snapshot, now, english, berlin);
}

// With no seats and no reading every list is empty and both captions fall back to their waiting
// texts.
TEST(DashboardContent, AnEmptyReadingShowsOnlyTheWaitingCaptions) {
    const Content content = build(AISubsSnapshot::emptyDashboard(), at("2026-03-01T12:00:00Z"));
    EXPECT_EQ(content.updated, QStringLiteral("Waiting for a reading"));
    EXPECT_EQ(content.fetched, QStringLiteral("No reading yet"));
    EXPECT_TRUE(content.cards.empty());
    EXPECT_TRUE(content.attention.empty());
    EXPECT_TRUE(content.days.empty());
    EXPECT_TRUE(content.spendOrder.empty());
    EXPECT_TRUE(content.useNow().empty());
}

TEST(DashboardContent, FreshnessCaptionCountsWholeMinutes) {
    // Age in seconds against caption: under a minute, or negative from a reading dated ahead, says
    // just now; otherwise the age is floored to the largest whole unit, so 3599 s is 59 min, 3600
    // s is 1h, 1439 min is 23h and three days less a second is still 2d.
    const std::vector<std::pair<qint64, const char*>> cases{
        {30, "Updated just now"},
        {-600, "Updated just now"}, // a reading dated ten minutes ahead
        {60, "Updated 1 min ago"},
        {59 * 60 + 59, "Updated 59 min ago"},
        {60 * 60, "Updated 1h ago"},
        {1439 * 60, "Updated 23h ago"},
        {1440 * 60, "Updated 1d ago"},
        {3 * 1440 * 60 - 1, "Updated 2d ago"},
    };
    AISubsSnapshot snapshot;
    // The reading and each now share the .250 fraction, so ages stay whole seconds and the fetched
    // caption is the same in every case.
    snapshot.fetchedAt = QStringLiteral("2026-03-01T12:00:00.250Z");
    for (const auto& [age, expected] : cases) {
        const Content content = build(snapshot, at("2026-03-01T12:00:00.250Z").addSecs(age));
        EXPECT_EQ(content.updated, QString::fromUtf8(expected)) << age;
        EXPECT_EQ(content.fetched, QStringLiteral("Fetched 1 Mar, 13:00"));
    }
}

// The cases show the lookup order: exact id, then provider name preferring the live seat, then
// account or short name.
TEST(DashboardContent, ReferencesResolveByIdThenLiveProviderThenAccountOrShortName) {
    auto one = makeSeat("claude:one", AISubsProvider::claude, "one");
    auto two = makeSeat("claude:two", AISubsProvider::claude, "two");
    two.live = true;
    // The codex seat's account is the text claude:one, so the claude:one case shows that an exact
    // id beats an account match.
    auto codex = makeSeat("codex:main", AISubsProvider::codex, "claude:one");
    codex.shortName = QStringLiteral("Main");
    const std::vector seats{one, two, codex};
    // With no seat live, the bare provider name lands on claude:one instead of claude:two.
    auto neitherLive = seats;
    neitherLive[1].live = false;

    struct Case {
        const char* reference;
        const std::vector<AISubsSnapshot::Seat>* seats;
        const char* expected; // nullptr: no seat
    };
    const std::vector<AISubsSnapshot::Seat> none;
    // Matching is case-sensitive, so Claude finds nothing, and an empty seat list resolves
    // nothing.
    const std::vector<Case> cases{
        {"claude", &seats, "claude:two"},     {"claude", &neitherLive, "claude:one"},
        {"claude:one", &seats, "claude:one"}, {"two", &seats, "claude:two"},
        {"Main", &seats, "codex:main"},       {"codex", &seats, "codex:main"},
        {"Claude", &seats, nullptr},          {"ghost", &seats, nullptr},
        {"claude", &none, nullptr},
    };
    for (const Case& c : cases) {
        const auto* seat = resolveSeat(QString::fromUtf8(c.reference), *c.seats);
        // Comparing optional ids reports a wrong seat and a missing seat the same way, with the
        // reference in the failure message.
        EXPECT_EQ(seat ? std::optional(seat->id) : std::nullopt,
                  c.expected ? std::optional(QString::fromUtf8(c.expected)) : std::nullopt)
            << c.reference;
    }
}

// Roles are capitalised and operator, build, review lead in that order; the rest sort by code
// point, so alpha, zeta, the fullwidth z at U+FF5A and the emoji at U+1F600 follow, although
// UTF-16 unit order would put the emoji's surrogate 0xD83D before 0xFF5A.
TEST(DashboardContent, SpendOrderPutsPreferredRolesFirstThenCodePointOrder) {
    AISubsSnapshot snapshot;
    auto one = makeSeat("claude:one", AISubsProvider::claude, "one");
    one.live = true;
    snapshot.seats = {one, makeSeat("codex:main", AISubsProvider::codex, "main")};
    // References show the matched seat's short text (claude:one and one give one, codex gives
    // Codex); unresolved ids still lose their provider prefix, as glm:work-seat gives work-seat,
    // and a sentence containing claude:one is rewritten but gets no seat.
    snapshot.next = {{"zeta", "codex"},
                     {"build", "claude"},
                     {"alpha", "glm:work-seat"},
                     {"operator", "claude:one"},
                     {QStringLiteral("\U0001F600"), "ghost"},
                     {QStringLiteral("\uFF5Aed"), "one"},
                     {"review", "claude:one is busy"}};
    using P = Content::SpendPair;
    const std::vector<P> expected{
        {"Operator", "one", "claude:one"},
        {"Build", "one", "claude:one"},
        {"Review", "one is busy", std::nullopt},
        {"Alpha", "work-seat", std::nullopt},
        {"Zeta", "Codex", "codex:main"},
        {QStringLiteral("\uFF3Aed"), "one", "claude:one"},
        {QStringLiteral("\U0001F600"), "ghost", std::nullopt},
    };
    const Content content = build(snapshot, at("2026-03-01T12:00:00Z"));
    EXPECT_EQ(content.spendOrder, expected);
    // useNow keeps just the pairs with a resolved seat, in spend order: entries 0, 1, 4 and 5.
    EXPECT_EQ(content.useNow(),
              (std::vector<P>{expected[0], expected[1], expected[4], expected[5]}));
}

// Titles come from the alert's own title when present, even empty, then the resolved seat's
// provider label, then the third field, then Subscriptions; tint follows the alert's status, then
// the seat's status (hold shows red), else secondary.
TEST(DashboardContent, AttentionRowsTakeTheFirstTitleAndColourThatIsThere) {
    auto work = makeSeat("zai:work", AISubsProvider::zai, "work", {usedWindow("5h", 10)});
    work.providerLabel = QStringLiteral("GLM");
    work.status = AISubsStatus::hold;
    AISubsSnapshot snapshot;
    snapshot.seats = {work};
    using D = AISubsSnapshot::AlertDetail;
    // Seat ids in alert text are rewritten as well: zai:work becomes GLM and the unresolved
    // glm:work-seat becomes work-seat.
    snapshot.alertsDetail = std::vector<D>{
        {"zai:work", QStringLiteral("Custom"), QStringLiteral("S"), "Capped", std::nullopt,
         AISubsStatus::capped},
        {"zai", std::nullopt, QStringLiteral("S"), "Held for zai:work", std::nullopt, std::nullopt},
        {"ghost", std::nullopt, QStringLiteral("S"), "Use glm:work-seat now", std::nullopt,
         std::nullopt},
        {"ghost", std::nullopt, std::nullopt, "Nothing known", std::nullopt, AISubsStatus::spend},
        {"ghost", QString(), QStringLiteral("S"), "Empty title", std::nullopt, std::nullopt},
    };
    using A = Content::Attention;
    const Content content = build(snapshot, at("2026-03-01T12:00:00Z"));
    EXPECT_EQ(content.attention,
              (std::vector<A>{{0, "Custom", "Capped", AISubsTint::red},
                              {1, "GLM", "Held for GLM", AISubsTint::red},
                              {2, "S", "Use work-seat now", AISubsTint::secondary},
                              {3, "Subscriptions", "Nothing known", AISubsTint::green},
                              {4, "", "Empty title", AISubsTint::secondary}}));
}

TEST(DashboardContent, ComingUpHoldsTheNextSevenCalendarDaysAcrossADaylightSavingChange) {
    // Saturday evening before clocks go forward on Sunday 29 March 2026: the
    // horizon is Saturday 4 April at the same wall time (19:00Z, not 20:00Z),
    // and Monday starts 23 hours after Sunday.
    const QDateTime now = at("2026-03-28T20:00:00Z");
    auto a = makeSeat("claude:a", AISubsProvider::claude, "a");
    AISubsSnapshot snapshot;
    snapshot.seats = {a};
    // Three entries drop out, one a second before now, one whose date does not parse and one a
    // second past the horizon; entries exactly at now and at the horizon stay.
    snapshot.timeline = {
        {"claude:a", "Weekly reset", "2026-04-04T19:00:00Z"},     // the horizon itself
        {"claude:a", "Five-hour window", "2026-03-28T20:00:00Z"}, // now
        {"claude:a", "5h", "2026-03-28T19:59:59Z"},               // a second ago
        {"claude:a", "5h", "soon"},
        {"ghost:seat", "Plan renewal", "2026-03-29T21:30:00Z"}, // Sunday 23:30
        {"claude:a", "Weekly reset", "2026-03-29T22:30:00Z"},   // Monday 00:30
        {"claude", "Model window", "2026-03-29T22:30:00Z"},     // same moment
        {"claude:a", "5h", "2026-04-04T19:00:01Z"},             // past the horizon
    };
    using E = Content::Event;
    // Day ids are local midnight as UTC, 23:00Z before the change and 22:00Z after; empty days are
    // left out and same-moment events keep timeline order. Labels gain resets except Weekly reset,
    // Plan renewal becomes renews, the unresolved ghost:seat shows seat, and the last field is
    // true only for that renewal.
    const std::vector<Content::Day> expected{
        {at("2026-03-27T23:00:00Z"),
         "Today",
         {E{1, at("2026-03-28T20:00:00Z"), "21:00 \u00B7 a \u00B7 Five-hour window resets",
            false}}},
        {at("2026-03-28T23:00:00Z"),
         "Tomorrow",
         {E{4, at("2026-03-29T21:30:00Z"), "23:30 \u00B7 seat \u00B7 renews", true}}},
        {at("2026-03-29T22:00:00Z"),
         "Mon 30 Mar",
         {E{5, at("2026-03-29T22:30:00Z"), "00:30 \u00B7 a \u00B7 Weekly reset", false},
          E{6, at("2026-03-29T22:30:00Z"), "00:30 \u00B7 a \u00B7 Model window resets", false}}},
        {at("2026-04-03T22:00:00Z"),
         "Sat 4 Apr",
         {E{0, at("2026-04-04T19:00:00Z"), "21:00 \u00B7 a \u00B7 Weekly reset", false}}},
    };
    const Content content = build(snapshot, now);
    // Asserted so the loop below cannot index past the produced days.
    ASSERT_EQ(content.days.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].title.toStdString());
        EXPECT_EQ(content.days[i].title, expected[i].title);
        EXPECT_EQ(content.days[i].id, expected[i].id);
        EXPECT_EQ(content.days[i].events, expected[i].events);
    }
}

// The live claude:work card comes first although listed second; headers join account and provider
// label, and the summary's id becomes the account name.
TEST(DashboardContent, CardsFollowThePresentationOrderWithTheirAccounts) {
    auto codex = makeSeat("codex:main", AISubsProvider::codex, "main", {usedWindow("5h", 10)});
    auto work = makeSeat("claude:work", AISubsProvider::claude, "work", {usedWindow("5h", 10)});
    work.live = true;
    AISubsSnapshot snapshot;
    snapshot.seats = {codex, work};
    snapshot.summary = QStringLiteral("Use claude:work");
    const Content content = build(snapshot, at("2026-03-01T12:00:00Z"));
    ASSERT_EQ(content.cards.size(), 2u);
    EXPECT_EQ(content.cards[0].seat.id, QStringLiteral("claude:work"));
    EXPECT_EQ(content.cards[0].account, QStringLiteral("work"));
    EXPECT_EQ(content.cards[0].content.header, QStringLiteral("work \u00B7 Claude"));
    EXPECT_EQ(content.cards[1].account, QStringLiteral("main"));
    EXPECT_EQ(content.cards[1].content.header, QStringLiteral("main \u00B7 Codex"));
    EXPECT_EQ(content.summary, QStringLiteral("Use work"));
}

} // namespace
