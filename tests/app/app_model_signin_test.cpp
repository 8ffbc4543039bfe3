/*
 * Tests the app model's device-code sign-in against a fake auth service, whose scripted steps
 * (pending, approve, denied, expired) decide each poll's answer. The tests cover resuming or
 * finishing a call paused for sign-in, and running an open-call stop once the sign-in that a 403
 * demanded has succeeded. They also cover cancellation while waiting, while requesting and while
 * saving, and the sign-in window's organisation switch with its rollback. Sign-out during and
 * after a call and from the toolbar's organisation menu is tested too. finish() drives the fake
 * clock until signingIn() turns false, and most tests call it before checking results.
 */
#include "app_fixture.h"

#include "app/shell/toolbar_presenter.h"
#include "app/shell/view_context.h"
#include "core/server/qstring_printer.h"
#include "server/http_failure.h"

#include <gtest/gtest.h>

using namespace penlow;
using namespace penlow::test;
using Step = fake::FakeAuthService::Step;

namespace {

class SignInTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        // Set after the base SetUp, so every test's first code request already sees these code
        // times.
        auth.setCodeTimes(900, 5);
    }
    /// Runs the clock until the sign-in has ended.
    void finish() {
        // A fatal assertion here ends only this helper, not the calling test, under GoogleTest's
        // rules for subroutines.
        ASSERT_TRUE(drive([&] { return !model->signingIn(); }));
    }
    std::string meetingPath(const std::string& id, const std::string& suffix = "") const {
        return meet.root() + "/" + id + suffix;
    }
};

TEST_F(SignInTest, StoresTheSessionWritesTheMeetAddressAndRunsTheSuccessStepBeforeTheResume) {
    // A call that waits for a sign-in: the stored session is no longer valid.
    storeSession(acme, "cses_stale-token");
    AppModel& app = started();
    ASSERT_FALSE(run(app.start("Weekly", "Acme", "", true)));
    ASSERT_TRUE(app.capture());
    ASSERT_EQ(app.capture()->state(), CaptureState::needsSignIn);
    EXPECT_FALSE(app.error());

    // The first poll answers pending, so the grant can be seen while the sign-in still runs.
    auth.script({Step::pending, Step::approve});
    std::optional<CaptureState> stateAtSuccess;
    // The success callback records the call's state; finding needsSignIn there shows it runs
    // before the paused call resumes.
    app.signIn([&] { stateAtSuccess = app.capture()->state(); });
    ASSERT_TRUE(drive([&] { return app.grant().has_value(); }));
    EXPECT_TRUE(app.signingIn());
    EXPECT_FALSE(app.canChangeOrg());
    ASSERT_EQ(auth.codes().size(), 1u);
    EXPECT_EQ(app.grant()->userCode.toStdString(), auth.codes()[0].userCode);
    EXPECT_EQ(auth.codes()[0].clientName, "corvane-penlow");
    ASSERT_FALSE(workspace.opened.empty());
    // The verification URL of the grant is handed to the workspace to open.
    EXPECT_EQ(workspace.opened.back(), app.grant()->verificationURL);

    finish();
    ASSERT_TRUE(app.member());
    EXPECT_EQ(app.member()->token.toStdString(), meet.token());
    EXPECT_FALSE(app.grant());
    // On success the model also writes its meet address to the defaults.
    EXPECT_EQ(defaults->string(QStringLiteral("meetBaseURL")), app.baseURL());
    const auto stored = secretToolLookup(SessionKeychain::service(), acme);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(meet.token().c_str()));
    EXPECT_EQ(stateAtSuccess, CaptureState::needsSignIn);

    // The paused call goes on where it stopped.
    ASSERT_TRUE(drive([&] { return app.capture()->state() == CaptureState::listening; }));
    EXPECT_FALSE(app.error());
}

