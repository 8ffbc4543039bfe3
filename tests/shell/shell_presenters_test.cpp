/*
 * Checks the shell's presenter functions: the organisation menu entries, the toolbar's account
 * action per model state and how it is read out, the popover's inbox label, feed line, open-call
 * line and stop buttons, and the application delegate's pause between polls. Each is a static
 * function of plain values, checked against expected results, mostly through tables of cases.
 */
#include "app/shell/org_menu_item.h"
#include "app/shell/penlow_application_delegate.h"
#include "app/shell/popover_presenter.h"
#include "app/shell/toolbar_presenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace penlow {
namespace {

using Kind = OrgMenuItem::Action::Kind;

// Known organisations keep their given order and only the current one is checked; "add" and
// "sign-out" follow with fixed ids, and the sign-out title names the current organisation.
TEST(OrgMenuItem, KnownOrganisationsThenAddThenSignOut) {
    const Org acme = Org::fromHost(QStringLiteral("acme.example"));
    const Org beta = Org::fromHost(QStringLiteral("beta.example"));
    const auto items = OrgMenuItem::items({acme, beta}, beta);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], (OrgMenuItem{acme.host(), acme.name(), false,
                                     OrgMenuItem::Action::select(acme.host())}));
    EXPECT_EQ(items[1], (OrgMenuItem{beta.host(), beta.name(), true,
                                     OrgMenuItem::Action::select(beta.host())}));
    EXPECT_EQ(items[2], (OrgMenuItem{QStringLiteral("add"), QStringLiteral("Add organisation…"),
                                     false, OrgMenuItem::Action::add()}));
    EXPECT_EQ(items[3],
              (OrgMenuItem{QStringLiteral("sign-out"), QStringLiteral("Sign out of ") + beta.name(),
                           false, OrgMenuItem::Action::signOut()}));
}

// An empty list still gives the two fixed entries, and sign-out still names the current
// organisation.
TEST(OrgMenuItem, NoKnownOrganisationsStillOffersAddAndSignOut) {
    const Org acme = Org::fromHost(QStringLiteral("acme.example"));
    const auto items = OrgMenuItem::items({}, acme);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].action.kind, Kind::add);
    EXPECT_EQ(items[1].title, QStringLiteral("Sign out of ") + acme.name());
}

// An entry is checked only for the current organisation, so a current one missing from the list
// leaves every entry unchecked.
TEST(OrgMenuItem, NoEntryCheckedWhenTheCurrentOrganisationIsNotKnown) {
    const Org acme = Org::fromHost(QStringLiteral("acme.example"));
    const Org beta = Org::fromHost(QStringLiteral("beta.example"));
    for (const OrgMenuItem& item : OrgMenuItem::items({acme}, beta))
        EXPECT_FALSE(item.checked) << item.id.toStdString();
}

