// The call views under Xvfb over the application model on the private
// keyring and the fake services: the live panel and the error notice in the
// popover's width, the take-notes and sign-in windows in their states. Each
// state loads without a QML warning and is kept as a screenshot; another X
// client reads the clipboard after each copy.
#include "app/app_fixture.h"
#include "app/calls/call_window_presenter.h"
#include "app/calls/capture_status_presenter.h"
#include "app/calls/model_error_presenter.h"
#include "app/calls/sign_in_presenter.h"
#include "app/shell/popover_controller.h"
#include "app/shell/view_context.h"
#include "app/shell/window_catalog.h"
#include "app/shell/window_registry.h"
#include "capture/encoding/capture_event.h"
#include "support/sound_settings_stand_in.h"
#include "view_harness.h"

#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUuid>

namespace penlow::test {
namespace {

using Step = fake::FakeAuthService::Step;

// Drives the call views through the real window registry and view context over the app model.
// Windows the test loads itself are kept in `made` and deleted at teardown.
class CallWindowsTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        // The fake sign-in service's code timing is set before each test.
        auth.setCodeTimes(900, 5);
    }
    void TearDown() override {
        // QPointer entries are null for windows already destroyed, and deleting null does nothing.
        for (const auto& window : made)
            delete window.data();
        // The context and registry go before the base teardown, since the context was built on the
        // model that teardown releases.
        context.reset();
        windows.reset();
        AppModelTest::TearDown();
    }

    void makeContext(const Workspace& desktop) {
        // The registry comes first because the context takes its pointer; the registry then gets
        // the context, linking the two both ways.
        windows = std::make_unique<WindowRegistry>(harness.engine);
        addAppWindows(*windows);
        context =
            std::make_unique<ViewContext>(model.get(), nullptr, nullptr, windows.get(), desktop);
        windows->setContext(context.get());
    }

    /// The live panel and the model's error as the popover places them, in a
    /// window of the popover's width.
    /// The popover as the tray shows it, with its controller; without it,
    /// the same content in the application's window for a desktop without
    /// a tray.
    QQuickWindow& showPanel(bool inPopover = true) {
        // A test that made its own context, with its own workspace, keeps it; otherwise the
        // fixture's workspace is used.
        if (!context)
            makeContext(workspace);
        QQuickWindow* window = nullptr;
        if (inPopover) {
            // Popover.qml gets the context and the popover controller as initial properties.
            window = qobject_cast<QQuickWindow*>(
                harness.load(QStringLiteral("Popover.qml"),
                             {{QStringLiteral("context"), QVariant::fromValue(context.get())},
                              {QStringLiteral("popover"), QVariant::fromValue(&controller)}}));
            made.push_back(window);
            if (window) {
                // Registering the window lets the controller hide it, as the settings button later
                // does.
                controller.registerWindow(window);
                window->setPosition(20, 20);
                window->show();
            }
        } else {
            // Without the popover, the content comes from the registry's "main" window.
            window = qobject_cast<QQuickWindow*>(windows->open(QStringLiteral("main")));
        }
        EXPECT_TRUE(window) << warnings();
        // A grab forces a first frame to be drawn before the test reads any item.
        ViewHarness::grab(*window);
        return *window;
    }

    QQuickWindow& open(const QString& id) {
        if (!context)
            makeContext(workspace);
        // The registry hands back the same window when an id is opened again, as the reopened
        // take-notes window checks.
        auto* window = qobject_cast<QQuickWindow*>(windows->open(id));
        EXPECT_TRUE(window) << warnings();
        ViewHarness::grab(*window);
        return *window;
    }

