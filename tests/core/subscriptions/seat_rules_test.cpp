/*
 * Checks the rules that AISubsSnapshot and its Seat apply before any presentation. The rules
 * covered are: each status's raw text, tint, bar tint and attention flag; the order of rules that
 * picks a display status; staleness; the binding percent; display names and titles; when a reading
 * counts as usable; and the fallback snapshot built from ClaudeAccount rows. Most tests are tables
 * of cases, with seats and windows built by makeSeat and usedWindow.
 */
#include "subs_fixtures.h"

using namespace penlow;
using penlow::test::makeSeat;
using penlow::test::usedWindow;

namespace {

TEST(SeatRules, EveryStatusHasItsTintBarTintAndAttention) {
    struct Row {
        AISubsStatus status;
        const char* raw;
        AISubsTint tint;
        AISubsTint bar;
        bool attention;
    };
    // The rows follow the order of allAISubsStatuses, which the loop checks index by index, so a
    // new status needs a row in the same place.
    const std::vector<Row> table{
        {AISubsStatus::ok, "ok", AISubsTint::secondary, AISubsTint::accent, false},
        {AISubsStatus::spend, "spend", AISubsTint::green, AISubsTint::green, false},
        {AISubsStatus::warn, "warn", AISubsTint::orange, AISubsTint::orange, false},
        {AISubsStatus::hold, "hold", AISubsTint::red, AISubsTint::red, true},
        {AISubsStatus::capped, "capped", AISubsTint::red, AISubsTint::red, true},
        {AISubsStatus::topUp, "top-up", AISubsTint::orange, AISubsTint::orange, true},
        {AISubsStatus::login, "login", AISubsTint::red, AISubsTint::red, true},
        {AISubsStatus::unreadable, "unreadable", AISubsTint::grey, AISubsTint::grey, false},
        {AISubsStatus::stale, "stale", AISubsTint::grey, AISubsTint::grey, false},
        {AISubsStatus::unknown, "unknown", AISubsTint::secondary, AISubsTint::accent, false},
    };
    ASSERT_EQ(allAISubsStatuses.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allAISubsStatuses[i], row.status);
        EXPECT_EQ(rawValue(row.status), QString::fromUtf8(row.raw));
        // Parsing the raw text must return the same status, so raw values round-trip.
        EXPECT_EQ(aiSubsStatusFromRawValue(QString::fromUtf8(row.raw)), row.status);
        EXPECT_EQ(tint(row.status), row.tint);
        EXPECT_EQ(barTint(row.status), row.bar);
        EXPECT_EQ(needsAttention(row.status), row.attention);
    }
    // Parsing is exact: the spelling topUp is rejected, and only top-up parses.
    EXPECT_FALSE(aiSubsStatusFromRawValue(QStringLiteral("topUp")));
}

