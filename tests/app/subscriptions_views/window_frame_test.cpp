/*
 * Tests SubscriptionWindowFrame, which sizes and places subscriptions windows from a frame saved
 * in Defaults under autosaveName. registerWindow defers its work to the next event-loop turn and
 * then configures each new window once, emitting configured. configure sets a 760×520 minimum and
 * restores a valid saved frame, growing it to the minimum. Otherwise it centres the ideal 960×640
 * size. Once a configured window has been shown and hidden, its geometry is stored back under the
 * same key.
 */
#include "app/subscriptions/subscription_window_frame.h"

#include "platform/defaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace penlow;

namespace {

class SubscriptionWindowFrameTest : public ::testing::Test {
protected:
    SubscriptionWindowFrameTest() {
        // Each configured window is recorded in emission order, so tests can count configurations
        // and check which window each one was.
        QObject::connect(&frame, &SubscriptionWindowFrame::configured,
                         [this](QWindow* window) { configured.push_back(window); });
    }
    // One processEvents pass is the turn after which deferred registrations have run.
    void turn() { QCoreApplication::processEvents(); }
    // The raw array is written under the key the frame reads, so tests can plant malformed values.
    void save(JSON::Array frame) {
        defaults.setArray(QLatin1String(SubscriptionWindowFrame::autosaveName), std::move(frame));
    }

    // root is declared first so its folder exists when defaults is built from it, and it outlives
    // defaults and frame.
    QTemporaryDir root;
    Defaults defaults{root.filePath("settings.json")};
    SubscriptionWindowFrame frame{defaults};
    std::vector<QWindow*> configured;
};

// Duplicate and null registrations add nothing, and registering an already configured window again
// configures nothing.
TEST_F(SubscriptionWindowFrameTest, EachNewWindowIsConfiguredOnceOnTheNextTurn) {
    QWindow first;
    frame.registerWindow(&first);
    frame.registerWindow(&first);
    frame.registerWindow(nullptr);
    EXPECT_EQ(configured.size(), 0u) << "not before the turn";
    turn();
    ASSERT_EQ(configured.size(), 1u);
    frame.registerWindow(&first);
    turn();
    EXPECT_EQ(configured.size(), 1u);

    QWindow second;
    frame.registerWindow(&second);
    turn();
    ASSERT_EQ(configured.size(), 2u);
    EXPECT_EQ(configured.at(1), &second);
    EXPECT_EQ(second.minimumSize(), QSize(760, 520));
    EXPECT_EQ(second.maximumSize(),
              QSize(SubscriptionWindowFrame::unbounded, SubscriptionWindowFrame::unbounded));
}

// A window destroyed before the turn is skipped without harm. A second registration before the
// turn displaces the first, so only kept is configured and replaced keeps its 100×100 size and
// zero minimum.
TEST_F(SubscriptionWindowFrameTest, AWindowGoneOrReplacedBeforeTheTurnIsLeftAlone) {
    auto gone = std::make_unique<QWindow>();
    frame.registerWindow(gone.get());
    gone.reset();
    turn();
    EXPECT_EQ(configured.size(), 0u);

    QWindow replaced;
    QWindow kept;
    replaced.resize(100, 100);
    frame.registerWindow(&replaced);
    frame.registerWindow(&kept);
    turn();
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_EQ(configured.at(0), &kept);
    EXPECT_EQ(replaced.size(), QSize(100, 100));
    EXPECT_EQ(replaced.minimumSize(), QSize(0, 0));
}

// Each array is rejected: it is empty, too short, has a string coordinate, is too long, or has
// zero width. Every one falls back to 960×640, centred within two pixels on the primary screen's
// available area.
TEST_F(SubscriptionWindowFrameTest, WithoutAUsableSavedFrameTheWindowIsIdealAndCentred) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const JSON::Array& bad :
         {JSON::Array{}, JSON::Array{1, 2, 800}, JSON::Array{"10", 10, 800, 600},
          JSON::Array{10, 10, 800, 600, 5}, JSON::Array{10, 10, 0, 600}}) {
        save(bad);
        QWindow window;
        frame.configure(&window, QLatin1String(SubscriptionWindowFrame::autosaveName));
        EXPECT_EQ(window.size(), QSize(960, 640));
        const QPoint offset = window.geometry().center() - screen.center();
        EXPECT_LE(offset.manhattanLength(), 2) << "centred";
    }
}

// A 1000×700 frame comes back unchanged, while 300×200 is grown to the 760×520 minimum with its
// origin kept.
TEST_F(SubscriptionWindowFrameTest, ASavedFrameIsRestoredGrownToTheMinimumAndSavedAtClose) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    save({screen.x() + 40, screen.y() + 30, 1000, 700});
    QWindow large;
    frame.configure(&large, QLatin1String(SubscriptionWindowFrame::autosaveName));
    EXPECT_EQ(large.geometry(), QRect(screen.x() + 40, screen.y() + 30, 1000, 700));

    save({screen.x() + 40, screen.y() + 30, 300, 200});
    QWindow small;
    frame.configure(&small, QLatin1String(SubscriptionWindowFrame::autosaveName));
    EXPECT_EQ(small.geometry(), QRect(screen.x() + 40, screen.y() + 30, 760, 520));

    // A position on no screen keeps the size, centred.
    save({screen.right() + 5000, 0, 800, 600});
    QWindow away;
    frame.configure(&away, QLatin1String(SubscriptionWindowFrame::autosaveName));
    EXPECT_EQ(away.size(), QSize(800, 600));
    EXPECT_TRUE(screen.contains(away.geometry().center()));

    // The frame saved after hide equals the geometry set while shown, as read back through
    // savedFrame.
    away.show();
    away.setGeometry(screen.x() + 12, screen.y() + 14, 900, 610);
    away.hide();
    EXPECT_EQ(SubscriptionWindowFrame::savedFrame(
                  defaults, QLatin1String(SubscriptionWindowFrame::autosaveName)),
              QRectF(screen.x() + 12, screen.y() + 14, 900, 610));
}

} // namespace