    /// The window has taken the height its content asks for.
    static void settleHeight(QQuickWindow& window) {
        // A frame first: the layouts compute their heights when polished.
        ViewHarness::grab(window);
        // Windows without a wantedHeight property are taken as settled; otherwise qWaitFor waits,
        // by default up to 5 s, for the height to match.
        const QVariant wanted = window.property("wantedHeight");
        if (wanted.isValid()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return window.height() == wanted.toInt(); }));
        }
    }
    void shoot(QQuickWindow& window, const QString& name) {
        // Every shot also checks that no QML warning has been raised so far and that each visible
        // text can be read by the accessibility layer.
        settleHeight(window);
        ViewHarness::saveShot(name, ViewHarness::grab(window));
        EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
        EXPECT_EQ(ViewHarness::unreadTexts(window).join(QStringLiteral(" | ")).toStdString(), "")
            << "read out by no screen reader";
    }

    template <typename T = QQuickItem> T* item(QQuickWindow& window, const QString& name) {
        // A shown one first: a hidden notice holds the same names.
        QQuickItem* hidden = nullptr;
        // Prefers a visible item with the object name, falls back to the first hidden one, and
        // reports a failure and returns null when none exists. qobject_cast gives null if the item
        // is not a T.
        for (auto* candidate : window.findChildren<QQuickItem*>()) {
            if (candidate->objectName() != name)
                continue;
            if (candidate->isVisible())
                return qobject_cast<T*>(candidate);
            // Only the first hidden match is kept.
            hidden = hidden ? hidden : candidate;
        }
        if (hidden)
            return qobject_cast<T*>(hidden);
        ADD_FAILURE() << "no item " << name.toStdString();
        return nullptr;
    }
    /// The first visible item whose text property is `text`.
    QQuickItem* itemWithText(QQuickWindow& window, const QString& text) {
        for (auto* candidate : window.findChildren<QQuickItem*>())
            if (candidate->isVisible() && candidate->property("text").toString() == text)
                return candidate;
        return nullptr;
    }
    void click(QQuickWindow& window, QQuickItem* target) {
        // A null target ends only this helper, through ASSERT.
        ASSERT_TRUE(target);
        // Clicks at the target's centre in scene coordinates: an item 120×30 at scene (40, 200) is
        // clicked at (100, 215).
        const QPoint centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre);
    }

    static void type(QQuickWindow& window, const char* text) {
        // One key click per byte; the tests type only plain ASCII.
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&window, *c);
    }

    /// What another X client reads from the clipboard, while this process
    /// serves it.
    static QString clipboardSeenByXclip() {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                              QStringLiteral("clipboard")});
        // spinUntil keeps this process's event loop turning, which it needs in order to answer
        // xclip's request for the selection; a blocking wait would stall both.
        EXPECT_TRUE(spinUntil([&] { return xclip.state() == QProcess::NotRunning; }));
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }

    /// A call that listens, with segments uploaded and meter readings.
    void listeningCall(double elapsed, bool silent, int mic, int system) {
        storeSession(acme, meet.token());
        started();
        ASSERT_TRUE(run(model->start("Weekly", "Acme", "", true)));
        // Segments are pushed interleaved by index. With mic 3 and system 2, the order is local 0,
        // remote 0, local 1, remote 1, local 2. Each carries its index, a fresh UUID and 200 bytes
        // of value i+1.
        for (int i = 0; i < std::max(mic, system); ++i) {
            for (auto [channel, count] :
                 {std::pair{AudioChannel::local, mic}, std::pair{AudioChannel::remote, system}})
                if (i < count)
                    audio->channel.push(CaptureEvent::segment(AudioSegment(
                        channel, i, QUuid::createUuid(), QByteArray(200, char(i + 1)))));
        }
        // One meter reading at `elapsed` seconds; its last two flags are opposite and both come
        // from `silent`.
        audio->channel.push(CaptureEvent::meter(elapsed, true, !silent, silent));
        // The call counts as listening once the model reports exactly `mic` local and `system`
        // remote uploads.
        ASSERT_TRUE(drive([&] {
            const auto& uploads = model->capture()->uploads();
            return uploads.local == mic && uploads.remote == system;
        }));
    }

    std::string warnings() const { return harness.warnings().join('\n').toStdString(); }

    ViewHarness harness;
    // Used only by popover windows, which register with it.
    PopoverController controller;
    std::unique_ptr<WindowRegistry> windows;
    std::unique_ptr<ViewContext> context;
    std::vector<QPointer<QObject>> made;
};

