/*
 * Loads the SiblingsSection QML component in a small window bound to an AppsView over
 * AppRegistry::apps() and an AppLauncher made of test callbacks. The lookup finds only the ids in
 * known, the page opener records each URL in pages and fails, and the install waits on the install
 * Wakeup and then throws. Tests click rows by their visible text, then check the view's rows()
 * entries and which items show. TearDown wakes the pending install so its coroutine ends before
 * the warnings are checked.
 */
#include "app/siblings/apps_view.h"
#include "async/wakeup.h"
#include "base/error.h"
#include "siblings/app_registry.h"
#include "view_harness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace penlow::test {
namespace {

// The section as the popover holds it, 340 wide on the window's colour.
constexpr const char* appsSectionWindow = R"(
import QtQuick
import Corvane
Window {
    id: win
    width: 340; height: 200
    color: Style.background
    required property AppsView view
    SiblingsSection {
        view: win.view
        x: 12; y: 10; width: parent.width - 24
    }
}
)";

class AppsSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry's three apps: none installed, pages that do not open,
        // an install that lasts until the test lets it end.
        AppLauncher launcher(
            [this](const QString& id) -> std::optional<QUrl> {
                // Unknown ids count as not installed, and a known id x resolves to the file URL of
                // /nonexistent/x.
                if (!known.contains(id))
                    return std::nullopt;
                return QUrl::fromLocalFile(QStringLiteral("/nonexistent/") + id);
            },
            [](QUrl) -> QCoro::Task<void> { co_return; },
            [this](const QUrl& url) {
                pages << url.toString();
                // Returning false makes every page opening fail, and the section then reports the
                // failure.
                return false;
            },
            [this](CorvaneApp, QUrl) -> QCoro::Task<ZipAppInstaller::Installation> {
                // The install awaits a copy of the fixture's Wakeup and, once woken, always
                // throws, so no install ever succeeds; until then the row stays installing.
                const Wakeup wait = install;
                co_await wait;
                throw PenlowError(QStringLiteral("The ZIP contains no application."));
            },
            [](QUrl, QStringList) -> QCoro::Task<void> { co_return; });
        view = std::make_unique<AppsView>(std::nullopt, nullptr, nullptr, std::move(launcher),
                                          AppRegistry::apps());
        // The window's required view property is set at load.
        window.reset(qobject_cast<QQuickWindow*>(harness.loadText(
            appsSectionWindow, {{QStringLiteral("view"), QVariant::fromValue(view.get())}})));
        ASSERT_TRUE(window) << harness.warnings().join('\n').toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        // Waking lets the pending install resume and throw, and processEvents lets the view handle
        // that before the warnings are read.
        install.wake();
        QCoreApplication::processEvents();
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join('\n').toStdString();
    }

    // Every item on screen, parents before their children.
    QList<QQuickItem*> visibleItems() const { return ViewHarness::visibleItems(*window); }
    QList<QQuickItem*> shown(const char* className) const {
        QList<QQuickItem*> found;
        for (QQuickItem* item : visibleItems())
            if (item->inherits(className))
                found << item;
        return found;
    }
    QQuickItem* textItem(const QString& text) const {
        // Returns the first visible item whose text matches, with parents before children, or
        // null.
        for (QQuickItem* item : visibleItems())
            if (item->property("text").toString() == text)
                return item;
        return nullptr;
    }
    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        // Processing events after the click lets any work the click queued run before the test
        // checks.
        QCoreApplication::processEvents();
    }

    ViewHarness harness;
    QSet<QString> known;
    QStringList pages;
    Wakeup install;
    std::unique_ptr<AppsView> view;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(AppsSectionTest, RowsInstallingAndAMessageUnderItsRow) {
    ASSERT_TRUE(textItem(QStringLiteral("Apps")));
    for (const char* name : {"Corvane", "The Velloran", "Meet"})
        EXPECT_TRUE(textItem(QString::fromLatin1(name))) << name;
    // At rest, no row shows a busy indicator.
    EXPECT_EQ(shown("QQuickBusyIndicator").size(), 0);

    // A click on The Velloran's name downloads it: its row turns.
    click(textItem(QStringLiteral("The Velloran")));
    EXPECT_EQ(view->rows().at(1).toMap().value(QStringLiteral("control")),
              QStringLiteral("installing"));
    EXPECT_EQ(shown("QQuickBusyIndicator").size(), 1);

    // Corvane's install page does not open: the sentence shows under it.
    click(textItem(QStringLiteral("Get")));
    const QString failure = QStringLiteral("Could not open the page for Corvane.");
    QQuickItem* message = textItem(failure);
    ASSERT_TRUE(message);
    // The message is read-only text that can be selected with the mouse.
    EXPECT_TRUE(message->property("readOnly").toBool());
    EXPECT_TRUE(message->property("selectByMouse").toBool());
    // The page that failed to open is the https address of the default organisation host under
    // /desktop.
    EXPECT_EQ(pages, QStringList{QStringLiteral("https://") + QLatin1String(defaultOrgHost) +
                                 QStringLiteral("/desktop")});

    ViewHarness::saveShot(QStringLiteral("apps-section"), ViewHarness::grab(*window));

    // A window of the app taking the focus looks at the states again.
    known.insert(QString::fromLatin1(desktopBundleID));
    Q_EMIT qGuiApp->focusWindowChanged(window.get());
    EXPECT_EQ(view->rows().at(0).toMap().value(QStringLiteral("control")), QStringLiteral("open"));
    EXPECT_TRUE(textItem(failure));
}

TEST_F(AppsSectionTest, AnInstalledAppIsOpenedFromItsRow) {
    known.insert(QString::fromLatin1(desktopBundleID));
    // refreshStates queries the lookup again directly, without a focus change.
    view->refreshStates();
    EXPECT_EQ(view->rows().at(0).toMap().value(QStringLiteral("control")), QStringLiteral("open"));
    ASSERT_TRUE(textItem(QStringLiteral("Open")));
    EXPECT_TRUE(textItem(QStringLiteral("Get"))) << "the others are still to get";
    ViewHarness::saveShot(QStringLiteral("apps-section-installed"), ViewHarness::grab(*window));
}

} // namespace
} // namespace penlow::test