TEST_F(SignInTest, AStopThatWaitedForTheSignInFinishesTheCallAndOpensTheLobby) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    const QString meeting = *app.capture()->meetingID();
    // The session goes stale after the start, so the stop is the request that the server refuses.
    storeSession(acme, "cses_stale-token");
    run(app.stop(true));
    ASSERT_TRUE(app.capture());
    ASSERT_EQ(app.capture()->state(), CaptureState::needsSignIn);

    auth.script({Step::approve});
    // Once the sign-in succeeds, the stop that waited finishes without another call from the test.
    app.signIn({});
    finish();
    ASSERT_TRUE(drive([&] { return !app.capture(); }));
    EXPECT_EQ(app.savedCallID(), meeting);
    EXPECT_EQ(workspace.opened.back().toString(), meetURL(acme) + QStringLiteral("/"));
    EXPECT_EQ(meet.meeting(meeting.toStdString())->status, "processing");
}

TEST_F(SignInTest, AnOpenCallStopRefusedWith403RunsAfterTheSignIn) {
    storeSession(acme, meet.token());
    const std::string live = openCall(meet, "Live");
    AppModel& app = started();
    server.script("GET", meetingPath(live, "/recording/manifest"),
                  fake::FakeResponse::error(403, "forbidden", "Sign in again."));

    run(app.stopOpenCall(QString::fromStdString(live), false));
    // The refused stop is remembered by meeting id so it can run after the sign-in.
    EXPECT_EQ(app.pendingOpenCallStop(), QString::fromStdString(live));
    EXPECT_TRUE(app.error());
    EXPECT_EQ(meet.meeting(live)->status, "live");

    auth.script({Step::approve});
    app.signIn({});
    finish();
    // Waits on the server's status, since the retried stop runs by itself after the sign-in.
    ASSERT_TRUE(drive([&] { return meet.meeting(live)->status != "live"; }));
    ASSERT_TRUE(spinUntil([&] { return !app.stoppingOpenCall(); }));
    EXPECT_FALSE(app.pendingOpenCallStop());
    EXPECT_TRUE(app.openCalls().empty());
    EXPECT_FALSE(app.error());
    EXPECT_EQ(workspace.opened.back().toString(), meetURL(acme) + QStringLiteral("/"));
}

TEST_F(SignInTest, ARefusedOrExpiredCodeShowsTheSignInLineAndKeepsTheGrant) {
    // Denied and expired codes behave alike: no member, a grant still on show, an error with
    // details, and no keychain entry.
    for (const Step step : {Step::denied, Step::expired}) {
        SCOPED_TRACE(static_cast<int>(step));
        model.reset();
        AppModel& app = started();
        auth.script({step});
        app.signIn({});
        finish();
        EXPECT_FALSE(app.member());
        ASSERT_TRUE(app.grant());
        ASSERT_TRUE(app.error());
        EXPECT_TRUE(app.errorDetails());
        EXPECT_FALSE(secretToolLookup(SessionKeychain::service(), acme));
    }
}

TEST_F(SignInTest, ACancelWhileTheApprovedSessionIsBeingSavedNoLongerUndoesIt) {
    AppModel& app = started();
    auth.script({Step::approve});
    // The hook fires just before the keychain write, so this cancel lands after approval while the
    // session is being saved.
    hooked.beforeWrite = [&] {
        app.cancelSignIn();
    };
    app.signIn({});
    finish();
    ASSERT_TRUE(app.member());
    EXPECT_FALSE(app.error());
    EXPECT_TRUE(secretToolLookup(SessionKeychain::service(), acme));
}

TEST_F(SignInTest, ASecondSignInWhileOneRunsDoesNothing) {
    AppModel& app = started();
    // The first sign-in is left running; the second must not request another code.
    app.signIn({});
    ASSERT_TRUE(drive([&] { return app.grant().has_value(); }));
    app.present(PenlowError(QStringLiteral("Kept.")));
    app.signIn({});
    EXPECT_EQ(app.error(), QStringLiteral("Kept."));
    EXPECT_EQ(auth.codes().size(), 1u);
    // The running sign-in is cancelled and finished so the test ends with none in flight.
    app.cancelSignIn();
    finish();
}