TEST_F(CallWindowsTest, PanelListeningWithCountsAndTheSilenceWarning) {
    listeningCall(95.4, true, 3, 2);
    QQuickWindow& window = showPanel();
    auto* panel = window.findChild<CaptureStatusPresenter*>();
    ASSERT_TRUE(panel);
    // 95.4 seconds shows as 1:35: 95 s is 1 minute 35, and the fraction is dropped.
    EXPECT_EQ(panel->headline(), QStringLiteral("Listening · 1:35"));
    EXPECT_EQ(panel->uploadLine(), QStringLiteral("3 mic · 2 system segments uploaded"));
    EXPECT_TRUE(itemWithText(window, panel->silenceText()));
    // A screen reader reads each button by what it does.
    QStringList buttons;
    // Collects the accessible name of each visible item whose accessible role is Button.
    for (QQuickItem* shown : ViewHarness::visibleItems(window))
        if (QAccessibleInterface* readOut = QAccessible::queryAccessibleInterface(shown);
            readOut && readOut->role() == QAccessible::Button)
            buttons << readOut->text(QAccessible::Name);
    for (const char* name :
         {"Take notes on this call…", "Stop & write notes", "Open notes in browser", "Account"})
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(name)))
            << name << " not among " << buttons.join(QStringLiteral(" | ")).toStdString();
    shoot(window, QStringLiteral("popover-call-listening"));

    // On a dark desktop theme the window follows, and the warning with it.
    PaletteScope dark(DesktopPalette::adwaitaDark().palette);
    QQuickItem* warning = itemWithText(window, panel->silenceText());
    ASSERT_TRUE(warning);
    EXPECT_EQ(window.color(), DesktopPalette::adwaitaDark().palette.color(QPalette::Window));
    EXPECT_GE(ViewHarness::contrastOnWindow(*warning), 4.5);
    shoot(window, QStringLiteral("popover-call-listening-dark"));
}

TEST_F(CallWindowsTest, PanelNeedsSignIn) {
    // A stale token makes the start fail and leaves the capture in needsSignIn, which the panel
    // shows as paused uploads.
    storeSession(acme, "cses_stale-token");
    started();
    EXPECT_FALSE(run(model->start("Weekly", "Acme", "", true)));
    ASSERT_TRUE(model->capture());
    ASSERT_EQ(model->capture()->state(), CaptureState::needsSignIn);
    QQuickWindow& window = showPanel();
    EXPECT_TRUE(itemWithText(window, QStringLiteral("Uploads paused · 0:00")));
    shoot(window, QStringLiteral("popover-call-needs-sign-in"));
}

TEST_F(CallWindowsTest, PanelFailedWithStopAndBack) {
    storeSession(acme, meet.token());
    started();
    ASSERT_TRUE(run(model->start("Weekly", "Acme", "", true)));
    const std::string id = model->capture()->meetingID()->toStdString();
    // Eight POSTs to the meeting's end are queued to answer 500, so the stop fails and the failed
    // call stays in the model.
    for (int i = 0; i < 8; ++i)
        server.script("POST", meet.root() + "/" + id + "/end",
                      fake::FakeResponse::error(500, "boom", "The server failed."));
    run(model->stop(false));
    ASSERT_TRUE(model->capture());
    QQuickWindow& window = showPanel();
    auto* panel = window.findChild<CaptureStatusPresenter*>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->stopShown());
    EXPECT_TRUE(panel->backShown());
    // The failure is said once, by the call's panel.
    ASSERT_TRUE(panel->errorNotice());
    int shown = 0;
    // Counts the visible items showing the notice line; the popover must not repeat it as a
    // separate error line.
    for (auto* candidate : window.findChildren<QQuickItem*>())
        if (candidate->isVisible() && candidate->property("text").toString() == panel->noticeLine())
            ++shown;
    EXPECT_EQ(shown, 1) << panel->noticeLine().toStdString();
    shoot(window, QStringLiteral("popover-call-failed"));

    PaletteScope dark(DesktopPalette::adwaitaDark().palette);
    QQuickItem* failure = itemWithText(window, panel->noticeLine());
    ASSERT_TRUE(failure);
    EXPECT_GE(ViewHarness::contrastOnWindow(*failure), 4.5);
    shoot(window, QStringLiteral("popover-call-failed-dark"));
}

TEST_F(CallWindowsTest, PanelNeedsSignInWithTheIdleLine) {
    storeSession(acme, meet.token());
    started();
    // The server ends an idle sign-in without a sentence of its own.
    server.script("POST", meet.root(), fake::FakeResponse::error(401, "session_idle", ""));
    EXPECT_FALSE(run(model->start("Weekly", "Acme", "", true)));
    ASSERT_TRUE(model->capture());
    ASSERT_EQ(model->capture()->state(), CaptureState::needsSignIn);
    QQuickWindow& window = showPanel();
    EXPECT_TRUE(itemWithText(window, CaptureSession::signInMessage));
    shoot(window, QStringLiteral("popover-call-needs-sign-in-idle"));
}

