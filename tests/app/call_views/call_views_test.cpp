// The presenters of the call windows on a real application model: the fake
// meet and auth services behind mapped organisation hosts, the private
// keyring, a played audio source and a manual clock.
#include "../app_fixture.h"

#include "app/calls/call_window_presenter.h"
#include "app/calls/capture_status_presenter.h"
#include "app/calls/model_error_presenter.h"
#include "app/calls/sign_in_presenter.h"
#include "app/shell/view_context.h"
#include "core/server/qstring_printer.h"
#include "support/sound_settings_stand_in.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;
using namespace penlow::test;
using Step = fake::FakeAuthService::Step;

namespace {

// Adds two recorders to the application model fixture: the window ids the presenters ask to open,
// and how often a popover presenter dismisses itself.
class CallViewsTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        auth.setCodeTimes(900, 5);
    }
    // Each requested window id is appended in order, so a test can check both which windows were
    // asked for and how many times.
    CaptureStatusPresenter::OpenWindow recordWindows() {
        return [this](const QString& id) {
            windows.push_back(id);
        };
    }
    // Only presenters placed in the popover get this callback; window presenters get an empty one,
    // so dismissals counts popover actions alone.
    std::function<void()> countDismissals() {
        return [this] {
            ++dismissals;
        };
    }
    // The lobby is the organisation's meet URL with a trailing slash. lobbyOpened compares whole
    // strings, so the same URL without the slash does not count.
    QString lobby() const { return meetURL(acme) + QStringLiteral("/"); }
    bool lobbyOpened() const {
        return std::any_of(workspace.opened.begin(), workspace.opened.end(),
                           [&](const QUrl& url) { return url.toString() == lobby(); });
    }
    // For example, id "m1" with suffix "/end" gives the meet root followed by "/m1/end", the path
    // the scripted end responses are keyed on.
    std::string meetingPath(const std::string& id, const std::string& suffix = "") const {
        return meet.root() + "/" + id + suffix;
    }

    static constexpr auto popoverContent = CaptureStatusPresenter::Place::popoverContent;
    static constexpr auto takeNotesWindow = CaptureStatusPresenter::Place::takeNotesWindow;

    // Both recorders accumulate across a whole test; a test that checks a later request on its own
    // clears windows first.
    std::vector<QString> windows;
    int dismissals = 0;
};

// --- The live panel ------------------------------------------------------

TEST_F(CallViewsTest, PanelFollowsTheModelsCallFromListeningToSaved) {
    // The session is stored before started() so the model comes up already signed in to acme.
    storeSession(acme, meet.token());
    AppModel& app = started();
    CaptureStatusPresenter panel(app, popoverContent, countDismissals(), recordWindows());
    EXPECT_FALSE(panel.present());

    // run waits for the start to finish; once it has, the panel shows the live layout.
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    ASSERT_TRUE(panel.present());
    EXPECT_EQ(panel.layout(), QStringLiteral("live"));
    EXPECT_TRUE(panel.headline().startsWith(QStringLiteral("Listening · ")));
    EXPECT_TRUE(panel.stopEnabled());
    EXPECT_TRUE(panel.notesShown());

    // In the popover the stop leaves the browser alone; the panel goes with
    // the call.
    panel.stop();
    // The stop button turns off on the press itself, before the call has actually ended.
    EXPECT_FALSE(panel.stopEnabled()) << "disabled from the press";
    // In the popover placement, ending the call opens no lobby and calls no dismissal, while the
    // saved call id is set.
    ASSERT_TRUE(drive([&] { return !app.capture(); }));
    EXPECT_FALSE(panel.present());
    EXPECT_TRUE(app.savedCallID());
    EXPECT_FALSE(lobbyOpened());
    EXPECT_EQ(dismissals, 0);
}

