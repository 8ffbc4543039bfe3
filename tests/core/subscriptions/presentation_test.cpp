/*
 * Checks how AISubsPresentation turns an AISubsSnapshot into menu content: seat order and provider
 * groups, window lines, seat texts and tints, recommendations, the summary, the flat strings list
 * and rate-limit notifications. Most tests decode presentation.json once in PresentationFixture
 * and look seats up by id. The rest build small snapshots with makeSeat and usedWindow. Every
 * presentation goes through present with a fixed instant, the english locale and UTC, so
 * countdowns such as resets in 1h and clock times such as 00:00 do not depend on the machine
 * running the test.
 */
#include "subs_fixtures.h"

#include "subscriptions/ai_subs_presentation.h"

using namespace penlow;
using penlow::test::fixture;
using penlow::test::makeSeat;
using penlow::test::usedWindow;

namespace {

using test::english;
const QTimeZone utc(QByteArrayLiteral("UTC"));
// All countdowns and read times are measured from this shared fixed instant.
const QDateTime& now = test::sundayNoon;

// Pins the clock, locale and time zone so that every expected text is fixed.
AISubsPresentation present(const AISubsSnapshot& snapshot) {
    return AISubsPresentation(snapshot, now, english, utc);
}

// Reduces seats to their ids so that ordering can be compared in one expectation.
std::vector<QString> ids(const std::vector<AISubsPresentation::Seat>& seats) {
    std::vector<QString> result;
    for (const auto& seat : seats)
        result.push_back(seat.id);
    return result;
}

class PresentationFixture : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so snapshot is decoded before presentation is
    // built from it; swapping the two lines would present an empty snapshot.
    AISubsSnapshot snapshot = AISubsSnapshot::decode(fixture("presentation.json"));
    AISubsPresentation presentation = present(snapshot);
    // Throws when no seat has that id, which fails the test instead of returning a dangling
    // reference.
    const AISubsPresentation::Seat& seat(const char* id) const {
        for (const auto& s : presentation.seats)
            if (s.id == QString::fromUtf8(id))
                return s;
        throw std::runtime_error("no such seat");
    }
};

TEST_F(PresentationFixture, SeatsAreOrderedByProviderThenLiveClaudeFirst) {
    // Seats come grouped by provider: Claude, then Codex, GLM and Kimi. Within Claude, the live
    // seat work comes before personal.
    EXPECT_EQ(ids(presentation.seats), (std::vector<QString>{"claude:work", "claude:personal",
                                                             "codex:main", "zai:team", "kimi:k"}));
    std::vector<QString> titles;
    for (const auto& group : presentation.groups())
        titles.push_back(group.title + u'/' + group.id() + u'/' +
                         QString::number(group.seats.size()));
    EXPECT_EQ(titles, (std::vector<QString>{"Claude/claude/2", "Codex/codex/1", "GLM/zai/1",
                                            "Kimi/kimi/1"}));

    // The live Codex seat b stays after a, so putting live seats first happens only for Claude.
    // Grok, listed first in the input, still sorts after Codex.
    AISubsSnapshot codexPair;
    auto first = makeSeat("codex:a", AISubsProvider::codex, "a");
    auto second = makeSeat("codex:b", AISubsProvider::codex, "b");
    second.live = true;
    auto grok = makeSeat("grok:g", AISubsProvider::grok, "g");
    codexPair.seats = {grok, first, second};
    EXPECT_EQ(ids(present(codexPair).seats),
              (std::vector<QString>{"codex:a", "codex:b", "grok:g"}));
}

TEST_F(PresentationFixture, WindowRowsClampPercentsAndCountResetsFromNow) {
    // Percents are clamped into 0 to 100 before a line is built. A window without a percent shows
    // an em dash and leaves percent empty. A credits window shows the money left.
    const auto& codex = seat("codex:main");
    ASSERT_EQ(codex.windows.size(), 4u);
    // Read an hour ago, resetting two hours after the read: one hour from now.
    EXPECT_EQ(codex.windows[0].line(), QStringLiteral("5h  100% used \u00B7 resets in 1h"));
    EXPECT_EQ(codex.windows[1].line(), QStringLiteral("7d  0% used"));
    EXPECT_EQ(codex.windows[2].line(), QStringLiteral("30d  \u2014"));
    EXPECT_FALSE(codex.windows[2].percent);
    EXPECT_EQ(codex.windows[3].line(), QStringLiteral("Credits  7.50 EUR left"));
    EXPECT_TRUE(codex.windows[3].isCredits);
    // A window line is the label, two spaces, the usage, and then the reset countdown after a
    // middle dot when a reset is known.
    EXPECT_EQ(seat("claude:work").windows[0].line(),
              QStringLiteral("5h  42% used \u00B7 resets in 3h"));
}