TEST_F(CallWindowsTest, PanelPreparingUploadingFinishedAndSuperseded) {
    storeSession(acme, meet.token());
    started();
    QQuickWindow& window = showPanel();
    auto* panel = window.findChild<CaptureStatusPresenter*>();
    ASSERT_TRUE(panel);

    // The meeting is being made: the audio is prepared meanwhile.
    auto creation = std::make_shared<fake::Gate>();
    server.script("POST", meet.root(),
                  fake::FakeResponse::error(503, "held", "Held for the picture.").heldBy(creation));
    bool begun = true;
    // An immediately invoked coroutine starts the call without waiting for it and writes the
    // result when it completes; `begun` starts true, so the later check shows the coroutine wrote
    // false.
    [](AppModel& app, bool& result) -> QCoro::Task<void> {
        result = co_await app.start("Weekly", "Acme", "", true);
    }(*model, begun);
    // waiting() reaching 1 means the request has arrived and is held.
    ASSERT_TRUE(spinUntil([&] { return creation->waiting() == 1; }));
    EXPECT_EQ(panel->layout(), QStringLiteral("preparing"));
    shoot(window, QStringLiteral("popover-call-preparing"));
    creation->release();
    ASSERT_TRUE(spinUntil([&] { return !model->startingCapture(); }));
    EXPECT_FALSE(begun);

    // A call that stops: the last uploads and the end of the meeting.
    ASSERT_TRUE(run(model->start("Weekly", "Acme", "", true)));
    const std::string id = model->capture()->meetingID()->toStdString();
    // The end answers 200 but is held, so the stop stays in its upload phase.
    auto end = std::make_shared<fake::Gate>();
    server.script("POST", meet.root() + "/" + id + "/end",
                  fake::FakeResponse::json(200, {{"meeting", {{"id", id}}}}).heldBy(end));
    bool stopped = false;
    [](CaptureSession& session, bool& done) -> QCoro::Task<void> {
        co_await session.stop();
        done = true;
    }(*model->capture(), stopped);
    ASSERT_TRUE(spinUntil([&] { return end->waiting() == 1; }));
    EXPECT_EQ(model->capture()->state(), CaptureState::uploading);
    EXPECT_TRUE(panel->stopShown());
    // While the end is pending, Stop is shown but disabled.
    EXPECT_FALSE(panel->stopEnabled());
    shoot(window, QStringLiteral("popover-call-uploading"));

    // Stopped by the session itself (as after a sign-in in the middle of a
    // stop): the model still holds the finished call.
    end->release();
    ASSERT_TRUE(spinUntil([&] { return stopped; }));
    ASSERT_EQ(model->capture()->state(), CaptureState::finished);
    EXPECT_EQ(panel->layout(), QStringLiteral("finished"));
    shoot(window, QStringLiteral("popover-call-finished"));

    // Another call taken over elsewhere: only "Back" and the notes remain.
    model->dismissCapture();
    ASSERT_TRUE(run(model->start("Weekly", "Acme", "", true)));
    // Clearing the host sessions of every meeting on the fake server leads the model to the
    // superseded state.
    meet.withMeetings([](auto& meetings) {
        for (auto& [key, meeting] : meetings)
            meeting.hostSessions.clear();
    });
    ASSERT_TRUE(drive([&] { return model->capture()->state() == CaptureState::superseded; }));
    EXPECT_FALSE(panel->stopShown());
    EXPECT_TRUE(panel->backShown());
    EXPECT_TRUE(panel->notesShown());
    shoot(window, QStringLiteral("popover-call-superseded"));
}

TEST_F(CallWindowsTest, ExpandedErrorNoticeWithThePermissionButton) {
    started();
    SoundSettingsStandIn settings;
    const Workspace desktop({settings.folder.path()});
    makeContext(desktop);
    model->present(AudioCaptureError::microphonePermissionDenied());
    ASSERT_TRUE(model->errorDetails());
    const QString details = *model->errorDetails();
    QQuickWindow& window = showPanel();

    // Opening the details and copying them leave the popover open.
    click(window, item(window, QStringLiteral("details")));
    QQuickItem* copy = item(window, QStringLiteral("copyDetails"));
    ASSERT_TRUE(copy);
    // The copy button turns visible only after the click is processed, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy->isVisible(); }));
    ViewHarness::grab(window);
    shoot(window, QStringLiteral("error-notice-expanded"));
    click(window, copy);
    // The copy must hold the model's details exactly.
    EXPECT_EQ(clipboardSeenByXclip(), details);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(settings.ran());

    // The settings button closes the popover and starts the settings.
    QQuickItem* button = item(window, QStringLiteral("settings"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Open Microphone settings"));
    click(window, button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings.ran(); }));
    // Starting the settings hides the popover.
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
}