TEST_F(CallViewsTest, StopOutsideThePopoverOpensTheLobbyOnceAfterTheNotesExist) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    CaptureStatusPresenter panel(app, takeNotesWindow, {}, recordWindows());
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    const std::string id = app.capture()->meetingID()->toStdString();
    // The gate holds the scripted end response, so the test can look at the panel while exactly
    // one POST is waiting on it.
    auto gate = std::make_shared<fake::Gate>();
    server.script("POST", meetingPath(id, "/end"),
                  fake::FakeResponse::json(200, {{"meeting", {{"id", id}}}}).heldBy(gate));

    panel.stop();
    ASSERT_TRUE(drive([&] { return gate->waiting() == 1; }));
    // A second press while the stop runs reaches nothing.
    panel.stop();
    EXPECT_FALSE(panel.stopEnabled());
    EXPECT_TRUE(workspace.opened.empty());

    gate->release();
    ASSERT_TRUE(drive([&] { return !app.capture(); }));
    // After the release, the lobby is opened exactly once, only after the call is gone.
    EXPECT_EQ(std::count_if(workspace.opened.begin(), workspace.opened.end(),
                            [&](const QUrl& url) { return url.toString() == lobby(); }),
              1);
    EXPECT_EQ(count(server, "POST " + meetingPath(id, "/end")), 1);
}

TEST_F(CallViewsTest, AFailedCallCanBeLetGoAndIsListedAmongTheOpenCallsAgain) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    CaptureStatusPresenter panel(app, popoverContent, countDismissals(), recordWindows());
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    const QString id = *app.capture()->meetingID();
    // A stop that keeps failing.
    for (int i = 0; i < 8; ++i)
        server.script("POST", meetingPath(id.toStdString(), "/end"),
                      fake::FakeResponse::error(500, "boom", "The server failed."));
    panel.stop();
    // Waiting for either outcome and then asserting that the capture remains shows that a failed
    // stop keeps the call rather than dropping it.
    ASSERT_TRUE(drive([&] { return panel.stopEnabled() || !app.capture(); }));
    ASSERT_TRUE(app.capture());
    EXPECT_TRUE(panel.stopShown());
    ASSERT_TRUE(panel.backShown());
    EXPECT_TRUE(panel.errorNotice() || app.error());

    // Back lets the call go locally. It clears the capture, the updates hold and the error, and it
    // allows an organisation change. Since the meeting was never ended on the server, it shows up
    // again among the open calls after settling.
    panel.back();
    EXPECT_FALSE(app.capture());
    EXPECT_FALSE(app.updates()->captureIsHeld());
    EXPECT_FALSE(app.error());
    EXPECT_TRUE(app.canChangeOrg());
    settle();
    EXPECT_EQ(openCallIDs(), std::vector<QString>{id});
    EXPECT_EQ(dismissals, 0) << "back leaves the popover open";
}

// A failed stop is the call's error and the model's: the live panel says it
// once; the model's other errors, and any once the call is let go, show.
TEST_F(CallViewsTest, AFailedCallsErrorShowsOnceInTheLivePanel) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    CaptureStatusPresenter panel(app, popoverContent, countDismissals(), recordWindows());
    ModelErrorPresenter modelError(app, workspace, countDismissals());
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    const QString id = *app.capture()->meetingID();
    for (int i = 0; i < 8; ++i)
        server.script("POST", meetingPath(id.toStdString(), "/end"),
                      fake::FakeResponse::error(500, "boom", "The server failed."));
    // The stop is driven on the model directly here, so the panel's own stop state plays no part.
    run(app.stop(false));
    ASSERT_TRUE(app.capture());
    ASSERT_TRUE(panel.errorNotice());
    // The model's error is the same text as the panel's notice, so the model error presenter stays
    // hidden and the line shows only once.
    ASSERT_EQ(app.error(), panel.noticeLine());
    EXPECT_FALSE(modelError.lineShown());
    EXPECT_FALSE(modelError.shown());

    // Another error of the model is its own line, beside the call's.
    app.present(std::runtime_error("another failure"));
    ASSERT_TRUE(app.error());
    EXPECT_NE(app.error(), panel.noticeLine());
    EXPECT_TRUE(modelError.lineShown());
    EXPECT_TRUE(modelError.shown());

    // Once the call is let go there is no panel notice to defer to, so any model error shows.
    panel.back();
    ASSERT_FALSE(app.capture());
    app.present(std::runtime_error("another failure"));
    EXPECT_TRUE(modelError.lineShown());
}

