/*
 * Drives the subscriptions dashboard, its summary row and its window through QML loaded by a view
 * harness, over a model fed canned readings from fake tools, and checks them by grabbing pixels
 * and walking the item tree. Each fixture test first gets a reading into the model (readRich, or
 * the base fixture's answer, build and refresh), then builds a presenter and a window, then grabs
 * shots. shot saves each image and fails on any text a screen reader would not read. TearDown
 * destroys the window before the presenter it points at, and then requires that the harness
 * collected no QML warnings.
 */
#include "app/subscriptions/subscriptions_dashboard_presenter.h"
#include "app/subscriptions/subscriptions_summary_presenter.h"
#include "core/subscriptions/model/model_fixture.h"
#include "platform/workspace.h"
#include "view_harness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace penlow::test {
namespace {

// The dashboard in a window of the given size, its source set by the test.
constexpr const char* dashboardWindow = R"(
import QtQuick
import Corvane
Window {
    id: win
    required property SubscriptionsDashboardPresenter source
    color: Style.background
    SubscriptionsDashboard {
        anchors.fill: parent
        source: win.source
    }
}
)";

// A fixed 340 × 44 window, so every summary-row shot has the same size; the row is inset 12 pixels
// on each side and 8 from the top, so the window's background shows around it.
constexpr const char* summaryWindow = R"(
import QtQuick
import Corvane
Window {
    id: win
    required property SubscriptionsSummaryPresenter presenter
    width: 340; height: 44
    color: Style.background
    SubscriptionsSummaryRow {
        x: 12; y: 8; width: parent.width - 24
        model: win.presenter
    }
}
)";

// A seat of every provider and status tint, a stale and an errored seat,
// credits, a window without a percentage, bars at 30/75/95 %, a live and a
// switchable Claude seat, alerts of each tint, events today, tomorrow and
// later (one a renewal), a spend order naming no seat, and markup in a name.
QByteArray richReading() {
    // One seat gives resets_in_s instead of resets_at, and another has a window with neither a
    // percentage nor a reset. alerts is empty while alerts_detail carries the alert list. The
    // research order names a seat id that no entry in seats has. The last account holds markup
    // that the view must show as plain characters.
    return R"({"fetched_at":"2026-03-02T10:00:00Z","summary":"2 seats need attention",
"seats":[
 {"id":"claude:work","provider":"claude","provider_label":"Claude","account":"work",
  "email":"me@example.com","plan":"Max 20x","role":"operator","live":true,"status":"warn",
  "windows":[{"kind":"session","label":"5h","used_pct":30,"resets_at":"2026-03-02T14:00:00Z"},
             {"kind":"weekly","label":"7d","used_pct":75,"resets_at":"2026-03-05T09:00:00Z"}],
  "advice":{"verb":"slow-down","reason":"Weekly window is tight"},"note":"",
  "renews_at":"2026-03-03T00:00:00Z","renews_source":"reported",
  "links":{"usage":"https://example.com/usage","billing":"https://example.com/billing"}},
 {"id":"claude:spare","provider":"claude","provider_label":"Claude","account":"spare",
  "live":false,"status":"ok","plan":"Pro",
  "windows":[{"kind":"session","label":"5h","used_pct":95,"resets_in_s":1800}],
  "advice":{"verb":"ok","reason":""},"note":""},
 {"id":"codex:main","provider":"codex","provider_label":"Codex","account":"main","live":false,
  "status":"ok","role":"build","windows":[{"kind":"day","label":"Day"}],
  "advice":{"verb":"ok","reason":""},"note":"Shared with the team"},
 {"id":"kimi:k","provider":"kimi","provider_label":"Kimi","account":"k","live":false,
  "status":"capped","windows":[{"kind":"session","label":"5h","used_pct":100}],
  "advice":{"verb":"wait","reason":"Capped until the window resets"},"note":""},
 {"id":"zai:glm","provider":"zai","provider_label":"GLM","account":"glm","live":false,
  "status":"login","windows":[],"error":{"code":"auth","message":"Sign-in expired"},
  "advice":{"verb":"login","reason":"Sign in again"},"note":""},
 {"id":"grok:g","provider":"grok","provider_label":"Grok","account":"g","live":false,
  "status":"stale","stale":true,"stale_since":"2026-03-02T08:00:00Z",
  "fetched_at":"2026-03-02T08:00:00Z",
  "windows":[{"kind":"session","label":"5h","used_pct":40}],
  "advice":{"verb":"ok","reason":""},"note":""},
 {"id":"openrouter:main","provider":"openrouter","provider_label":"OpenRouter",
  "account":"router","live":false,"status":"top-up",
  "windows":[{"kind":"credits","label":"Credits","remaining":12.5,"currency":"USD"}],
  "advice":{"verb":"top-up","reason":"Balance low"},"note":""},
 {"id":"mystery:x","provider":"mystery","provider_label":"Mystery",
  "account":"<img src=/etc/hostname><b>bold</b>","live":false,"status":"hold",
  "windows":[],"advice":{"verb":"hold","reason":""},"note":""}],
"alerts":[],
"next":{"build":"codex:main","review":"claude:spare","research":"nowhere:missing"},
"timeline":[
 {"seat":"claude:work","label":"5h","resets_at":"2026-03-02T14:00:00Z"},
 {"seat":"claude:spare","label":"5h","resets_at":"2026-03-03T09:00:00Z"},
 {"seat":"claude:work","label":"7d","resets_at":"2026-03-05T09:00:00Z"}],
"alerts_detail":[
 {"seat":"kimi:k","title":"Kimi","human":"Capped","status":"capped"},
 {"seat":"claude:work","title":"Claude","human":"Weekly window at 75%","status":"warn"},
 {"seat":"codex:main","title":"Codex","human":"Nothing to do","status":"ok"}]})";
}