// Details of more than six lines show six and scroll; the copy holds them
// all, and new details close the group again.
TEST_F(CallWindowsTest, LongDetailsShowSixLinesAndCopyWhole) {
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("detail line %1").arg(i);
    const QString details = lines.join(QLatin1Char('\n'));
    auto* window = qobject_cast<QQuickWindow*>(harness.loadText(
        R"(import QtQuick
           import Corvane
           Window {
               property alias details: notice.details
               width: 340
               height: 260
               color: Style.background
               visible: true
               ErrorNotice {
                   id: notice
                   x: 16; y: 16; width: 308
                   humanLine: "The server failed."
               }
           })",
        {{QStringLiteral("details"), details}}));
    ASSERT_TRUE(window) << warnings();
    made.push_back(window);
    ViewHarness::grab(*window);
    click(*window, item(*window, QStringLiteral("details")));
    QQuickItem* copy = item(*window, QStringLiteral("copyDetails"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy->isVisible(); }));
    ViewHarness::grab(*window);

    QQuickItem* text = nullptr;
    for (auto* candidate : window->findChildren<QQuickItem*>())
        if (candidate->property("text").toString() == details)
            text = candidate;
    ASSERT_TRUE(text);
    // Each short detail line takes one line, so the line height is a tenth of the content height.
    const double lineHeight = text->property("contentHeight").toDouble() / 10;
    // Climbs the parents to the first one shorter than the text, which is the clipping view. With
    // 16 px lines the text is 160 tall and the view should be about 96, within one line.
    QQuickItem* shown = text->parentItem();
    while (shown && shown->height() >= text->height())
        shown = shown->parentItem();
    ASSERT_TRUE(shown) << "the details are not clipped";
    EXPECT_NEAR(shown->height(), lineHeight * 6, lineHeight);
    shoot(*window, QStringLiteral("error-notice-long-details"));

    click(*window, copy);
    EXPECT_EQ(clipboardSeenByXclip(), details);

    // New details must hide the copy button again, which means the group has closed.
    window->setProperty("details", QStringLiteral("other details"));
    EXPECT_FALSE(copy->isVisible()) << "new details start collapsed";
    EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
}

// Details break between words; only a word longer than the line breaks
// inside itself.
TEST_F(CallWindowsTest, DetailsWrapAtWords) {
    const QString words = QStringLiteral(
        "HTTP 503 from PUT /api/v1/meetings/recording/segments while uploading segment 12 of "
        "the microphone channel: the storage service answered that it is overloaded, retry later");
    // 160 copies of 'x' make a word wider than the 308 px notice.
    const QString longWord = QString(160, QLatin1Char('x'));
    auto* window = qobject_cast<QQuickWindow*>(harness.loadText(
        R"(import QtQuick
           import Corvane
           Window {
               property alias details: notice.details
               width: 340
               height: 400
               color: Style.background
               visible: true
               ErrorNotice {
                   id: notice
                   x: 16; y: 16; width: 308
                   humanLine: "The upload failed."
               }
           })",
        {{QStringLiteral("details"), QString(words + QLatin1Char(' ') + longWord)}}));
    ASSERT_TRUE(window) << warnings();
    made.push_back(window);
    ViewHarness::grab(*window);
    click(*window, item(*window, QStringLiteral("details")));
    ViewHarness::grab(*window);

    QQuickItem* text = nullptr;
    for (auto* candidate : window->findChildren<QQuickItem*>())
        if (candidate->property("text").toString().startsWith(words))
            text = candidate;
    ASSERT_TRUE(text);
    const int lines = text->property("lineCount").toInt();
    // At least four lines are needed so there are breaks to check.
    ASSERT_GT(lines, 3);
    const double lineHeight = text->property("contentHeight").toDouble() / lines;
    const QString shown = text->property("text").toString();
    for (int line = 1; line < lines; ++line) {
        int start = 0;
        QMetaObject::invokeMethod(text, "positionAt", Q_RETURN_ARG(int, start), Q_ARG(qreal, 1),
                                  Q_ARG(qreal, lineHeight * (line + 0.5)));
        if (start < words.size()) {
            EXPECT_EQ(shown.at(start - 1), QLatin1Char(' '))
                << "line " << line
                << " starts inside a word: " << shown.mid(start, 12).toStdString();
        }
    }
    // A content width within the item's width plus one shows that the long word wraps instead of
    // overflowing.
    EXPECT_LE(text->property("contentWidth").toDouble(), text->width() + 1)
        << "the long word breaks too";
    EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
}