TEST_F(CallViewsTest, ActionsThatOpenAnotherWindowCloseThePopoverFirst) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    const QString id = *app.capture()->meetingID();
    CaptureStatusPresenter inPopover(app, popoverContent, countDismissals(), recordWindows());
    CaptureStatusPresenter inWindow(app, takeNotesWindow, {}, recordWindows());
    // Kept so the test can prove that pressing sign-in from a held call leaves the login address
    // untouched.
    const QString loginBefore = app.loginURL();

    // Both placements ask for the "login" window, but only the popover one dismisses; openNotes
    // then dismisses a second time.
    inPopover.signIn();
    inWindow.signIn();
    EXPECT_EQ(windows, (std::vector<QString>{QStringLiteral("login"), QStringLiteral("login")}));
    EXPECT_EQ(app.loginURL(), loginBefore);
    inPopover.openNotes();
    // The notes link is the meet URL, a slash, then the meeting id.
    EXPECT_EQ(workspace.opened.back().toString(), meetURL(acme) + QStringLiteral("/") + id);
    EXPECT_EQ(dismissals, 2);

    // After the stop the model still holds the finished call and the old error.
    // takeNotesOnAnotherCall clears both, dismisses and asks for the "call" window.
    run(app.stop(false));
    app.present(PenlowError(QStringLiteral("Old.")));
    windows.clear();
    // The model keeps a finished call only until it records it; a panel on a
    // call that is still held offers the next one.
    inPopover.takeNotesOnAnotherCall();
    EXPECT_EQ(dismissals, 3);
    EXPECT_FALSE(app.capture());
    EXPECT_FALSE(app.error());
    EXPECT_EQ(windows, std::vector<QString>{QStringLiteral("call")});
}

// --- The model's error -----------------------------------------------------

TEST_F(CallViewsTest, ModelErrorShowsTheLineAndTheSettingsButtonOfAnAudioFailure) {
    AppModel& app = make(false);
    SoundSettingsStandIn settings;
    // The workspace is built with the settings folder as its only location. The next test shows
    // that an empty location hides the settings button.
    const Workspace desktop({settings.folder.path()});
    ModelErrorPresenter inPopover(app, desktop, countDismissals());
    ModelErrorPresenter inWindow(app, desktop, {});
    EXPECT_FALSE(inPopover.shown());

    // The button title follows the error kind: a microphone permission error names Microphone
    // settings, and a system audio start failure names Sound settings.
    app.present(AudioCaptureError::microphonePermissionDenied());
    ASSERT_TRUE(inPopover.shown());
    EXPECT_EQ(inPopover.line(), *app.error());
    EXPECT_TRUE(inPopover.settingsButtonShown());
    EXPECT_EQ(inPopover.settingsButtonTitle(), QStringLiteral("Open Microphone settings"));
    app.present(AudioCaptureError::systemAudioStartFailed(QStringLiteral("No sink.")));
    EXPECT_EQ(inPopover.settingsButtonTitle(), QStringLiteral("Open Sound settings"));

    // The window placement launches the settings program without dismissing; spinUntil waits until
    // the program reports that it ran.
    inWindow.openSettings();
    EXPECT_EQ(dismissals, 0);
    ASSERT_TRUE(spinUntil([&] { return settings.ran(); }));
    inPopover.openSettings();
    EXPECT_EQ(dismissals, 1);

    // Any other error: the line and its details, no button.
    app.present(PenlowError(QStringLiteral("The server failed.")));
    EXPECT_FALSE(inPopover.settingsButtonShown());
    EXPECT_EQ(inPopover.line(), *app.error());

    // Clearing the error hides the view, and its details become an invalid QVariant rather than
    // stale text.
    app.setError(std::nullopt);
    EXPECT_FALSE(inPopover.shown());
    EXPECT_FALSE(inPopover.details().isValid());
}

TEST_F(CallViewsTest, NoSettingsButtonWhereNoSettingsProgramIsInstalled) {
    AppModel& app = make(false);
    QTemporaryDir empty;
    const Workspace desktop({empty.path()});
    ModelErrorPresenter view(app, desktop, countDismissals());
    app.present(AudioCaptureError::microphonePermissionDenied());
    EXPECT_TRUE(view.shown());
    EXPECT_FALSE(view.settingsButtonShown());
    // With no program found, openSettings does nothing at all, not even a dismissal.
    view.openSettings();
    EXPECT_EQ(dismissals, 0);
}

// --- The take-notes form -----------------------------------------------------