// The item called `name` below `item`, through the visual tree (a
// Flickable's content is not a QObject child of it).
const QQuickItem* named(const QQuickItem* item, const QString& name) {
    // Depth-first and preorder: the item itself is tested before its children, so the first match
    // in tree order wins and a duplicate name later in the tree is never reached.
    if (item->objectName() == name)
        return item;
    for (const QQuickItem* child : item->childItems())
        if (const QQuickItem* found = named(child, name))
            return found;
    // Null when no item in the subtree carries the name; callers either assert on that or, like
    // gridArea, turn it into an empty rectangle.
    return nullptr;
}

// Whether any pixel of `image` in `area` has a colour (R, G and B apart).
bool hasColour(const QImage& image, const QRect& area) {
    // Scans the rectangle inclusively from top to bottom and from left to right, so the rectangle
    // must lie inside the image; gridArea clips it to the window for that reason.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The spread between the largest and smallest channel is 0 for a true grey. For
            // example, (200, 120, 40) gives 160 and counts as colour, while (130, 128, 125) gives
            // 5 and does not.
            const int spread =
                std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 12)
                return true;
        }
    return false;
}

// The subscriptions views in each state, under Xvfb on the software scene
// graph, on a real model over the fake tools: none logs a QML warning, and
// scripts/screenshots keeps each.
class SubscriptionsViewsTest : public SubscriptionsModelTest {
protected:
    void SetUp() override {
        SubscriptionsModelTest::SetUp();
        // Fixes the fake clock's wall time in UTC, so relative times derived from the canned
        // reading's timestamps come out the same on every run.
        clock.setWallTime(QDateTime(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc()));
    }
    void TearDown() override {
        // The window goes first because its QML holds the presenter as its source; destroying the
        // presenter first would leave bindings pointing at a deleted object.
        window.reset();
        source.reset();
        // Warnings are checked only after both are gone, so anything logged while the QML is torn
        // down also fails the test.
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join('\n').toStdString();
    }

