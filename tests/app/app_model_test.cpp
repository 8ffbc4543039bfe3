/*
 * Tests the app model's start-up loading, its organisation switch, how it presents errors and how
 * it builds links. The start-up tests check what started() loads from the keychain and the fake
 * servers, and what make(false) leaves unloaded. The switch tests hold a refresh in flight with a
 * gate to check that the new organisation waits for it and drops its late answer. They also check
 * that every busy state refuses a switch without a word. The presentation tests check which
 * failure's lines the model shows, how long a permission error stays, and how call ids are escaped
 * into URLs.
 */
#include "app_fixture.h"

#include "core/server/qstring_printer.h"
#include "server/http_failure.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace penlow;
using namespace penlow::test;

namespace {

using StartUpTest = AppModelTest;

TEST_F(StartUpTest, LoadsTheMemberTheKnownOrganisationsAndTheOpenCallsOnce) {
    storeSession(acme, meet.token());
    storeSession(beta, betaMeet.token());
    const std::string live = openCall(meet, "Planning");
    // The environment names an onboarding helper, which the model is expected to hand on
    // unchanged.
    environment.insert(QStringLiteral("CCO_BIN"), QStringLiteral("/bin/true"));

    AppModel& app = started();

    EXPECT_EQ(app.baseURL(), meetURL(acme));
    EXPECT_EQ(app.loginURL(), app.baseURL());
    EXPECT_EQ(app.org(), acme);
    EXPECT_EQ(app.inboxURL(), QUrl(QStringLiteral("https://") + acme + QStringLiteral("/inbox")));
    ASSERT_TRUE(app.member());
    EXPECT_EQ(app.member()->token.toStdString(), meet.token());
    // Known organisations load after started() returns, so the test spins until both appear.
    ASSERT_TRUE(spinUntil([&] { return app.knownOrgs().size() >= 2; }));
    std::vector<QString> hosts;
    for (const Org& known : app.knownOrgs())
        hosts.push_back(known.host());
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), acme), hosts.end());
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), beta), hosts.end());
    EXPECT_EQ(openCallIDs(), std::vector<QString>{QString::fromStdString(live)});
    // Start-up lists acme's open calls exactly once.
    EXPECT_EQ(count(server, "GET " + meet.root()), 1);
    EXPECT_FALSE(app.error());
    // The onboarding helper named by CCO_BIN is handed to the infrastructure.
    EXPECT_EQ(helperPaths, (std::vector<std::optional<QString>>{QStringLiteral("/bin/true")}));
    EXPECT_TRUE(infraRefreshes.empty());
}

TEST_F(StartUpTest, WithoutServicesNothingIsLoadedAndAMissingHelperIsNone) {
    storeSession(acme, meet.token());
    // Built without services: nothing is fetched, even though a session is stored.
    AppModel& app = make(false);
    // The predicate is never true; this just runs the event loop for 100 ms so that any stray
    // loading would have time to happen.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));

    EXPECT_FALSE(app.member());
    EXPECT_TRUE(app.knownOrgs().empty());
    EXPECT_EQ(server.requestCount(), 0u);
    // CCO_BIN is unset here, so the helper handed on is nullopt.
    EXPECT_EQ(helperPaths, (std::vector<std::optional<QString>>{std::nullopt}));
}