// A cancel shows nothing, whether it meets the wait between polls or a request.
TEST_F(SignInTest, ACancelShowsNothingDuringTheWaitOrARequest) {
    AppModel& app = started();
    app.signIn({});
    // A sleeper on the fake clock shows the sign-in is waiting between polls rather than inside a
    // request.
    ASSERT_TRUE(drive([&] { return app.grant().has_value() && clock->sleeperCount() > 0; }));
    app.cancelSignIn();
    EXPECT_FALSE(app.grant());
    finish();
    EXPECT_FALSE(app.error());
    EXPECT_FALSE(app.member());

    auto gate = std::make_shared<fake::Gate>();
    // The code request is held, so the second cancel meets a request in flight.
    server.script("POST", auth.codePath(),
                  fake::FakeResponse::error(500, "held", "Held.").heldBy(gate));
    app.signIn({});
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    app.cancelSignIn();
    finish();
    // Released only after the sign-in has ended, so its late 500 is expected to show nothing.
    gate->release();
    EXPECT_FALSE(app.error());
    EXPECT_FALSE(app.grant());
}

TEST_F(SignInTest, TheWindowRefusesAnAddressThatIsNoHTTPSOrganisation) {
    AppModel& app = started();
    // Refused in turn: an empty address, a bare name, plain HTTP and HTTPS with an explicit port.
    for (const char* address : {"", "acme", "http://acme.example", "https://acme.example:8443"}) {
        SCOPED_TRACE(address);
        // Cleared first, so each case's line comes from this attempt alone.
        app.setError(std::nullopt);
        app.setLoginURL(QString::fromUtf8(address));
        app.signInFromWindow({});
        EXPECT_FALSE(app.signingIn());
        EXPECT_EQ(app.error(), AppModel::invalidLoginURLLine);
        EXPECT_EQ(app.baseURL(), meetURL(acme));
    }
}

TEST_F(SignInTest, TheWindowsSignInToTheCurrentOrganisationKeepsMemberAndCallsUntilItSucceeds) {
    storeSession(acme, meet.token());
    openCall(meet, "Live");
    AppModel& app = started();
    const auto member = app.member();
    app.setLoginURL(QStringLiteral("https://") + acme);
    // The new session carries another email, which shows the member was replaced on success.
    auth.setSession({meet.token(), "new@acme.example", 7200});
    auth.script({Step::pending, Step::approve});

    app.signInFromWindow({});
    ASSERT_TRUE(drive([&] { return app.grant().has_value(); }));
    // While the grant is pending, the old member and open calls stay as they were.
    EXPECT_EQ(app.member(), member);
    EXPECT_EQ(app.openCalls().size(), 1u);
    finish();
    ASSERT_TRUE(app.member());
    EXPECT_EQ(app.member()->email, QStringLiteral("new@acme.example"));
    EXPECT_EQ(app.baseURL(), meetURL(acme));
}

TEST_F(SignInTest, TheWindowSwitchesToAnotherOrganisationAndSelectsItOnSuccess) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    auth.setSession({betaMeet.token(), "b@beta.example", 86400});
    auth.script({Step::approve});
    app.setLoginURL(QStringLiteral("https://") + beta);
    bool succeeded = false;

    app.signInFromWindow([&] { succeeded = true; });
    // The model moves to beta at once and drops acme's member, but the organisation store stays on
    // acme until success.
    EXPECT_EQ(app.baseURL(), meetURL(beta));
    EXPECT_FALSE(app.member());
    EXPECT_EQ(app.orgStore().current().host(), acme) << "the store learns of it on success";
    finish();

    EXPECT_TRUE(succeeded);
    ASSERT_TRUE(app.member());
    EXPECT_EQ(app.member()->token.toStdString(), betaMeet.token());
    EXPECT_EQ(app.orgStore().current().host(), beta);
    EXPECT_EQ(defaults->string(QStringLiteral("currentOrgHost")), beta);
    EXPECT_EQ(defaults->string(QStringLiteral("meetBaseURL")), meetURL(beta));
    // One infrastructure refresh, with false, follows the successful switch.
    EXPECT_EQ(infraRefreshes, std::vector<bool>{false});
}