    void showDashboard(int width = 960, int height = 640) {
        // A fresh presenter over the fixture's model, with a fixed British English locale and the
        // London time zone, so formatted times and numbers match on every machine.
        source = std::make_unique<SubscriptionsDashboardPresenter>(
            *model, desktop, root.filePath("home"),
            QLocale(QLocale::English, QLocale::UnitedKingdom), QTimeZone("Europe/London"));
        // loadText returns a QObject, and qobject_cast gives null if the root is not a
        // QQuickWindow; the assertion below then reports the harness warnings.
        window.reset(qobject_cast<QQuickWindow*>(harness.loadText(
            dashboardWindow, {{QStringLiteral("source"), QVariant::fromValue(source.get())}})));
        ASSERT_TRUE(window) << harness.warnings().join('\n').toStdString();
        window->resize(width, height);
        window->show();
        // Pixels are only meaningful once the window is exposed, so every shot waits on this.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QImage shot(const QString& name) {
        // The returned image is the one saved, so the pixel checks in the tests look at exactly
        // what the saved shot shows.
        const QImage image = ViewHarness::grab(*window);
        ViewHarness::saveShot(name, image);
        EXPECT_EQ(ViewHarness::unreadTexts(*window).join(QStringLiteral(" | ")).toStdString(), "")
            << "read out by no screen reader";
        return image;
    }
    QRect gridArea() const {
        // Maps the cardGrid's bounds into window coordinates and clips them to the window, so a
        // grid partly out of view yields only its visible part; it returns an empty rectangle when
        // there is no grid.
        const QQuickItem* grid = named(window->contentItem(), QStringLiteral("cardGrid"));
        if (!grid)
            return {};
        const QRectF area = grid->mapRectToScene(QRectF(0, 0, grid->width(), grid->height()));
        // toAlignedRect rounds outward: a scene rectangle at x 12.5 with width 100 becomes x 12
        // with width 101, so partly covered edge pixels are included.
        return area.toAlignedRect().intersected(QRect(QPoint(), window->size()));
    }
    void readRich() {
        // The fake tool's answer is set before build creates the model and refresh reads it; the
        // assertion stops the test if no snapshot resulted.
        answer(richReading());
        build();
        refresh();
        ASSERT_TRUE(model->hasSnapshot());
    }