TEST_F(CallViewsTest, StartNeedsTheAcknowledgementAndVisibleNames) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    CallWindowPresenter form(app, workspace, clock, recordWindows());
    // Start is enabled only when the acknowledgement is set and the title and counterpart each
    // have a visible character. Unicode blanks such as U+3000, U+2028 and U+00A0 count as empty,
    // while the U+200B case stays enabled because "Weekly" is visible.
    const struct {
        const char* title;
        const char* counterpart;
        bool ack;
        bool enabled;
    } cases[] = {
        {"Weekly", "Acme", true, true},
        {"Weekly", "Acme", false, false},
        {"", "Acme", true, false},
        {"   ", "Acme", true, false},
        {"Weekly", " \n\t", true, false},
        {"\u3000\u2028\u00a0", "Acme", true, false}, // ideographic space, line and no-break
        {"\u200bWeekly", "Acme", true, true},
        {" x ", " y ", true, true},
    };
    // One form is reused, and each case sets all three fields, so no value carries over from the
    // case before.
    for (const auto& c : cases) {
        form.setTitle(QString::fromUtf8(c.title));
        form.setCounterpart(QString::fromUtf8(c.counterpart));
        form.setAck(c.ack);
        EXPECT_EQ(form.startEnabled(), c.enabled) << c.title << "|" << c.counterpart;
    }
}

TEST_F(CallViewsTest, StartPassesTheFieldsAsTypedAndTheWindowClosesOnSuccess) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    CallWindowPresenter form(app, workspace, clock, recordWindows());
    bool closed = false;
    QObject::connect(&form, &CallWindowPresenter::started, [&] { closed = true; });
    // Padding and the trailing line break are sent as typed; the fake meet service stores "
    // Weekly  " and "Acme\n" unchanged.
    form.setTitle(QStringLiteral("  Weekly  "));
    form.setCounterpart(QStringLiteral("Acme\n"));
    form.setAck(true);

    // While the start runs, cancel and start are both disabled and the capture panel stays hidden.
    form.start();
    EXPECT_TRUE(form.starting());
    EXPECT_FALSE(form.cancelEnabled());
    EXPECT_FALSE(form.startEnabled());
    EXPECT_FALSE(form.captureShown()) << "the panel waits for the start";
    // The form waits for the member's expiry on the clock: it is not moved.
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    const auto meeting = meet.meeting(app.capture()->meetingID()->toStdString());
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->title, "  Weekly  ");
    EXPECT_EQ(meeting->counterpart, "Acme\n");
    // A held call: the panel shows, no second start.
    EXPECT_TRUE(form.captureShown());
    EXPECT_TRUE(form.cancelEnabled());
    EXPECT_FALSE(form.startEnabled());

    // Reset clears every field the form holds, including project and the copied flag.
    form.reset();
    EXPECT_TRUE(form.title().isEmpty());
    EXPECT_TRUE(form.counterpart().isEmpty());
    EXPECT_TRUE(form.project().isEmpty());
    EXPECT_FALSE(form.ack());
    EXPECT_FALSE(form.copied());
}

TEST_F(CallViewsTest, AFailedStartLeavesTheFormAsItWasWithTheModelsError) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    CallWindowPresenter form(app, workspace, clock, recordWindows());
    // Audio preparation throws a microphone permission error, so the start fails before the form
    // could close.
    audio->prepareFailure = [] {
        throw AudioCaptureError::microphonePermissionDenied();
    };
    bool closed = false;
    QObject::connect(&form, &CallWindowPresenter::started, [&] { closed = true; });
    form.setTitle(QStringLiteral("Weekly"));
    form.setCounterpart(QStringLiteral("Acme"));
    form.setAck(true);
    form.start();
    ASSERT_TRUE(spinUntil([&] { return !app.startingCapture(); }));
    EXPECT_FALSE(closed);
    // The form keeps what was typed and shows the model's error through its own error view, with
    // the microphone settings button.
    EXPECT_EQ(form.title(), QStringLiteral("Weekly"));
    EXPECT_TRUE(form.ack());
    EXPECT_TRUE(form.errorView().shown());
    EXPECT_EQ(form.errorView().settingsButtonTitle(), QStringLiteral("Open Microphone settings"));
}