TEST_F(StartUpTest, ALockedKeyringShowsItsLineAndTheModelGoesOnWithoutAMember) {
    storeSession(acme, meet.token());
    // The keyring reports itself locked, so the stored session cannot be read.
    hooked.locked = true;
    AppModel& app = started();
    ASSERT_TRUE(spinUntil([&] { return app.knownOrgs().size() == 1; }));
    EXPECT_FALSE(app.member());
    EXPECT_EQ(app.error(), QStringLiteral("Your saved sign-in could not be opened — unlock your "
                                          "login keyring, allow Corvane Penlow access, and sign "
                                          "in again."));
    // With no session readable, the known list holds only the current organisation.
    EXPECT_EQ(app.knownOrgs()[0].host(), acme) << "the current organisation stands in";
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(StartUpTest, ASignedOutMemberHasNoOpenCallsAndNoError) {
    openCall(meet, "Planning");
    AppModel& app = started();
    EXPECT_FALSE(app.member());
    EXPECT_TRUE(app.openCalls().empty());
    // With no member, no listing is requested at all.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(app.error());
}

// --- Organisation switch ------------------------------------------------------

using OrgSwitchTest = AppModelTest;

TEST_F(OrgSwitchTest, WaitsForTheRunningRefreshDropsItsLateResultAndClearsWhatBelongsToTheOld) {
    storeSession(acme, meet.token());
    storeSession(beta, betaMeet.token());
    openCall(meet, "Acme call");
    const std::string stopped = openCall(meet, "Stopped here");
    const std::string betaCall = openCall(betaMeet, "Beta call");
    AppModel& app = started();
    ASSERT_EQ(app.openCalls().size(), 2u);
    // Stopping one call sets savedCallID, which the switch must then clear.
    run(app.stopOpenCall(QString::fromStdString(stopped), false));
    ASSERT_EQ(app.savedCallID(), QString::fromStdString(stopped));

    // An acme refresh held at the server, an error on show, then the switch.
    auto gate = std::make_shared<fake::Gate>();
    server.script(
        "GET", meet.root(),
        fake::FakeResponse::json(200, {{"meetings", nlohmann::json::array()}}).heldBy(gate));
    app.refreshOpenCalls();
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    app.present(PenlowError(QStringLiteral("Something went wrong.")));

    // The switch completes while acme's refresh is still held.
    run(app.selectOrg(beta));

    EXPECT_EQ(app.baseURL(), meetURL(beta));
    EXPECT_EQ(app.loginURL(), meetURL(beta));
    EXPECT_EQ(app.orgStore().current().host(), beta);
    EXPECT_EQ(defaults->string(QStringLiteral("currentOrgHost")), beta);
    ASSERT_TRUE(app.member());
    EXPECT_EQ(app.member()->token.toStdString(), betaMeet.token());
    EXPECT_TRUE(app.openCalls().empty());
    EXPECT_FALSE(app.error());
    EXPECT_FALSE(app.errorDetails());
    EXPECT_FALSE(app.savedCallID());
    // The new organisation's refresh waits for the old one.
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(count(betaServer, "GET " + betaMeet.root()), 0);

    gate->release();
    ASSERT_TRUE(drive([&] { return count(betaServer, "GET " + betaMeet.root()) == 1; }));
    ASSERT_TRUE(spinUntil([&] { return !app.loadingOpenCalls(); }));
    EXPECT_EQ(openCallIDs(), std::vector<QString>{QString::fromStdString(betaCall)});
    // One infrastructure refresh, with false, follows the switch.
    EXPECT_EQ(infraRefreshes, std::vector<bool>{false});
}

TEST_F(OrgSwitchTest, AnOrganisationWithoutASessionLeavesNoMemberAndABadHostChangesNothing) {
    storeSession(acme, meet.token());
    AppModel& app = started();

    // An unparsable host is refused with an error and leaves the organisation and member as they
    // were.
    run(app.selectOrg(QStringLiteral("not a host")));
    EXPECT_EQ(app.baseURL(), meetURL(acme));
    EXPECT_TRUE(app.error());
    EXPECT_TRUE(app.member());

    run(app.selectOrg(beta));
    EXPECT_EQ(app.baseURL(), meetURL(beta));
    EXPECT_FALSE(app.member());
    EXPECT_FALSE(app.error());
    settle();
    EXPECT_TRUE(app.openCalls().empty());
    // Beta has no session, so no request reaches its server.
    EXPECT_EQ(betaServer.requestCount(), 0u);
}

// Every state in which the organisation may not change refuses the menu's
// switch and the sign-in window's, without a word.
TEST_F(OrgSwitchTest, RefusedWhileACallExistsStartsAnOpenCallStopsOrASignInRuns) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    const std::string live = openCall(meet, "Open");

    struct Case {
        const char* name;
        // enter puts the model into one busy state and returns the gate holding it, or null; busy
        // reports whether that state still holds.
        std::function<std::shared_ptr<fake::Gate>()> enter;
        std::function<bool()> busy;
    };
    const auto hold = [&](const std::string& method, const std::string& path) {
        auto gate = std::make_shared<fake::Gate>();
        // Each hold queues a 500 answer held by a gate, so the request stays in flight until
        // released.
        server.script(method, path, fake::FakeResponse::error(500, "held", "Held.").heldBy(gate));
        return gate;
    };
    const std::vector<Case> cases{
        {"a call is recorded",
         [&] {
             EXPECT_TRUE(run(app.start("Weekly", "Acme", "", true)));
             // A recording call needs no held request, so no gate is returned.
             return std::shared_ptr<fake::Gate>();
         },
         [&] {
             return bool(app.capture());
         }},
        {"a call is starting",
         [&] {
             auto gate = hold("POST", meet.root());
             app.start("Weekly", "Acme", "", true);
             return gate;
         },
         [&] {
             return app.startingCapture();
         }},
        {"an open call is being stopped",
         [&] {
             auto gate = hold("GET", meet.root() + "/" + live + "/recording/manifest");
             app.stopOpenCall(QString::fromStdString(live), false);
             return gate;
         },
         [&] {
             return bool(app.stoppingOpenCall());
         }},
        {"a sign-in runs",
         [&] {
             auto gate = hold("POST", auth.codePath());
             app.signIn({});
             return gate;
         },
         [&] {
             return app.signingIn();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = c.enter();
        ASSERT_TRUE(c.busy());
        EXPECT_FALSE(app.canChangeOrg());
        const auto errorBefore = app.error();

        // Both routes are tried: the menu's selectOrg and the sign-in window.
        run(app.selectOrg(beta));
        app.setLoginURL(QStringLiteral("https://") + beta);
        app.signInFromWindow({});

        EXPECT_EQ(app.baseURL(), meetURL(acme));
        EXPECT_EQ(app.orgStore().current().host(), acme);
        // The refusal is silent: the error line is unchanged.
        EXPECT_EQ(app.error(), errorBefore);
        EXPECT_TRUE(app.member());

        // Cleanup releases any held request, then dismisses, cancels and drives until a switch is
        // allowed again, so the next case starts idle.
        if (gate)
            gate->release();
        if (app.capture()) {
            app.dismissCapture();
        }
        if (app.signingIn())
            app.cancelSignIn();
        ASSERT_TRUE(drive([&] { return app.canChangeOrg(); }));
        // Any capture still present after the drive is dismissed so the next case starts without
        // one.
        if (app.capture())
            app.dismissCapture();
        app.setError(std::nullopt);
    }
    // No case ever reached beta's server.
    EXPECT_EQ(betaServer.requestCount(), 0u);
}

// --- Errors and links ---------------------------------------------------------

using PresentTest = AppModelTest;

TEST_F(PresentTest, OnlyTheModelsOwnTransportFailureIsShownThroughItsFailureLog) {
    AppModel& app = make(false);
    // A port nothing listens on: every request there fails below HTTP.
    QTcpServer closed;
    // Listening picks a free local port; closing it at once leaves a port nothing answers, so each
    // request fails below HTTP.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl dead(QStringLiteral("http://127.0.0.1:%1/meet/x").arg(closed.serverPort()));
    closed.close();
    // Returns the exception a checked request through the given client throws, or null if it
    // succeeds.
    const auto failureOf = [&](const HTTPClient& client) -> std::exception_ptr {
        try {
            HTTPRequest request;
            request.url = dead;
            run(client.checked(request));
        } catch (...) {
            return std::current_exception();
        }
        return {};
    };

    const std::exception_ptr own = failureOf(app.http());
    ASSERT_TRUE(own);
    // The model's own client records the failure it just threw.
    const auto recorded = app.http().latestFailure();
    ASSERT_TRUE(recorded);
    app.present(own);
    // The model's own failure is shown through the recorded failure's lines.
    EXPECT_EQ(app.error(), recorded->humanLine());
    EXPECT_EQ(app.errorDetails(), recorded->detailLine());

    // Another client's failure (the uploads', a download's) is shown as
    // itself, never as the model's older failure.
    const HTTPClient uploads(http, true);
    const std::exception_ptr foreign = failureOf(uploads);
    ASSERT_TRUE(foreign);
    app.present(foreign);
    EXPECT_EQ(app.errorDetails(), ErrorPresentation::of(foreign).detailLine());
    EXPECT_NE(app.errorDetails(), recorded->detailLine());
}

TEST_F(PresentTest, AnAudioErrorIsKeptAsThePermissionErrorUntilTheErrorLineChanges) {
    AppModel& app = make(false);
    // A microphone refusal fills the permission error as well as the error lines.
    app.present(AudioCaptureError::microphonePermissionDenied());
    ASSERT_TRUE(app.permissionError());
    EXPECT_EQ(app.permissionError()->kind(), AudioCaptureError::Kind::microphonePermissionDenied);
    EXPECT_TRUE(app.error());
    EXPECT_TRUE(app.errorDetails());

    app.present(HTTPFailure(500, QStringLiteral("{}"), QStringLiteral("/x")));
    // Presenting any other failure clears the permission error.
    EXPECT_FALSE(app.permissionError());

    app.present(AudioCaptureError::microphonePermissionDenied());
    // Clearing the error line clears its details and the permission error with it.
    app.setError(std::nullopt);
    EXPECT_FALSE(app.error());
    EXPECT_FALSE(app.errorDetails());
    EXPECT_FALSE(app.permissionError());
}

TEST_F(PresentTest, LinksOpenTheLobbyAndCallPagesWithTheIdAsOneEscapedSegment) {
    AppModel& app = make(false);
    app.openLobby();
    app.openCall(QStringLiteral("m-1"));
    app.openCall(QStringLiteral("../a/b?c#d"));
    // Only three URLs are opened, because openNotes without a call opens nothing.
    app.openNotes(); // no call: nothing

    const QString base = meetURL(acme);
    ASSERT_EQ(workspace.opened.size(), 3u);
    EXPECT_EQ(workspace.opened[0].toString(), base + QStringLiteral("/"));
    EXPECT_EQ(workspace.opened[1].toString(), base + QStringLiteral("/m-1"));
    // The slash, question mark and hash are percent-encoded, so "../a/b?c#d" stays a single path
    // segment: "..%2Fa%2Fb%3Fc%23d".
    EXPECT_EQ(workspace.opened[2].toString(QUrl::FullyEncoded),
              base + QStringLiteral("/..%2Fa%2Fb%3Fc%23d"));
}

} // namespace