TEST_F(CallWindowsTest, ThePermissionButtonOutsideThePopoverLeavesTheWindowOpen) {
    started();
    SoundSettingsStandIn settings;
    const Workspace desktop({settings.folder.path()});
    makeContext(desktop);
    model->present(AudioCaptureError::systemAudioStartFailed(QStringLiteral("No sink.")));
    // Here the content is in the main window, which no controller hides.
    QQuickWindow& window = showPanel(false);
    QQuickItem* button = item(window, QStringLiteral("settings"));
    ASSERT_TRUE(button);
    // A failed system-audio start offers the Sound settings rather than the Microphone ones.
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Open Sound settings"));
    click(window, button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings.ran(); }));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(CallWindowsTest, MarkupInAnErrorLineShowsLiterally) {
    started();
    // Tags, an image and an entity; each must show as typed.
    const QString markup = QStringLiteral("<b>Bold</b> <img src=\"file:///etc/passwd\"> &amp;");
    model->setError(markup);
    QQuickWindow& window = showPanel();
    QQuickItem* line = itemWithText(window, markup);
    ASSERT_TRUE(line);
    // 0 is Text.PlainText in QML, so no markup is interpreted.
    EXPECT_EQ(line->property("textFormat").toInt(), 0) << "plain text";
    shoot(window, QStringLiteral("popover-error-markup"));
}

TEST_F(CallWindowsTest, TakeNotesWindowEmptyStartingAndWithACall) {
    storeSession(acme, meet.token());
    started();
    QQuickWindow& window = open(QStringLiteral("call"));
    auto* form = window.findChild<CallWindowPresenter*>();
    ASSERT_TRUE(form);
    shoot(window, QStringLiteral("call-window-empty"));
    // The acknowledgement's box stands in the column's edge, as the fields do.
    const auto left = [](const QQuickItem* shown) {
        return shown->mapToScene({0, 0}).x();
    };
    // The checkbox's indicator is its box; it must line up with the name field's left edge.
    const auto* box =
        item(window, QStringLiteral("ack"))->property("indicator").value<QQuickItem*>();
    ASSERT_TRUE(box);
    EXPECT_EQ(left(box), left(item(window, QStringLiteral("callName"))));

    click(window, item(window, QStringLiteral("callName")));
    type(window, "Weekly <b>sync</b>");
    click(window, item(window, QStringLiteral("counterpart")));
    type(window, "Acme");
    // Typed markup stays literal in the form's title.
    EXPECT_EQ(form->title(), QStringLiteral("Weekly <b>sync</b>"));
    // Start stays disabled until the acknowledgement is ticked.
    EXPECT_FALSE(form->startEnabled());
    click(window, item(window, QStringLiteral("ack")));
    EXPECT_TRUE(form->ack());
    EXPECT_TRUE(form->startEnabled());

    QQuickItem* copy = item(window, QStringLiteral("copy"));
    click(window, copy);
    // The disclosure is copied whole, it is 100 characters long, and the button then reads
    // "Copied".
    EXPECT_EQ(clipboardSeenByXclip(), CallWindowPresenter::disclosureText);
    EXPECT_EQ(CallWindowPresenter::disclosureText.size(), 100);
    EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Copied"));

    // The start waits on the meeting's creation: the window shows it.
    auto gate = std::make_shared<fake::Gate>();
    // The held creation keeps the window in its starting state, where Cancel is disabled.
    server.script("POST", meet.root(),
                  fake::FakeResponse::error(503, "held", "Held for the picture.").heldBy(gate));
    click(window, item(window, QStringLiteral("start")));
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    EXPECT_FALSE(item(window, QStringLiteral("cancel"))->isEnabled());
    shoot(window, QStringLiteral("call-window-starting"));
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return !model->startingCapture(); }));
    EXPECT_TRUE(window.isVisible()) << "a failed start leaves the window open";
    EXPECT_EQ(form->title(), QStringLiteral("Weekly <b>sync</b>"));

    // Nothing is scripted for the second start, so it succeeds and the window closes.
    click(window, item(window, QStringLiteral("start")));
    ASSERT_TRUE(spinUntil([&] { return !window.isVisible(); })) << "closes once started";
    ASSERT_TRUE(model->capture());

    // Reopened: empty and unticked, the call's panel below.
    QQuickWindow& again = open(QStringLiteral("call"));
    EXPECT_EQ(&again, &window);
    EXPECT_TRUE(item(window, QStringLiteral("callName"))->property("text").toString().isEmpty());
    EXPECT_TRUE(item(window, QStringLiteral("counterpart"))->property("text").toString().isEmpty());
    EXPECT_FALSE(item(window, QStringLiteral("ack"))->property("checked").toBool());
    EXPECT_EQ(item(window, QStringLiteral("copy"))->property("text").toString(),
              QStringLiteral("Copy"));
    EXPECT_TRUE(form->captureShown());
    shoot(window, QStringLiteral("call-window-with-call"));
}