TEST_F(PresentationFixture, SeatRowsCarryBindingValueAndTexts) {
    const auto& codex = seat("codex:main");
    // The binding window is 5h at 100, so barValue is the percent as a fraction (100 gives 1.0)
    // and value is the percent text.
    EXPECT_FALSE(codex.isCredits);
    EXPECT_EQ(codex.binding, QStringLiteral("5h"));
    EXPECT_EQ(codex.percent, 100.0);
    EXPECT_EQ(codex.barValue(), 1.0);
    EXPECT_EQ(codex.value(), QStringLiteral("100%"));
    EXPECT_EQ(codex.creditValue, QStringLiteral("7.50 EUR"));
    EXPECT_EQ(codex.role, QString());
    // With no role set, metadata shows the plan; the stale seat below shows its role instead.
    EXPECT_EQ(codex.metadata(), QStringLiteral("Plan: Pro"));
    EXPECT_EQ(codex.subtitle, QStringLiteral("Codex \u00B7 Pro"));
    EXPECT_EQ(codex.advice, QStringLiteral("Spend Codex first"));
    EXPECT_EQ(codex.tooltip, codex.advice);
    EXPECT_EQ(codex.status, AISubsStatus::spend);
    EXPECT_FALSE(codex.live); // only Claude seats are live
    EXPECT_EQ(codex.usageURL, QUrl(QStringLiteral("https://chatgpt.example/usage")));
    EXPECT_FALSE(codex.billingURL);
    // Without a renewal date, the renewal line names the provider.
    EXPECT_EQ(codex.renewal, QStringLiteral("Renewal date not exposed by Codex"));

    const auto& work = seat("claude:work");
    EXPECT_TRUE(work.live);
    EXPECT_EQ(work.shortName, QStringLiteral("Work"));
    EXPECT_EQ(work.binding, QStringLiteral("5h")); // the first of two equal windows
    EXPECT_EQ(work.role, QString());
    EXPECT_EQ(work.dotTint(), AISubsTint::red);
    EXPECT_FALSE(work.statusSymbol());
    EXPECT_EQ(work.renewal,
              QStringLiteral("Renews Fri 20 Mar, 00:00 (inferred from subscription start)"));
    // menuGroups stacks the short name, the window lines, the renewal and the action, each as its
    // own group. Kimi's menu below shows that groups with nothing in them are left out.
    EXPECT_EQ(work.menuGroups(),
              (std::vector<QStringList>{{"Work"},
                                        {"5h  42% used \u00B7 resets in 3h", "7d  42% used"},
                                        {work.renewal},
                                        {"Hold Work"}}));

    const auto& zai = seat("zai:team");
    // A credits seat has no binding, percent or bar value. Its value is the credit text of its
    // first credits window, even when that window is unavailable and a later one has a balance.
    EXPECT_TRUE(zai.isCredits);
    EXPECT_EQ(zai.binding, QString());
    EXPECT_FALSE(zai.percent);
    EXPECT_FALSE(zai.barValue());
    EXPECT_EQ(zai.creditValue, QStringLiteral("\u2014")); // only the first credits window counts
    EXPECT_EQ(zai.value(), zai.creditValue);
    EXPECT_EQ(zai.windows[0].value, QStringLiteral("Balance unavailable"));
    EXPECT_EQ(zai.windows[1].value, QStringLiteral("$3.00 left"));
    EXPECT_EQ(zai.note, QStringLiteral("Sign in again"));
    EXPECT_EQ(zai.status, AISubsStatus::unreadable);

    const auto& kimi = seat("kimi:k");
    EXPECT_EQ(kimi.value(), QStringLiteral("\u2014"));
    EXPECT_EQ(kimi.menuGroups(), (std::vector<QStringList>{{"Kimi"}, {kimi.renewal}}));
}