// Between scenarios model.reset() drops the model, so started() builds a fresh one that reads the
// newly stored session.
TEST_F(CallViewsTest, SignInShowsForAMissingExpiredOrRunningOutSession) {
    // Missing.
    {
        AppModel& app = started();
        CallWindowPresenter form(app, workspace, clock, recordWindows());
        EXPECT_TRUE(form.signInShown());
        form.signIn();
        EXPECT_EQ(windows.back(), QStringLiteral("login"));
    }
    // Expired while the model had it.
    storeSession(acme, meet.token(), 60);
    model.reset();
    started();
    clock->advance(std::chrono::seconds(61));
    {
        CallWindowPresenter form(*model, workspace, clock, recordWindows());
        EXPECT_TRUE(form.signInShown());
    }
    // Running out while the window is open: one wait, and it shows then.
    storeSession(acme, meet.token(), 120);
    model.reset();
    started();
    CallWindowPresenter form(*model, workspace, clock, recordWindows());
    EXPECT_FALSE(form.signInShown());
    // The sleeper count is taken before the 120-second session's wait begins to run out; after
    // expiry at least one sleeper is gone.
    const auto sleepers = clock->sleeperCount();
    clock->advance(std::chrono::seconds(119));
    // An always-false condition for 20 ms just lets pending events run, proving the notice is
    // still hidden at 119 seconds.
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_FALSE(form.signInShown());
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(spinUntil([&] { return form.signInShown(); }));
    EXPECT_LE(clock->sleeperCount(), sleepers - 1) << "nothing waits after the expiry";
}

// --- The sign-in window ------------------------------------------------------

TEST_F(CallViewsTest, SignInWindowPerModelState) {
    AppModel& app = started();
    // The enter-code line uses the auth host without its scheme, followed by "/device".
    SignInPresenter window(app, workspace, QUrl(QStringLiteral("https://auth.corvane.com")));
    EXPECT_EQ(window.enterCodeLine(),
              QStringLiteral("Enter this code at auth.corvane.com/device:"));
    EXPECT_TRUE(window.addressEnabled());
    EXPECT_TRUE(window.signInEnabled()) << "even empty: the model answers";
    EXPECT_FALSE(window.codeShown());

    // Signing in against acme locks the address and the button until the fake auth service issues
    // a code, and the shown code is the latest one it issued.
    app.setLoginURL(meetURL(acme));
    bool closed = false;
    QObject::connect(&window, &SignInPresenter::done, [&] { closed = true; });
    window.signIn();
    EXPECT_FALSE(window.addressEnabled());
    EXPECT_FALSE(window.signInEnabled());
    ASSERT_TRUE(drive([&] { return window.codeShown(); }));
    EXPECT_EQ(window.userCode(), QString::fromStdString(auth.codes().back().userCode));
    window.openSignInPage();
    // The sign-in page opened is the verification URL of the model's current grant.
    EXPECT_EQ(workspace.opened.back(), app.grant()->verificationURL);

    // Hiding the window ends the wait: no more polls, and no code after.
    window.hidden();
    ASSERT_TRUE(drive([&] { return !app.signingIn(); }));
    const int polls = auth.polls();
    clock->advance(std::chrono::seconds(60));
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(auth.polls(), polls);
    EXPECT_FALSE(window.codeShown());
    EXPECT_FALSE(app.error());
    EXPECT_FALSE(closed);

    // A refused code is not shown as awaited any more.
    auth.script({Step::denied});
    window.signIn();
    ASSERT_TRUE(drive([&] { return !app.signingIn(); }));
    EXPECT_TRUE(app.grant());
    EXPECT_FALSE(window.codeShown());
    EXPECT_TRUE(window.userCode().isEmpty());
    EXPECT_TRUE(window.errorView().shown());

    // An approved code emits done and sets the member.
    auth.script({Step::approve});
    window.signIn();
    ASSERT_TRUE(drive([&] { return closed; }));
    EXPECT_TRUE(app.member());
}

TEST_F(CallViewsTest, DevicePageOfTheConfiguredAuthServiceWithoutScheme) {
    EXPECT_EQ(SignInPresenter::devicePage(QUrl(QStringLiteral("https://auth.corvane.com"))),
              QStringLiteral("auth.corvane.com/device"));
    EXPECT_EQ(SignInPresenter::devicePage(QUrl(QStringLiteral("http://127.0.0.1:8123/auth/"))),
              QStringLiteral("127.0.0.1:8123/auth/device"));
}

