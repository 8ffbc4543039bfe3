/*
 * Checks the infrastructure section's hover help. The fixture builds an InfraViewPresenter over
 * the fixture's infra model and shows it in the section window. It moves the mouse onto items
 * found by a property and reads back the text of every visible tooltip under the window. Each case
 * reads a status, shows a fresh window, hovers the Conductor row and then one button, and waits
 * until exactly one help shows each time.
 */
#include "app/infra/infra_view_presenter.h"
#include "app/infra_views/infra_views_fixture.h"
#include "infra_section_window.h"
#include "view_harness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace penlow::test {
namespace {

using nlohmann::json;

// The section's hover help: a row's help over the row, a button's own over
// the button, never both at once.
class InfraSectionHoverTest : public InfraViewsTest {
protected:
    // The window is dropped before the warnings are checked, so any warning raised while closing
    // it is included.
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join('\n').toStdString();
    }

    void show() {
        section = std::make_unique<InfraViewPresenter>(infra, acme, helpers, workspace, nullptr,
                                                       nullptr, home);
        window = showInfraSection(harness, *section);
        ASSERT_TRUE(window) << harness.warnings().join('\n').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QQuickItem* shown(const char* property, const QString& value) const {
        // Searches breadth first from the content item and returns the first match; a hidden
        // item's children are never searched.
        QList<QQuickItem*> items{window->contentItem()};
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i]->property(property).toString() == value)
                return items[i];
            for (QQuickItem* child : items[i]->childItems())
                if (child->isVisible())
                    items << child;
        }
        return nullptr;
    }
    // Moves the mouse to the item's centre without pressing.
    void hover(QQuickItem* item) const {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseMove(window.get(), centre.toPoint());
    }
    /// The texts of the hover helps on screen.
    QStringList shownHelp() const {
        QStringList texts;
        // Looked for from the window: a popup is no child of the item that
        // declares it.
        for (QObject* object : window->findChildren<QObject*>())
            if (object->inherits("QQuickToolTip") && object->property("visible").toBool())
                texts << object->property("text").toString();
        return texts;
    }

    ViewHarness harness;
    std::unique_ptr<InfraViewPresenter> section;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(InfraSectionHoverTest, OverAButtonOnlyItsHelpShows) {
    json missing = infraReading();
    // Pointing the first organisation at another host makes the section offer its set up button. A
    // running conductor gives the restart button instead, found by its help rather than its text.
    missing["orgs"][0]["org_url"] = "https://other.example.com";
    json running = infraReading();
    running["orgs"][0]["conductor"] = {{"state", "running"}};
    const struct {
        const char* name;
        json reading;
        QString rowHelp;
        const char* property;
        QString button;
        QString buttonHelp;
    } cases[] = {
        {"set up", missing, QStringLiteral("Set up conductor"), "text", QStringLiteral("Set up…"),
         QStringLiteral("Set up conductor for acme")},
        {"restart", running, QStringLiteral("Managed by the agent supervisor"), "help",
         QStringLiteral("Restart conductor"), QStringLiteral("Restart conductor")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read(c.reading);
        show();
        hover(shown("text", QStringLiteral("Conductor")));
        // Comparing whole lists means any second tooltip still shown fails the step; spinUntil
        // keeps checking until the list matches.
        ASSERT_TRUE(spinUntil([&] { return shownHelp() == QStringList{c.rowHelp}; }))
            << shownHelp().join(" | ").toStdString();
        hover(shown(c.property, c.button));
        ASSERT_TRUE(spinUntil([&] { return shownHelp() == QStringList{c.buttonHelp}; }))
            << shownHelp().join(" | ").toStdString();
        // Each case shows a new window, so the old one is dropped first.
        window.reset();
    }
}

} // namespace
} // namespace penlow::test
