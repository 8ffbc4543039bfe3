/*
 * Each test scripts the fake onboard command's "status --json" output and runs the infra model's
 * refresh to completion. It then either loads the popover through loadPopover with the fixture's
 * context and a PopoverController, or opens the "main" window from the window registry. Items are
 * found in the loaded tree by their text or help property. expectInPlace compares their scene
 * positions, and shoot waits briefly before it saves a picture and checks for QML warnings.
 */
#include "app/infra/infra_view_presenter.h"
#include "app/shell/popover_controller.h"
#include "infra_app_fixture.h"
#include "popover_window.h"

namespace penlow::test {
namespace {

// The whole popover, and the window that stands in for it without a tray,
// with the infrastructure section in its place between the errors and the
// subscriptions; each state loads without a QML warning and is kept as a
// screenshot when scripts/screenshots runs.
class PopoverInfraTest : public InfraAppTest {
protected:
    void TearDown() override {
        // A skipped test leaves the window alone. Otherwise QPointer gives null for a window that
        // was never loaded or is already destroyed, and deleting null does nothing.
        if (!IsSkipped())
            delete popoverWindow.data();
        InfraAppTest::TearDown();
    }

    QQuickWindow& showPopover() {
        popoverWindow = loadPopover(harness, *context, controller);
        EXPECT_TRUE(popoverWindow) << warnings();
        popoverWindow->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(popoverWindow.data()));
        return *popoverWindow;
    }
    /// Keeps `window` once its height has followed its content.
    void shoot(QQuickWindow& window, const QString& name) {
        // Three 20 ms waits give about 60 ms of event processing before the grab.
        for (int turn = 0; turn < 3; ++turn)
            QTest::qWait(20);
        ViewHarness::saveShot(name, ViewHarness::grab(window));
        EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
    }
    std::string warnings() const { return harness.warnings().join('\n').toStdString(); }

    /// The section's rows sit between the errors and the subscriptions.
    static void expectInPlace(QQuickWindow& window) {
        QQuickItem* conductor = find(window, "text", QStringLiteral("Conductor"));
        QQuickItem* takeNotes = find(window, "help", QStringLiteral("Take notes on this call…"));
        QQuickItem* updates = find(window, "text", QStringLiteral("Check for updates…"));
        ASSERT_TRUE(conductor && takeNotes && updates);
        const auto y = [](QQuickItem* item) {
            return item->mapToScene(QPointF(0, 0)).y();
        };
        // Scene coordinates put items under different parents into one system, where a smaller y
        // is higher. The take-notes help must sit above the conductor row, and that row above the
        // updates entry.
        EXPECT_LT(y(takeNotes), y(conductor));
        EXPECT_LT(y(conductor), y(updates));
    }

    PopoverController controller;
    QPointer<QQuickWindow> popoverWindow;
};

TEST_F(PopoverInfraTest, ThePopoverShowsTheReading) {
    nlohmann::json document = reading(true);
    // The first organisation gets a running tunnel, and the section must then show its label.
    document["orgs"][0]["tunnel"] = {
        {"state", "running"}, {"label", "acme.tunnel.example.com"}, {"log", "~/tunnel.log"}};
    onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(document)});
    // The refresh finishes before the popover loads, so the section shows the reading at once.
    run(infra->refresh(true));
    QQuickWindow& window = showPopover();
    auto* section = window.findChild<InfraViewPresenter*>();
    ASSERT_TRUE(section);
    EXPECT_EQ(section->header(), QStringLiteral("Infra · ") + orgName());
    EXPECT_TRUE(find(window, "text", QStringLiteral(":8421")));
    EXPECT_TRUE(find(window, "text", QStringLiteral("acme.tunnel.example.com")));
    EXPECT_TRUE(find(window, "text", QStringLiteral("loaded")));
    EXPECT_TRUE(find(window, "help", QStringLiteral("Restart conductor")));
    expectInPlace(window);
    shoot(window, QStringLiteral("popover-infra-reading"));

    // Restarting keeps the popover open.
    onboard.setBehaviour(QStringLiteral("restart"), {});
    click(window, find(window, "help", QStringLiteral("Restart conductor")));
    // Waits until the fake onboard has run "restart" with the organisation's name exactly once.
    ASSERT_TRUE(spinUntil([&] {
        return runsWith(onboard, QStringList{QStringLiteral("restart"), orgName()}) == 1;
    }));
    EXPECT_TRUE(window.isVisible());
    // The restart must end before the test does.
    ASSERT_TRUE(spinUntil([&] { return !infra->busy(); }));
}

TEST_F(PopoverInfraTest, ThePopoverShowsTheHelpersFailure) {
    onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(reading(false))});
    run(infra->refresh(true));
    run(helpers.installIfNeeded());
    ASSERT_FALSE(helpers.error().isEmpty());
    QQuickWindow& window = showPopover();
    EXPECT_TRUE(find(window, "text", helpers.error()));
    // The fourth argument narrows the search to QQuickButton items, so the Retry text must belong
    // to a button.
    EXPECT_TRUE(find(window, "text", QStringLiteral("Retry"), "QQuickButton"));
    expectInPlace(window);
    shoot(window, QStringLiteral("popover-infra-helpers-failed"));
}

TEST_F(PopoverInfraTest, TheNoTrayWindowShowsTheSectionAndOpensTheSetup) {
    onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(reading(false))});
    run(infra->refresh(true));
    auto* window = qobject_cast<QQuickWindow*>(windows->open(QStringLiteral("main")));
    ASSERT_TRUE(window) << warnings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    expectInPlace(*window);
    shoot(*window, QStringLiteral("no-tray-window-infra"));

    // After this click, the registry holds a "conductor-setup" window that the button opened.
    click(*window, find(*window, "text", QStringLiteral("Set up…"), "QQuickButton"));
    QWindow* setup = windows->window(QStringLiteral("conductor-setup"));
    ASSERT_TRUE(setup);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(setup));
    EXPECT_EQ(setup->title(), QStringLiteral("Set up conductor"));
    // No popover to close: the window stays.
    EXPECT_TRUE(window->isVisible());
}

} // namespace
} // namespace penlow::test