TEST_F(CallWindowsTest, SignInWindowIdleAddingAnOrganisationAndFailed) {
    started();
    makeContext(workspace);
    // From the popover's account button: the current address to confirm.
    context->openWorkspace(QStringLiteral("login"), nullptr);
    QQuickWindow& window = open(QStringLiteral("login"));
    auto* view = window.findChild<SignInPresenter*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(item(window, QStringLiteral("address"))->property("text").toString(),
              model->baseURL());
    EXPECT_TRUE(view->signInEnabled());
    shoot(window, QStringLiteral("login-window-idle"));

    // "Add organisation…": an empty address to fill in.
    context->openWorkspace(QStringLiteral("add-organisation"), nullptr);
    EXPECT_TRUE(item(window, QStringLiteral("address"))->property("text").toString().isEmpty());
    EXPECT_TRUE(item(window, QStringLiteral("address"))->isEnabled());
    shoot(window, QStringLiteral("login-window-add-organisation"));

    // An address that is no organisation's: the model's error shows and the
    // window stays to correct it.
    click(window, item(window, QStringLiteral("address")));
    type(window, "http://globex.example");
    click(window, item(window, QStringLiteral("signIn")));
    // The failed sign-in is over once an error is set and signing in has stopped.
    ASSERT_TRUE(drive([&] { return model->error().has_value() && !model->signingIn(); }));
    EXPECT_TRUE(itemWithText(window, *model->error()));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(view->signInEnabled());
    shoot(window, QStringLiteral("login-window-failed"));
}

TEST_F(CallWindowsTest, SignInWindowWithACodeAndClosingItEndsTheWait) {
    started();
    // With the login URL on acme's meet address, the sign-in gets a device code from the fake
    // service.
    model->setLoginURL(meetURL(acme));
    QQuickWindow& window = open(QStringLiteral("login"));
    auto* view = window.findChild<SignInPresenter*>();
    ASSERT_TRUE(view);
    click(window, item(window, QStringLiteral("signIn")));
    // A sleeper on the fake clock shows that the wait loop is pausing between polls.
    ASSERT_TRUE(drive([&] { return view->codeShown() && clock->sleeperCount() > 0; }));
    const QString code = QString::fromStdString(auth.codes().back().userCode);
    EXPECT_EQ(item(window, QStringLiteral("userCode"))->property("text").toString(), code);
    shoot(window, QStringLiteral("login-window-code"));

    click(window, item(window, QStringLiteral("copyCode")));
    EXPECT_EQ(clipboardSeenByXclip(), code);

    // Closing the window ends the sign-in; advancing the fake clock by 60 s afterwards must bring
    // no new poll.
    window.close();
    ASSERT_TRUE(drive([&] { return !model->signingIn(); }));
    const int polls = auth.polls();
    clock->advance(std::chrono::seconds(60));
    // A predicate that is never true just runs the event loop for 100 ms.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(auth.polls(), polls);

    // Reopened after the wait ended, the window shows no code.
    open(QStringLiteral("login"));
    EXPECT_FALSE(view->codeShown());
    EXPECT_FALSE(item(window, QStringLiteral("userCode"))->isVisible());
    EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
}

} // namespace
} // namespace penlow::test