// A switch whose sign-in fails or is cancelled goes back, so the model, the
// store and the settings name one organisation.
TEST_F(SignInTest, TheWindowsSwitchGoesBackWhenTheSignInFailsOrIsCancelled) {
    storeSession(acme, meet.token());
    const std::string live = openCall(meet, "Live");
    AppModel& app = started();
    const auto member = app.member();

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "refused");
        app.setError(std::nullopt);
        // Counted before each attempt so the listing that follows the rollback is seen on its own.
        const int listings = count(server, "GET " + meet.root());
        auth.script({Step::denied});
        app.setLoginURL(QStringLiteral("https://") + beta);
        app.signInFromWindow({});
        ASSERT_EQ(app.baseURL(), meetURL(beta));
        if (cancel) {
            // In the cancel case the sign-in is stopped once the grant appears, before the denied
            // poll can be read.
            ASSERT_TRUE(drive([&] { return app.grant().has_value(); }));
            app.cancelSignIn();
        }
        finish();

        EXPECT_EQ(app.baseURL(), meetURL(acme));
        EXPECT_EQ(app.org(), acme);
        EXPECT_EQ(app.member(), member);
        EXPECT_EQ(app.orgStore().current().host(), acme);
        EXPECT_EQ(defaults->string(QStringLiteral("currentOrgHost")), acme);
        // A refused code leaves its line on show; a cancel leaves none.
        EXPECT_EQ(bool(app.error()), !cancel);
        // The return to acme reloads its open calls once.
        ASSERT_TRUE(spinUntil([&] { return count(server, "GET " + meet.root()) == listings + 1; }));
        ASSERT_TRUE(spinUntil([&] { return !app.loadingOpenCalls(); }));
        EXPECT_EQ(openCallIDs(), std::vector<QString>{QString::fromStdString(live)});
        EXPECT_EQ(bool(app.error()), !cancel) << "the failure's line stays on show";
        // The token source is acme's again.
        EXPECT_EQ(run(app.tokenProvider()()).toStdString(), meet.token());
    }
}

TEST_F(SignInTest, SignOutForgetsTheSessionButIsRefusedDuringACall) {
    storeSession(acme, meet.token());
    openCall(meet, "Live");
    AppModel& app = started();
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    // Refused while a capture exists: the member stays.
    run(app.signOut());
    EXPECT_TRUE(app.member());
    run(app.stop(false));

    run(app.signOut());
    EXPECT_FALSE(app.member());
    EXPECT_TRUE(app.openCalls().empty());
    EXPECT_FALSE(secretToolLookup(SessionKeychain::service(), acme));
    // Signing out forgets the session but keeps the organisation.
    EXPECT_EQ(app.baseURL(), meetURL(acme));
}

// Signed out because the stored session has expired, the organisation menu
// still offers "Sign out of acme": it removes that session and reloads the
// organisations.
TEST_F(SignInTest, TheMenusSignOutRemovesAnExpiredSessionAndReloadsTheOrganisations) {
    // A negative lifetime stores a session that has already expired, so the model starts without a
    // member.
    storeSession(acme, meet.token(), -60);
    AppModel& app = started();
    ASSERT_FALSE(app.member());
    ASSERT_EQ(app.knownOrgs().size(), 1u);
    // Stored behind the model's back: the reload after the sign-out lists it.
    storeSession(beta, betaMeet.token());
    // The toolbar only needs the model and the workspace here; the other parts of the context are
    // null.
    ViewContext context(&app, nullptr, nullptr, nullptr, workspace);
    ToolbarPresenter toolbar;
    toolbar.setContext(&context);
    const QVariantList entries = toolbar.orgItems();
    // The menu's last entry is the sign-out of the current organisation.
    const QVariantMap signOut = entries.back().toMap();
    ASSERT_EQ(signOut[QStringLiteral("title")].toString(), QStringLiteral("Sign out of acme"));
    ASSERT_TRUE(toolbar.orgEntriesEnabled());

    toolbar.chooseOrg(signOut[QStringLiteral("index")].toInt());
    // The reload after the sign-out finds beta's session, which was stored behind the model's
    // back, so two organisations are listed.
    ASSERT_TRUE(spinUntil([&] { return app.knownOrgs().size() == 2u; }));
    EXPECT_FALSE(secretToolLookup(SessionKeychain::service(), acme));
    EXPECT_TRUE(secretToolLookup(SessionKeychain::service(), beta));
    EXPECT_EQ(app.baseURL(), meetURL(acme));
    EXPECT_FALSE(app.error());
}

} // namespace