// The address cannot be edited during a call, so the window opened from a
// paused call must hold that call's organisation, whatever it last held.
TEST_F(CallViewsTest, SignInOnAPausedCallIsForTheCallsOrganisationAndResumesIt) {
    // Two ways to leave the login address differing from the call's organisation: opening the
    // add-organisation workspace, or a denied sign-in at beta.
    const struct {
        const char* name;
        std::function<void(AppModel&)> staleAddress;
    } cases[] = {
        {"empty after Add organisation",
         [this](AppModel& app) {
             ViewContext(&app, nullptr, nullptr, nullptr, workspace)
                 .openWorkspace(QStringLiteral("add-organisation"), nullptr);
         }},
        {"another organisation after a failed sign-in there",
         [this](AppModel& app) {
             auth.script({Step::denied});
             app.setLoginURL(meetURL(beta));
             app.signInFromWindow({});
             ASSERT_TRUE(drive([&] { return !app.signingIn(); }));
             // A denied sign-in elsewhere does not move the base URL off acme.
             ASSERT_EQ(app.baseURL(), meetURL(acme));
             // Clearing the error means the later no-error check reflects only the resumed
             // sign-in.
             app.setError(std::nullopt);
         }},
    };
    // Where the member presses "Sign in…": the live panel, or the take-notes
    // form, which offers it too once the member session has run out.
    const struct {
        const char* name;
        std::function<void(AppModel&)> press;
    } openers[] = {
        {"panel",
         [this](AppModel& app) {
             // The panel must be offering sign-in, since the call sits in needsSignIn.
             CaptureStatusPresenter panel(app, popoverContent, countDismissals(), recordWindows());
             ASSERT_TRUE(panel.signInNotice());
             panel.signIn();
         }},
        {"take-notes form",
         [this](AppModel& app) {
             // A temporary form asks for the "login" window and is gone before the sign-in window
             // is built.
             CallWindowPresenter(app, workspace, clock, recordWindows()).signIn();
         }},
    };
    // Each of the four combinations starts from a fresh model and a freshly stored stale session.
    for (const auto& c : cases)
        for (const auto& opener : openers) {
            SCOPED_TRACE(testing::Message() << c.name << ", from the " << opener.name);
            model.reset();
            // The stored session is no longer valid: the call pauses at once.
            storeSession(acme, "cses_stale-token");
            AppModel& app = started();
            c.staleAddress(app);
            // This is a precondition, so the check below really proves the window switched the
            // address back to the call's organisation.
            ASSERT_NE(app.loginURL(), app.baseURL());
            // Start reports failure, yet the capture is held and paused in needsSignIn.
            ASSERT_FALSE(run(app.start("Weekly", "Acme", "", true)));
            ASSERT_TRUE(app.capture());
            ASSERT_EQ(app.capture()->state(), CaptureState::needsSignIn);
            opener.press(app);
            ASSERT_FALSE(windows.empty());
            EXPECT_EQ(windows.back(), QStringLiteral("login"));
            // The window shows acme's address locked and still lets the member sign in, whatever
            // address was left before.
            SignInPresenter window(app, workspace, QUrl(QString::fromStdString(auth.authURL())));
            EXPECT_EQ(window.loginURL(), meetURL(acme));
            EXPECT_FALSE(window.addressEnabled());
            ASSERT_TRUE(window.signInEnabled());
            bool closed = false;
            QObject::connect(&window, &SignInPresenter::done, [&] { closed = true; });
            auth.script({Step::approve});
            window.signIn();
            ASSERT_TRUE(drive([&] { return closed; }))
                << app.error().value_or(QString()).toStdString();
            // After approval the paused call resumes listening on acme with no error left.
            ASSERT_TRUE(drive([&] { return app.capture()->state() == CaptureState::listening; }));
            EXPECT_EQ(app.baseURL(), meetURL(acme));
            EXPECT_FALSE(app.error());
        }
}

TEST_F(CallViewsTest, AnotherOrganisationCannotBeChosenWhileACallIsHeld) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    SignInPresenter window(app, workspace, QUrl(QString::fromStdString(auth.authURL())));
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));

    // Choosing beta during a held call disables the address and sign-in and shows the blocked
    // line; signIn then starts nothing.
    app.setLoginURL(meetURL(beta));
    EXPECT_FALSE(window.addressEnabled());
    EXPECT_FALSE(window.signInEnabled());
    EXPECT_EQ(window.blockedLine(),
              QStringLiteral("Finish the call before switching organisation."));
    window.signIn();
    EXPECT_FALSE(app.signingIn());

    // The current organisation signs in again during the call.
    app.setLoginURL(app.baseURL());
    EXPECT_TRUE(window.signInEnabled());
    EXPECT_TRUE(window.blockedLine().isEmpty());
    window.cancel();
}

} // namespace