TEST(SeatRules, DisplayStatusTakesTheFirstRuleThatApplies) {
    using Verb = AISubsAdviceVerb;
    struct Case {
        const char* name;
        std::optional<AISubsStatus> status;
        Verb verb;
        bool error;
        bool usage;
        const char* note;
        AISubsStatus expected;
    };
    // The rules are tried in this order. First, a helper status other than unknown wins. Next come
    // the advice verbs spend, hold, topUp, switchModel and login, which take effect even over an
    // error. After that, an error with usage reads unreadable, and usage or nothing at all is ok.
    // A note with no usage is unreadable.
    const std::vector<Case> cases{
        {"helper status wins", AISubsStatus::capped, Verb::spend, true, true, "",
         AISubsStatus::capped},
        {"stale status kept", AISubsStatus::stale, Verb::ok, false, true, "", AISubsStatus::stale},
        {"unknown status falls through", AISubsStatus::unknown, Verb::ok, false, false, "",
         AISubsStatus::ok},
        {"spend advice", std::nullopt, Verb::spend, false, false, "", AISubsStatus::spend},
        {"hold advice before error", std::nullopt, Verb::hold, true, true, "", AISubsStatus::hold},
        {"top-up advice", std::nullopt, Verb::topUp, false, false, "", AISubsStatus::topUp},
        {"switch-model warns", std::nullopt, Verb::switchModel, false, false, "",
         AISubsStatus::warn},
        {"login advice", std::nullopt, Verb::login, false, false, "", AISubsStatus::login},
        {"error with usage", std::nullopt, Verb::ok, true, true, "", AISubsStatus::unreadable},
        {"usage", std::nullopt, Verb::unknown, false, true, "note", AISubsStatus::ok},
        {"only a note", AISubsStatus::unknown, Verb::ok, false, false, "n/a",
         AISubsStatus::unreadable},
        {"nothing at all", std::nullopt, Verb::ok, false, false, "", AISubsStatus::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AISubsSnapshot::Window window;
        window.kind = AISubsWindowKind::session;
        window.resetsAt = QStringLiteral("2026-03-01T15:00:00Z"); // a reset time is no usage
        if (c.usage)
            window.remaining = 0;
        auto seat = makeSeat("claude:a", AISubsProvider::claude, "a", {window});
        seat.status = c.status;
        seat.advice.verb = c.verb;
        if (c.error)
            seat.error = AISubsSnapshot::SeatError{"x", "broken"};
        seat.note = QString::fromUtf8(c.note);
        EXPECT_EQ(seat.displayStatus(), c.expected);
    }
}

// isStale is true when either the stale flag or the stale status is set. displayStatus follows
// only the status, so the flag alone leaves it ok.
TEST(SeatRules, StaleFlagOrStatusMakesASeatStale) {
    auto seat = makeSeat("claude:a", AISubsProvider::claude, "a");
    EXPECT_FALSE(seat.isStale());
    seat.stale = false;
    EXPECT_FALSE(seat.isStale());
    seat.status = AISubsStatus::stale;
    EXPECT_TRUE(seat.isStale());
    EXPECT_EQ(tint(seat.displayStatus()), AISubsTint::grey);
    seat.stale = true;
    seat.status = AISubsStatus::ok;
    EXPECT_TRUE(seat.isStale());
    EXPECT_EQ(seat.displayStatus(), AISubsStatus::ok);
}

TEST(SeatRules, BindingPercentIsClampedAndFollowsTheBindingLabel) {
    AISubsSnapshot::Window remaining;
    remaining.kind = AISubsWindowKind::weekly;
    remaining.label = QStringLiteral("7d");
    remaining.remainingPct = 25;
    AISubsSnapshot::Window unread;
    unread.label = QStringLiteral("Fable");
    // The windows are 5h at 40 used, 7d with 25 remaining (which reads as 75 used), and Fable with
    // nothing read.
    const std::vector windows{usedWindow("5h", 40), remaining, unread};
    struct Case {
        const char* name;
        std::optional<double> bindingPct;
        std::optional<QString> binding;
        std::vector<AISubsSnapshot::Window> windows;
        std::optional<double> expected;
    };
    // An explicit bindingPct is clamped into 0 to 100, and NaN gives none. Otherwise the window
    // named by binding is used. Without a binding, the largest used percent is taken: 75 from the
    // weekly window beats 40.
    const std::vector<Case> cases{
        {"above 100", 130, std::nullopt, {}, 100},
        {"below 0", -5, std::nullopt, {}, 0},
        {"not a number", std::nan(""), std::nullopt, {}, std::nullopt},
        {"named window from remaining", std::nullopt, QStringLiteral("7d"), windows, 75},
        {"named window without usage", std::nullopt, QStringLiteral("Fable"), windows,
         std::nullopt},
        {"no such window", std::nullopt, QStringLiteral("30d"), windows, std::nullopt},
        {"largest window", std::nullopt, std::nullopt, windows, 75},
        {"window over 100", std::nullopt, std::nullopt, {usedWindow("5h", 130)}, 100},
        {"no usage at all", std::nullopt, std::nullopt, {unread}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seat = makeSeat("claude:a", AISubsProvider::claude, "a", c.windows);
        seat.bindingPct = c.bindingPct;
        seat.binding = c.binding;
        EXPECT_EQ(seat.displayBindingPct(), c.expected);
    }
}

TEST(SeatRules, DisplayNamesAndTitles) {
    struct Case {
        const char* name;
        AISubsSnapshot::Seat seat;
        const char* shortName;
        const char* label;
        const char* title;
    };
    auto claude = makeSeat("claude:work", AISubsProvider::claude, "work");
    claude.providerLabel = QStringLiteral("Claude");
    auto withEmail = claude;
    withEmail.email = QStringLiteral("me@example.com");
    auto emptyEmail = claude;
    emptyEmail.email = QString();
    auto shortAndLabel = claude;
    // The short name keeps the text before the dash. The label replaces the arrow with to and
    // trims the dots and spaces at both ends.
    shortAndLabel.shortName = QStringLiteral("Work — run: claude-accounts use work");
    shortAndLabel.label = QStringLiteral(" · Claude → work · ");
    auto codex = makeSeat("codex:main", AISubsProvider::codex, "main");
    codex.providerLabel = QStringLiteral("Codex");
    // Placeholder plans (N/A in any letter case, UNKNOWN, a hyphen or an em dash) leave the label
    // as the provider; a real plan is appended after a middle dot.
    std::vector<std::pair<const char*, const char*>> plans{
        {"N/A", "Codex"}, {"n/A", "Codex"},    {"UNKNOWN", "Codex"},
        {"-", "Codex"},   {"\u2014", "Codex"}, {"Pro", "Codex \u00B7 Pro"}};
    // A Claude label adds the e-mail after a dot only when it is not empty. Codex's short name,
    // label and title use providerLabel, not the account name.
    std::vector<Case> cases{
        {"claude without e-mail", claude, "work", "work", "Claude \u00B7 work"},
        {"claude with e-mail", withEmail, "work", "work \u00B7 me@example.com",
         "Claude \u00B7 work"},
        {"claude with empty e-mail", emptyEmail, "work", "work", "Claude \u00B7 work"},
        {"short and label rewritten", shortAndLabel, "Work", "Claude to work",
         "Claude \u00B7 work"},
        {"codex without plan", codex, "Codex", "Codex", "Codex"},
    };
    for (const auto& [plan, label] : plans) {
        auto seat = codex;
        seat.plan = QString::fromUtf8(plan);
        cases.push_back({plan, seat, "Codex", label, "Codex"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.seat.displayShort(), QString::fromUtf8(c.shortName));
        EXPECT_EQ(c.seat.displayLabel(), QString::fromUtf8(c.label));
        EXPECT_EQ(c.seat.notificationTitle(), QString::fromUtf8(c.title));
    }
}

TEST(SeatRules, UsableReadingNeedsAWindowAndAHealthySeat) {
    auto windowsButError = makeSeat("a", AISubsProvider::codex, "a", {usedWindow("5h", 1)});
    windowsButError.error = AISubsSnapshot::SeatError{"x", "y"};
    const auto healthyWithoutWindows = makeSeat("b", AISubsProvider::codex, "b");

    AISubsSnapshot snapshot;
    EXPECT_FALSE(snapshot.hasUsableReading());
    EXPECT_FALSE(AISubsSnapshot::emptyDashboard().hasUsableReading());
    EXPECT_TRUE(AISubsSnapshot::emptyDashboard().fetchedAt.isEmpty());
    snapshot.seats = {windowsButError};
    EXPECT_TRUE(snapshot.hasWindows());
    EXPECT_FALSE(snapshot.hasUsableReading());
    snapshot.seats = {healthyWithoutWindows};
    EXPECT_FALSE(snapshot.hasWindows());
    EXPECT_FALSE(snapshot.hasUsableReading());
    // A reading is usable with one seat that has windows and another without an error; they need
    // not be the same seat.
    snapshot.seats = {windowsButError, healthyWithoutWindows};
    EXPECT_TRUE(snapshot.hasUsableReading());
}

} // namespace

namespace {

TEST(SeatRules, FallbackReadingFromClaudeAccountRows) {
    const QDateTime fetched =
        QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
    // fetchedAt drops the 750 ms and is written as whole seconds in UTC ISO form.
    const AISubsSnapshot none = AISubsSnapshot::fallback({}, fetched.addMSecs(750));
    EXPECT_EQ(none.fetchedAt, QStringLiteral("2026-03-01T12:00:00Z"));
    EXPECT_TRUE(none.seats.empty());
    EXPECT_TRUE(none.timeline.empty());
    EXPECT_FALSE(none.hasUsableReading());

    ClaudeAccount work;
    work.live = true;
    work.name = QStringLiteral("work");
    work.fiveHourPercent = 42;
    // The reset 250 ms past the hour is still written without fractions, as 15:00:00Z.
    work.fiveHourReset = fetched.addSecs(3 * 3600).addMSecs(250);
    work.sevenDayPercent = 7;
    work.sevenDayReset = fetched.addDays(8);
    work.refreshDays = 12;
    work.note = QStringLiteral("note");
    ClaudeAccount home;
    home.name = QStringLiteral("home");
    home.email = QStringLiteral("h@example.com");
    home.fiveHourReset = fetched;                 // not later: no entry
    home.sevenDayReset = fetched.addSecs(604800); // exactly seven days: an entry
    home.fablePercent = 3;
    ClaudeAccount lab;
    lab.name = QStringLiteral("lab");
    lab.sevenDayReset = fetched.addSecs(3600);

    // Seats keep the input order. Each gets the id claude: plus its name and the Claude label.
    // Every seat gets 5h, 7d and Fable model windows, even when a percent is missing.
    const AISubsSnapshot snapshot = AISubsSnapshot::fallback({work, home, lab}, fetched);
    ASSERT_EQ(snapshot.seats.size(), 3u);
    const auto& seat = snapshot.seats[0];
    EXPECT_EQ(seat.id, QStringLiteral("claude:work"));
    EXPECT_EQ(seat.provider, AISubsProvider::claude);
    EXPECT_EQ(seat.providerLabel, QStringLiteral("Claude"));
    EXPECT_EQ(seat.account, QStringLiteral("work"));
    EXPECT_EQ(seat.email, QString()); // present though empty
    EXPECT_TRUE(seat.email.has_value());
    EXPECT_FALSE(seat.plan);
    EXPECT_FALSE(seat.role);
    EXPECT_TRUE(seat.live);
    EXPECT_EQ(seat.advice, (AISubsSnapshot::Advice{AISubsAdviceVerb::ok, QString(), std::nullopt}));
    EXPECT_EQ(seat.note, QStringLiteral("note"));
    EXPECT_EQ(seat.notificationTitle(), QStringLiteral("Claude \u00B7 work"));
    AISubsSnapshot::Window session = usedWindow("5h", 42);
    session.resetsAt = QStringLiteral("2026-03-01T15:00:00Z");
    AISubsSnapshot::Window weekly = usedWindow("7d", 7, AISubsWindowKind::weekly);
    weekly.resetsAt = QStringLiteral("2026-03-09T12:00:00Z");
    AISubsSnapshot::Window model;
    model.kind = AISubsWindowKind::model;
    model.label = QStringLiteral("Fable");
    EXPECT_EQ(seat.windows, (std::vector{session, weekly, model}));
    EXPECT_EQ(snapshot.seats[1].windows[2].usedPct, 3);
    EXPECT_FALSE(snapshot.seats[1].live);

    using Entry = AISubsSnapshot::TimelineEntry;
    // The timeline holds resets later than fetchedAt and at most seven days after it, sorted by
    // time. Work's seven-day reset, eight days out, is left out.
    EXPECT_EQ(snapshot.timeline,
              (std::vector<Entry>{{"claude:lab", "7d", "2026-03-01T13:00:00Z"},
                                  {"claude:work", "5h", "2026-03-01T15:00:00Z"},
                                  {"claude:home", "7d", "2026-03-08T12:00:00Z"}}));
    EXPECT_TRUE(snapshot.hasUsableReading());
    // Encoding and then decoding gives an equal snapshot.
    EXPECT_EQ(AISubsSnapshot::decode(snapshot.encoded()), snapshot);
}

} // namespace