    ViewHarness harness;
    Workspace desktop{QStringList{root.filePath("no-programs")}};
    std::unique_ptr<SubscriptionsDashboardPresenter> source;
    // Declared after source, so member destruction order also removes the window before the
    // presenter.
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(SubscriptionsViewsTest, DashboardHasColourUntilARefreshFails) {
    readRich();
    showDashboard();
    const QImage normal = shot(QStringLiteral("subscriptions-dashboard-960"));
    ASSERT_FALSE(gridArea().isEmpty());
    EXPECT_TRUE(hasColour(normal, gridArea()));

    {
        // On a dark desktop theme the tinted summary stays readable.
        PaletteScope dark(DesktopPalette::breezeDark().palette);
        // A secondary summary would carry no tint, so the contrast check below would not cover a
        // tinted summary.
        ASSERT_NE(source->summaryTint(), QStringLiteral("secondary"));
        const QQuickItem* summary = nullptr;
        // Keeps the last visible text item whose text equals the summary, so when several match,
        // the last in visibleItems' order is the one measured.
        for (const QQuickItem* item : ViewHarness::visibleItems(*window))
            if (item->inherits("QQuickText") && item->property("text") == source->summary())
                summary = item;
        ASSERT_TRUE(summary) << source->summary().toStdString();
        EXPECT_GE(ViewHarness::contrastOnWindow(*summary), 4.5);
        EXPECT_TRUE(hasColour(shot(QStringLiteral("subscriptions-dashboard-dark")), gridArea()));
    }

    // From here the fake status command writes to stderr and exits with 2. The forced refresh
    // therefore fails, while the earlier snapshot stays on show, as showingFailedRefresh confirms.
    aiSubs.setBehaviour(QStringLiteral("status"),
                        FakeHelperBehaviour{.stderr = "upstream down\n", .exitCode = 2});
    advance(61);
    refresh(true);
    ASSERT_TRUE(model->showingFailedRefresh());
    const QImage failed = shot(QStringLiteral("subscriptions-dashboard-failed-refresh"));
    EXPECT_FALSE(hasColour(failed, gridArea())) << "the grid is drawn grey";
}

// At the window's default 960 × 640: the bars of a card stand in one column
// of one grid, whatever their values' lengths, and a column with more than
// fits shows its scroll bar without being scrolled first.
TEST_F(SubscriptionsViewsTest, DefaultSizeAlignsBarsAndShowsWhereMoreFollows) {
    readRich();
    showDashboard();
    // The grab renders a frame, so layout has run before any geometry is read.
    ViewHarness::grab(*window);
    int cardsWithTwoBars = 0;
    // A breadth-first walk over the whole item tree: items grows as children are appended, which
    // is why the loop rereads size() each turn instead of using a range-for.
    QList<const QQuickItem*> items{window->contentItem()};
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QQuickItem* grid = items[i];
        for (const QQuickItem* child : grid->childItems())
            items << child;
        // Children are queued before this test, so hidden and non-grid items are still descended
        // into.
        if (grid->objectName() != u"usageGrid" || !grid->isVisible())
            continue;
        std::vector<QRectF> bars;
        for (const QQuickItem* item : grid->childItems())
            if (item->isVisible() && QString::fromLatin1(item->metaObject()->className())
                                         .startsWith(u"SubscriptionFlatBar"))
                bars.push_back(QRectF(item->x(), item->y(), item->width(), item->height()));
        // Every bar must share the first bar's x and width, which keeps them in one column; a grid
        // with a single bar passes trivially.
        for (const QRectF& bar : bars) {
            EXPECT_EQ(bar.x(), bars.front().x());
            EXPECT_EQ(bar.width(), bars.front().width());
            EXPECT_GE(bar.width(), 20);
        }
        // The bool adds 0 or 1, so this counts only grids with at least two visible bars.
        cardsWithTwoBars += bars.size() > 1;
    }
    EXPECT_GT(cardsWithTwoBars, 0) << "the reading has a card with 5h and 7d bars";

    for (const char* name : {"sidebarScrollBar", "cardsScrollBar"}) {
        const QQuickItem* bar = named(window->contentItem(), QString::fromLatin1(name));
        ASSERT_TRUE(bar) << name;
        // A size below 1 means that less than all of the content is in view, so the bar and its
        // handle must already show before any scrolling.
        if (bar->property("size").toDouble() < 1) {
            EXPECT_TRUE(bar->isVisible()) << name;
            EXPECT_GT(bar->property("contentItem").value<QQuickItem*>()->opacity(), 0) << name;
        }
    }
    const QQuickItem* sidebar = named(window->contentItem(), QStringLiteral("sidebarScrollBar"));
    EXPECT_LT(sidebar->property("size").toDouble(), 1) << "the panels are taller than 640";
}

TEST_F(SubscriptionsViewsTest, DashboardAtNarrowWidthAndDuringASwitch) {
    readRich();
    showDashboard(880, 640);
    shot(QStringLiteral("subscriptions-dashboard-880"));

    Gate gate;
    claudeAccounts.setBehaviour(QStringLiteral("use"), printing("switched\n", gate.path()));
    source->switchTo(QStringLiteral("spare"));
    ASSERT_TRUE(spinUntil([&] { return model->switchingName().has_value(); }));
    shot(QStringLiteral("subscriptions-dashboard-switching"));
    gate.open();
    ASSERT_TRUE(spinUntil([&] { return runsOf(claudeAccounts, "use") == 1u; }));
}