TEST_F(PresentationFixture, StaleSeatIsGreyKeepsItsNoteAndTellsWhenItWasRead) {
    // Staleness turns both tints grey and adds the clock symbol, but the seat keeps its note and
    // role and gains the time of its last read, shown in UTC.
    const auto& stale = seat("claude:personal");
    EXPECT_TRUE(stale.stale);
    EXPECT_EQ(stale.dotTint(), AISubsTint::grey);
    EXPECT_EQ(stale.barTint(), AISubsTint::grey);
    EXPECT_EQ(stale.statusSymbol(), QStringLiteral("clock.arrow.circlepath"));
    EXPECT_EQ(stale.note, QStringLiteral("quiet"));
    EXPECT_EQ(stale.lastRead, QStringLiteral("Last read 10:00"));
    EXPECT_EQ(stale.role, QStringLiteral("build"));
    EXPECT_EQ(stale.metadata(), QStringLiteral("Role: build"));
    EXPECT_FALSE(stale.usageURL);
    EXPECT_FALSE(stale.billingURL);
}

TEST_F(PresentationFixture, RecommendationsSummaryAndSymbol) {
    std::vector<QString> recommended;
    // Each recommendation is written as role=seatID/shortName so that order and contents are
    // compared together.
    for (const auto& r : presentation.recommendations)
        recommended.push_back(r.role + u'=' + r.seatID + u'/' + r.shortName);
    EXPECT_EQ(recommended,
              (std::vector<QString>{"Operator=codex:main/Codex", "Build=claude:personal/personal",
                                    "Probes=claude:work/Work"}));
    EXPECT_EQ(presentation.summary, QStringLiteral("2 seats capped"));
    EXPECT_EQ(presentation.summaryTint, AISubsTint::red);
    // The filled symbol appears when seats are present; the empty dashboard below gets the plain
    // one.
    EXPECT_EQ(presentation.menuSymbol(), QStringLiteral("c.circle.fill"));
    // Details present but empty: the plain alerts give no notifications.
    EXPECT_TRUE(presentation.notifications.empty());

    // strings flattens the visible texts in order: the header and action captions first, then the
    // first seat's texts, and the last recommendation at the very end.
    const QStringList texts = presentation.strings();
    EXPECT_EQ(texts.mid(0, 8), (QStringList{"Subscriptions", "2 seats capped", "Use now", "live",
                                            "Switch new sessions here", "Open usage page",
                                            "Open billing page", "Refresh this seat"}));
    EXPECT_EQ(texts.mid(8, 4), (QStringList{"Work", "5h", "42%", "Hold Work"}));
    EXPECT_EQ(texts.mid(texts.size() - 2), (QStringList{"Probes", "Work"}));

    // The empty dashboard has no groups, the unfilled symbol and the neutral secondary tint.
    const AISubsPresentation empty = present(AISubsSnapshot::emptyDashboard());
    EXPECT_EQ(empty.menuSymbol(), QStringLiteral("c.circle"));
    EXPECT_TRUE(empty.groups().empty());
    EXPECT_EQ(empty.summaryTint, AISubsTint::secondary);
}

TEST_F(PresentationFixture, PlainAlertLinesGiveRateLimitNotifications) {
    // Removing alertsDetail makes the presentation read the plain alert lines instead.
    snapshot.alertsDetail.reset();
    snapshot.alerts.append(
        QStringLiteral("openrouter: Rate limit reached \u2014 wait \u2014 then retry"));
    const auto notifications = present(snapshot).notifications;
    using N = AISubsPresentation::Notification;
    // Each notification is a key line, a title and a body. The rate-limit words match in any
    // letter case and with a space, hyphen, underscore or nothing between them. The body keeps
    // only the text before the first em dash. Lines that no seat takes are titled Subscriptions.
    EXPECT_EQ(notifications,
              (std::vector<N>{
                  // claude:personal is stale: skipped; "kimi:k" has no rate limit.
                  {"codex: rate-limit one", "Codex", "codex: rate-limit one"},
                  {"Work: RATE_LIMIT two", "Subscriptions", "Work: RATE_LIMIT two"},
                  {"work: ratelimit three", "Claude \u00B7 work", "work: ratelimit three"},
                  {"openrouter: Rate limit reached \u2014 wait \u2014 then retry", "Subscriptions",
                   "openrouter: Rate limit reached"},
              }));
}

