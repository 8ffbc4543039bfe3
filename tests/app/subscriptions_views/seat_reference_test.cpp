/*
 * Checks how a seat reference resolves to one seat. resolveSeat, given a provider name, picks that
 * provider's live seat, and with no live seat it picks the earlier one, whatever order the list
 * has. The popover presentation and the dashboard content, both built from one snapshot and clock,
 * must map each role to the same seat.
 */
#include "core/subscriptions/subs_fixtures.h"

#include "app/subscriptions/subscriptions_dashboard_content.h"
#include "subscriptions/ai_subs_presentation.h"
#include "subscriptions/ai_subs_seat_reference.h"

using namespace penlow;
using penlow::test::makeSeat;

namespace {

using test::berlin;
using test::english;

// The three cases show the live seat wins whether it comes first or second in the list, and with
// no live seat the first listed seat of the provider is chosen.
TEST(SeatReference, AProviderNamesItsLiveSeatWhateverTheProvider) {
    auto first = makeSeat("codex:first", AISubsProvider::codex, "first");
    auto second = makeSeat("codex:second", AISubsProvider::codex, "second");
    second.live = true;
    // idle is a copy of second that differs only in live, so the "codex:first" result in the
    // second case comes from the live flag and not from the label or id.
    auto idle = second;
    idle.live = false;
    struct Case {
        std::vector<AISubsSnapshot::Seat> seats;
        const char* expected;
    };
    const std::vector<Case> cases{
        {{first, second}, "codex:second"},
        {{first, idle}, "codex:first"},
        {{second, first}, "codex:second"},
    };
    for (const Case& c : cases) {
        const auto* seat = resolveSeat(QStringLiteral("codex"), c.seats);
        // ASSERT stops the loop before a null result is dereferenced, and the expected id is
        // streamed so a failure names its case.
        ASSERT_TRUE(seat) << c.expected;
        EXPECT_EQ(seat->id, QString::fromUtf8(c.expected));
    }
}

// The popover's recommendations and the dashboard's spend order read the
// same references; a seat the one recommends must be the seat the other
// selects, whatever order the reading lists its seats in.
TEST(SeatReference, ThePopoverAndTheDashboardNameOneSeatForOneReference) {
    AISubsSnapshot snapshot;
    snapshot.fetchedAt = QStringLiteral("2026-03-01T12:00:00Z");
    auto codexIdle = makeSeat("codex:idle", AISubsProvider::codex, "work");
    auto claudeLive = makeSeat("claude:work", AISubsProvider::claude, "work");
    claudeLive.live = true;
    auto codexLive = makeSeat("codex:live", AISubsProvider::codex, "busy");
    codexLive.live = true;
    snapshot.seats = {codexIdle, claudeLive, codexLive};
    // A reference can be a label or a provider. "work" matches codexIdle and claudeLive by label,
    // and the live one wins, giving claude:work. "codex" matches codexIdle and codexLive, giving
    // codex:live. "claude" matches only claudeLive.
    snapshot.next = {{"operator", "work"}, {"build", "codex"}, {"review", "claude"}};
    // The clock is set five minutes past fetchedAt, and the dereference relies on the string
    // parsing.
    const QDateTime now = *AISubsSnapshot::date(QStringLiteral("2026-03-01T12:05:00Z"));

    const AISubsPresentation popover(snapshot, now, english, berlin);
    const SubscriptionsDashboardContent dashboard(snapshot, now, english, berlin);

    std::map<QString, QString> recommended;
    for (const auto& recommendation : popover.recommendations)
        recommended[recommendation.role] = recommendation.seatID;
    std::map<QString, QString> spent;
    // seatID is optional and is dereferenced directly, so every pair useNow returns for this
    // snapshot must carry a seat.
    for (const auto& pair : dashboard.useNow())
        spent[pair.role] = *pair.seatID;
    // Roles are keyed in lower case in next but come out capitalised from both views.
    const std::map<QString, QString> expected{
        {"Operator", "claude:work"}, {"Build", "codex:live"}, {"Review", "claude:work"}};
    // Maps are compared so neither view's own ordering of its roles matters.
    EXPECT_EQ(recommended, expected);
    EXPECT_EQ(spent, expected);
}

} // namespace