TEST_F(SubscriptionsViewsTest, APillSelectsItsCardAndScrollsItToTheTop) {
    readRich();
    showDashboard();
    auto* flick = const_cast<QQuickItem*>(named(window->contentItem(), "cardsFlick"));
    ASSERT_TRUE(flick);
    const auto* dashboard = named(window->contentItem(), "dashboard");
    ASSERT_TRUE(dashboard);
    // The last card: the scroll stops where the column ends.
    QMetaObject::invokeMethod(const_cast<QQuickItem*>(dashboard), "select",
                              Q_ARG(QVariant, QStringLiteral("mystery:x")));
    // The last card cannot reach the top, so the scroll must stop at the clamped end: content
    // height minus view height, for example 1500 − 600 = 900.
    const double bottom = flick->property("contentHeight").toDouble() - flick->height();
    ASSERT_GT(bottom, 0);
    // Compared exactly, because the scroll must land on the clamped end and not merely near it.
    ASSERT_TRUE(spinUntil([&] { return flick->property("contentY").toDouble() == bottom; }));
    EXPECT_EQ(source->selectedSeatID(), QStringLiteral("mystery:x"));
    // The name with markup shows as its own characters.
    shot(QStringLiteral("subscriptions-dashboard-selected-last"));
}

TEST_F(SubscriptionsViewsTest, TheWindowIsTitledAndEscapeClosesIt) {
    // Loads the window's own QML file with no presenter or model supplied.
    window.reset(
        qobject_cast<QQuickWindow*>(harness.load(QStringLiteral("SubscriptionsWindow.qml"))));
    ASSERT_TRUE(window) << harness.warnings().join('\n').toStdString();
    EXPECT_EQ(window->title(), QStringLiteral("Subscriptions"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Key events go to the active window, so activation is awaited before Escape is sent.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !window->isVisible(); }));
}

TEST_F(SubscriptionsViewsTest, EmptyDashboardWithoutTools) {
    // Both fake tools are left out of the build, so the forced refresh has nothing to read, and
    // the dashboard is shown in that state.
    build({.aiSubs = false, .claudeAccounts = false});
    refresh(true);
    showDashboard();
    shot(QStringLiteral("subscriptions-dashboard-empty"));
}

TEST_F(SubscriptionsViewsTest, SummaryRowInEachTint) {
    struct Case {
        const char* name;
        QString status;
        QString summary;
    };
    // Each case gives the tint it names, the seat status of its reading and the summary it
    // injects; the empty case gets no reading, so the caption must be empty.
    for (const Case& c : {Case{"red", "capped", "Kimi capped until 14:00"},
                          Case{"orange", "warn", "Claude Work at 87% of its week"},
                          Case{"secondary", "ok", "All seats fine"}, Case{"empty", "", ""}}) {
        SCOPED_TRACE(c.name);
        build();
        if (!c.status.isEmpty()) {
            // Inserts a summary field by replacing the reading's opening key, so {"fetched_at"
            // becomes {"summary":"All seats fine","fetched_at"; this works only while reading()
            // starts with that key.
            answer(reading(c.status).replace(
                R"({"fetched_at")",
                (R"({"summary":")" + c.summary + R"(","fetched_at")").toUtf8()));
            advance(61);
            refresh(true);
        }
        // The presenter lives on the stack for a single iteration, so the window that points at it
        // is reset before the iteration ends.
        SubscriptionsSummaryPresenter presenter(model.get(),
                                                QLocale(QLocale::English, QLocale::UnitedKingdom),
                                                QTimeZone("Europe/London"));
        EXPECT_EQ(presenter.caption(), c.summary);
        window.reset(qobject_cast<QQuickWindow*>(harness.loadText(
            summaryWindow, {{QStringLiteral("presenter"), QVariant::fromValue(&presenter)}})));
        ASSERT_TRUE(window) << harness.warnings().join('\n').toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        shot(QStringLiteral("subscriptions-summary-") + QLatin1String(c.name));
        // Window first, since it references the presenter; then the model and its store file, so
        // the next case's build starts from nothing.
        window.reset();
        model.reset();
        QFile::remove(storePath());
    }
}

} // namespace
} // namespace penlow::test