TEST(Presentation, AlertDetailsTakeDistinctAlertLinesAsKeys) {
    auto work = makeSeat("claude:work", AISubsProvider::claude, "work", {usedWindow("5h", 1)});
    work.providerLabel = QStringLiteral("Claude");
    work.shortName = QStringLiteral("W");
    auto stale = makeSeat("codex:old", AISubsProvider::codex, "old");
    stale.status = AISubsStatus::stale;
    AISubsSnapshot snapshot;
    snapshot.seats = {work, stale};
    // The first alert line belongs to the stale seat and never becomes a key.
    snapshot.alerts = {"codex:old: rate limit", "W: rate limit soon", "claude:work: rate limit now",
                       "work: rate limit later"};
    using Detail = AISubsSnapshot::AlertDetail;
    // The details for the stale seat and the one without rate-limit text produce nothing. The
    // other five take the unused alert lines in order as keys. Once those run out, the key is
    // built as id, colon, text, as in ghost: rate-limit ghost. In bodies, the seat id is replaced
    // by the short name, and the custom title loses its trailing dash.
    snapshot.alertsDetail = std::vector<Detail>{
        {"claude:work", std::nullopt, std::nullopt, "Rate limit now for claude:work", std::nullopt,
         AISubsStatus::capped},
        {"claude:work", QStringLiteral("Custom \u2014"), std::nullopt, "rate limit soon",
         std::nullopt, std::nullopt},
        {"work", std::nullopt, std::nullopt, "rate limit later", std::nullopt, std::nullopt},
        {"claude:work", std::nullopt, std::nullopt, "rate limit again", std::nullopt, std::nullopt},
        {"codex:old", std::nullopt, std::nullopt, "rate limit", std::nullopt, std::nullopt},
        {"ghost", std::nullopt, QStringLiteral("G"), "rate-limit ghost", std::nullopt,
         std::nullopt},
        {"claude:work", std::nullopt, std::nullopt, "all fine", std::nullopt, std::nullopt},
    };
    const AISubsPresentation presentation = present(snapshot);
    using N = AISubsPresentation::Notification;
    EXPECT_EQ(presentation.notifications,
              (std::vector<N>{
                  {"W: rate limit soon", "Claude \u00B7 work", "Rate limit now for W"},
                  {"claude:work: rate limit now", "Custom", "rate limit soon"},
                  {"work: rate limit later", "Claude \u00B7 work", "rate limit later"},
                  {"claude:work: rate limit again", "Claude \u00B7 work", "rate limit again"},
                  {"ghost: rate-limit ghost", "Subscriptions", "rate-limit ghost"},
              }));
    // Detail statuses count toward the summary tint, as the next test checks case by case.
    EXPECT_EQ(presentation.summaryTint, AISubsTint::red);
}

TEST(Presentation, SummaryTintCollectsSeatAndDetailStatuses) {
    struct Case {
        std::vector<AISubsStatus> seats;
        std::vector<std::optional<AISubsStatus>> details;
        AISubsTint expected;
    };
    using S = AISubsStatus;
    // Ok and the grey statuses (unreadable, stale) leave the tint secondary. A detail status
    // counts like a seat status. Red beats orange: warn with login gives red.
    const std::vector<Case> cases{
        {{}, {}, AISubsTint::secondary},
        {{S::ok, S::unreadable, S::stale}, {std::nullopt}, AISubsTint::secondary},
        {{S::spend}, {S::capped}, AISubsTint::red},
        {{S::ok}, {S::topUp}, AISubsTint::orange},
        {{S::warn, S::login}, {}, AISubsTint::red},
        {{S::hold}, {}, AISubsTint::red},
        {{S::topUp}, {}, AISubsTint::orange},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        AISubsSnapshot snapshot;
        for (S status : cases[i].seats) {
            // Ids come from the running seat count (0, 1, 2), so each is distinct.
            auto seat =
                makeSeat(QString::number(snapshot.seats.size()), AISubsProvider::codex, "a");
            seat.status = status;
            snapshot.seats.push_back(seat);
        }
        std::vector<AISubsSnapshot::AlertDetail> details;
        for (const auto& status : cases[i].details)
            details.push_back({"x", std::nullopt, std::nullopt, "h", std::nullopt, status});
        snapshot.alertsDetail = details;
        EXPECT_EQ(present(snapshot).summaryTint, cases[i].expected);
    }
}

} // namespace