// Per the table, the last two flags of the expected Account hold only when signed in: the fourth
// falls while a call runs, stops or a sign-in runs, and the fifth follows canChangeOrg. An empty
// e-mail shows "Account" with "member".
TEST(ToolbarPresenter, AccountActionsPerModelState) {
    const QString email = QStringLiteral("m@x.example");
    struct Case {
        const char* what;
        std::optional<QString> email;
        bool canChangeOrg, capture, stopping, signingIn;
        ToolbarPresenter::Account expected;
    };
    const Case cases[] = {
        {"signed out",
         std::nullopt,
         true,
         false,
         false,
         false,
         {false, QStringLiteral("Sign in…"), QString(), false, false}},
        {"signed in, idle", email, true, false, false, false, {true, email, email, true, true}},
        {"no e-mail",
         QString(),
         true,
         false,
         false,
         false,
         {true, QStringLiteral("Account"), QStringLiteral("member"), true, true}},
        {"during a call", email, false, true, false, false, {true, email, email, false, false}},
        {"while an open call stops",
         email,
         false,
         false,
         true,
         false,
         {true, email, email, false, false}},
        {"while a sign-in runs",
         email,
         false,
         false,
         false,
         true,
         {true, email, email, false, false}},
        {"while a call starts",
         email,
         false,
         false,
         false,
         false,
         {true, email, email, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ToolbarPresenter::account(c.email, c.canChangeOrg, c.capture, c.stopping, c.signingIn),
            c.expected)
            << c.what;
}

// Signed out the account action is the sign-in button and is read as such;
// signed in it is the account menu, whatever the e-mail.
TEST(ToolbarPresenter, AccountReadOutAsTheSignInButtonOrTheMenu) {
    // Every call passes a signed-in, idle state, so only the e-mail varies.
    const auto nameOf = [](const std::optional<QString>& email) {
        return ToolbarPresenter::accountNameOf(
            ToolbarPresenter::account(email, true, false, false, false));
    };
    EXPECT_EQ(nameOf(std::nullopt), QStringLiteral("Sign in…"));
    EXPECT_EQ(nameOf(QStringLiteral("m@x.example")), QStringLiteral("Account"));
    EXPECT_EQ(nameOf(QString()), QStringLiteral("Account"));
}

// The count appears only when signed in and above zero; zero and negative counts give the plain
// label.
TEST(PopoverPresenter, InboxLabel) {
    const std::tuple<bool, int, const char*> cases[] = {
        {false, 3, "Inbox"},
        {true, 0, "Inbox"},
        {true, -2, "Inbox"},
        {true, 1, "Inbox · 1 unread"},
        {true, 12, "Inbox · 12 unread"},
    };
    for (const auto& [signedIn, unread, expected] : cases)
        EXPECT_EQ(PopoverPresenter::inboxLabel(signedIn, unread), QString::fromUtf8(expected));
}

// A line shows only when both flags are true; the first text wins over the second, and with both
// empty there is none.
TEST(PopoverPresenter, FeedLineUnderTheToggle) {
    const QString human = QStringLiteral("Sign in again."), delivery = QStringLiteral("Blocked.");
    EXPECT_EQ(PopoverPresenter::feedLine(true, true, human, delivery), human);
    EXPECT_EQ(PopoverPresenter::feedLine(true, true, {}, delivery), delivery);
    EXPECT_EQ(PopoverPresenter::feedLine(true, true, {}, {}), std::nullopt);
    EXPECT_EQ(PopoverPresenter::feedLine(false, true, human, delivery), std::nullopt);
    EXPECT_EQ(PopoverPresenter::feedLine(true, false, human, delivery), std::nullopt);
}

// The start is stored in UTC and shown in the given zone, so 10:05 UTC reads 11:05; the title and
// organisation pass through as given, markup included.
TEST(PopoverPresenter, OpenCallLineWithAndWithoutAStart) {
    const QTimeZone berlin("Europe/Berlin");
    OpenCall call{QStringLiteral("m1"), QStringLiteral("Q&A <b>x</b>"), QStringLiteral("Acme"),
                  QDateTime(QDate(2027, 1, 15), QTime(10, 5), Qt::UTC)};
    EXPECT_EQ(PopoverPresenter::openCallLine(call, QLocale(QLocale::English, QLocale::UnitedStates),
                                             berlin),
              QStringLiteral("Call still open: Q&A <b>x</b> with Acme · started Jan 15, 2027, "
                             "11:05 AM"));
    EXPECT_EQ(
        PopoverPresenter::openCallLine(call, QLocale(QLocale::German, QLocale::Germany), berlin),
        QStringLiteral("Call still open: Q&A <b>x</b> with Acme · started 15. Jan. 2027, "
                       "11:05"));
    // A locale whose short style has seconds still shows hours and minutes.
    EXPECT_EQ(PopoverPresenter::openCallLine(call, QLocale::c(), berlin),
              QStringLiteral("Call still open: Q&A <b>x</b> with Acme · started 15 Jan 2027, "
                             "11:05"));
    // Without a start time the line ends in "unknown time" instead of a date.
    call.startedAt.reset();
    EXPECT_TRUE(PopoverPresenter::openCallLine(call, QLocale::c(), berlin)
                    .endsWith(QStringLiteral(" · started unknown time")));
}

// While any call stops, every row's stop is disabled, yet only the row whose id matches says
// "Stopping…"; the others keep "Stop & write notes".
TEST(PopoverPresenter, WhileOneOpenCallStopsEveryStopWaitsAndOnlyItsOwnSaysStopping) {
    const std::vector<OpenCall> calls{
        {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("X"), std::nullopt},
        {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("Y"), std::nullopt}};
    const auto idle = PopoverPresenter::openCallRows(calls, std::nullopt, QLocale::c(), {});
    for (const auto& row : idle) {
        EXPECT_TRUE(row.stopEnabled);
        EXPECT_EQ(row.stopHelp, QStringLiteral("Stop & write notes"));
    }
    const auto stopping =
        PopoverPresenter::openCallRows(calls, QStringLiteral("b"), QLocale::c(), {});
    EXPECT_FALSE(stopping[0].stopEnabled);
    EXPECT_FALSE(stopping[1].stopEnabled);
    EXPECT_EQ(stopping[0].stopHelp, QStringLiteral("Stop & write notes"));
    EXPECT_EQ(stopping[1].stopHelp, QStringLiteral("Stopping…"));
}

// Per the table, the pause is the seconds until the next poll, held between 0.1 and 30: -5 and 0
// give 0.1, 12 gives 12, 3600 gives 30. No time, notifications off or NaN all give 30.
TEST(PenlowApplicationDelegate, PollPause) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        bool on;
        std::optional<double> until;
        double expected;
    };
    const Case cases[] = {
        {"next poll past", true, -5.0, 0.1},  {"next poll now", true, 0.0, 0.1},
        {"in 12 s", true, 12.0, 12.0},        {"an hour away", true, 3600.0, 30.0},
        {"none set", true, std::nullopt, 30}, {"notifications off", false, 2.0, 30},
        {"not a number", true, nan, 30},
    };
    // EXPECT_DOUBLE_EQ compares within a few units in the last place, so the results need not be
    // bit-exact.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PenlowApplicationDelegate::pollPause(c.on, c.until), c.expected) << c.what;
}

} // namespace
} // namespace penlow
