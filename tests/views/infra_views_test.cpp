/*
 * Drives the infrastructure section and the conductor setup window through their states and saves
 * a screenshot of each. The fixture builds an InfraViewPresenter or a
 * ConductorSetupWindowPresenter over an InfraModel fed by read or by the fake onboarding helper,
 * and loads the matching QML window. It offers lookups over visible items and a layout check that
 * a column's children do not overlap. Setup runs are scripted through the fake helper's behaviour,
 * often held open on a gate file that the test releases after checking the running state. TearDown
 * fails the test on any QML warning.
 */
#include "app/infra/conductor_setup_window_presenter.h"
#include "app/infra/helpers_state_strip_presenter.h"
#include "app/infra/infra_view_presenter.h"
#include "app/infra_views/infra_views_fixture.h"
#include "infra/conductor_setup_model.h"
#include "infra_section_window.h"
#include "view_harness.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace penlow::test {
namespace {

using nlohmann::json;

// Builds one newline-ended JSON object per setup step, as the fake helper prints them on standard
// output; the scripted outputs below join several of these lines.
QByteArray step(const char* name, const char* state, const std::string& detail) {
    return QByteArray::fromStdString(
               json{{"step", name}, {"state", state}, {"detail", detail}}.dump()) +
           '\n';
}

// Returns the shared reading with the first organisation's conductor and tunnel both running.
json running() {
    json reading = infraReading();
    reading["orgs"][0]["conductor"] = {{"state", "running"},
                                       {"open_url", "http://127.0.0.1:8421/"}};
    reading["orgs"][0]["tunnel"] = {
        {"state", "running"}, {"label", "acme.tunnel.example.com"}, {"log", "~/tunnel.log"}};
    return reading;
}

// The infrastructure views in the states the member meets, each loaded
// without a QML warning and kept as a screenshot by scripts/screenshots.
class InfraViewsShotsTest : public InfraViewsTest {
protected:
    // The window goes first, so warnings raised while it closes are checked too.
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join('\n').toStdString();
    }

    void showSection(InfraModel& model) {
        section = std::make_unique<InfraViewPresenter>(model, acme, helpers, workspace, nullptr,
                                                       nullptr, home);
        window = showInfraSection(harness, *section);
        ASSERT_TRUE(window) << harness.warnings().join('\n').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void showSection() { showSection(infra); }

    void showSetup(InfraModel& model) {
        // Each call makes a new setup model that finds the helper at the fake's path and uses a
        // tmp folder under root. The presenter gets the known organisations, a no-op and acme as
        // the current one.
        setup = std::make_shared<ConductorSetupModel>(foundAt(onboard.path(), clock),
                                                      root.path() + QStringLiteral("/tmp"));
        setupWindow = std::make_unique<ConductorSetupWindowPresenter>(
            ConductorSetupOrganisations{[this] { return known; }, [] {},
                                        [this] {
                                            return acme;
                                        }},
            model, setup, workspace);
        // The loaded window passes to window, replacing any window shown before.
        window.reset(qobject_cast<QQuickWindow*>(
            harness.load(QStringLiteral("ConductorSetupWindow.qml"),
                         {{QStringLiteral("view"), QVariant::fromValue(setupWindow.get())}})));
        ASSERT_TRUE(window) << harness.warnings().join('\n').toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void showSetup() { showSetup(infra); }

    void shoot(const QString& name) {
        // The section's window follows its content's height, a frame later.
        for (int turn = 0; turn < 3; ++turn)
            QTest::qWait(20);
        ViewHarness::saveShot(name, ViewHarness::grab(*window));
        // Every text on screen must be read out by a screen reader, so the joined list of unread
        // texts must be empty.
        EXPECT_EQ(ViewHarness::unreadTexts(*window).join(QStringLiteral(" | ")).toStdString(), "")
            << "read out by no screen reader";
    }

    // Every item on screen, parents before their children.
    QList<QQuickItem*> visibleItems() const { return ViewHarness::visibleItems(*window); }
    QQuickItem* textItem(const QString& text) const {
        for (QQuickItem* item : visibleItems())
            if (item->property("text").toString() == text)
                return item;
        return nullptr;
    }
    // inherits gives a bool, so each matching visible item adds 1.
    int shownCount(const char* className) const {
        int count = 0;
        for (QQuickItem* item : visibleItems())
            count += item->inherits(className);
        return count;
    }
    /// Shown or not, through the visual tree (a scroll view's content is
    /// no QObject child of the window's).
    QQuickItem* named(const QString& name) const {
        // Unlike visibleItems, this also reaches hidden items; it searches breadth first by
        // objectName.
        QList<QQuickItem*> items{window->contentItem()};
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i]->objectName() == name)
                return items[i];
            items << items[i]->childItems();
        }
        return nullptr;
    }
    /// Where an item's drawing ends: its own bottom, or lower where a child
    /// hangs out of it.
    static qreal bottom(const QQuickItem* item) {
        // For example, an item at y 10 with height 20 and a visible child at y 15 with height 10
        // ends at max(20, 25) + 10 = 35.
        qreal end = item->height();
        for (const QQuickItem* child : item->childItems())
            if (child->isVisible())
                end = std::max(end, child->y() + child->height());
        return item->y() + end;
    }
    /// The shown children of the column `name` follow each other `spacing`
    /// apart, none drawn over the one before.
    void expectStacked(const QString& name, qreal spacing) const {
        const QQuickItem* column = named(name);
        ASSERT_TRUE(column) << name.toStdString();
        const QQuickItem* previous = nullptr;
        for (const QQuickItem* item : column->childItems()) {
            // Hidden items and repeaters are skipped and never become previous.
            if (!item->isVisible() || item->inherits("QQuickRepeater"))
                continue;
            if (previous) {
                // Half a pixel of slack allows for rounding. With previous ending at 40 and
                // spacing 8, y must be at least 47.5.
                EXPECT_GE(item->y(), bottom(previous) + spacing - 0.5)
                    << name.toStdString() << ": " << item->metaObject()->className() << " at "
                    << item->y() << " over " << previous->metaObject()->className() << " ending "
                    << bottom(previous);
            }
            previous = item;
        }
    }
    void fill() {
        // Gives each of the six secret fields, indices 0 to 5, a distinct text.
        for (int i = 0; i < 6; ++i)
            setupWindow->setSecret(i, QStringLiteral("s3cret-%1").arg(i));
    }
    void runToEnd(bool dryRun) {
        setupWindow->run(dryRun);
        // The assertion ends only this helper, so a caller carries on after a failed wait.
        ASSERT_TRUE(spinUntil([&] { return !setupWindow->running(); }));
    }

    ViewHarness harness;
    // Two known organisations: acme and one made from another host.
    std::vector<Org> known{acme, Org::fromHost(QStringLiteral("beta.example.com"))};
    std::unique_ptr<InfraViewPresenter> section;
    std::shared_ptr<ConductorSetupModel> setup;
    std::unique_ptr<ConductorSetupWindowPresenter> setupWindow;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(InfraViewsShotsTest, SectionStates) {
    read(running());
    showSection();
    // The port shows as ":8421", matching running()'s conductor, and no busy indicator remains
    // once the reading is in.
    EXPECT_TRUE(textItem(QStringLiteral(":8421")));
    EXPECT_TRUE(textItem(QStringLiteral("acme.tunnel.example.com")));
    EXPECT_EQ(shownCount("QQuickBusyIndicator"), 0);
    shoot(QStringLiteral("infra-running"));

    // A stopped conductor, an unhealthy tunnel and the supervisor state given through
    // infraReading's arguments must show "not loaded".
    json stopped =
        infraReading(false, "Run: systemctl --user enable --now corvane-agent-supervisor");
    stopped["orgs"][0]["conductor"] = {{"state", "stopped"}};
    stopped["orgs"][0]["tunnel"] = {{"state", "unhealthy"}, {"label", "acme-tunnel"}};
    read(stopped);
    EXPECT_TRUE(textItem(QStringLiteral("not loaded")));
    shoot(QStringLiteral("infra-stopped-supervisor-not-loaded"));

    // The plain reading shows the set up button.
    read(infraReading());
    EXPECT_TRUE(textItem(QStringLiteral("Set up…")));
    shoot(QStringLiteral("infra-set-up"));

    // A conductor a system service runs: the row says so where the
    // supervisor's would.
    json isolated = running();
    isolated["orgs"][0]["mode"] = "isolated";
    read(isolated);
    EXPECT_EQ(section->conductorHelp(),
              QStringLiteral("managed by a system service; use the isolated-conductor runbook"));
    EXPECT_TRUE(textItem(QStringLiteral(":8421")));
    shoot(QStringLiteral("infra-isolated"));

    // A problem in the helper's own words, markup and all.
    onboard.setBehaviour(QStringLiteral("status --json"),
                         {.stderr = "<b>conductor</b> database is locked & busy\n", .exitCode = 2});
    run(infra.refresh(true));
    // The item's text must be the helper's output exactly, trailing newline and markup characters
    // included.
    EXPECT_TRUE(textItem(QStringLiteral("<b>conductor</b> database is locked & busy\n")));
    shoot(QStringLiteral("infra-problem"));
}

// A screen reader finds each row by its label and reads the port, the
// tunnel's host and the supervisor's state that the rows show.
TEST_F(InfraViewsShotsTest, EveryRowAndLineIsReadOut) {
    read(running());
    showSection();
    QStringList readOut;
    // Collects the accessible name of each visible item that has one.
    for (QQuickItem* item : visibleItems())
        if (QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(item))
            if (!shown->text(QAccessible::Name).isEmpty())
                readOut << shown->text(QAccessible::Name);
    for (const char* name :
         {"Conductor, running", ":8421", "Open conductor", "Tunnel, running",
          "acme.tunnel.example.com", "Open tunnel log", "Agent supervisor", "loaded"})
        EXPECT_TRUE(readOut.contains(QString::fromUtf8(name)))
            << name << " not in " << readOut.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(InfraViewsShotsTest, SectionWithoutTheHelper) {
    // A model with no runner, refreshed once, stands for a missing helper.
    InfraModel missing(std::nullopt, clock);
    run(missing.refresh(true));
    showSection(missing);
    EXPECT_TRUE(textItem(InfraCLI::notInstalled()));
    // This passes when the error text is not shown, or is shown by the same item as the
    // not-installed text, so no second line repeats the problem.
    EXPECT_FALSE(textItem(missing.error()) &&
                 textItem(missing.error()) != textItem(InfraCLI::notInstalled()));
    shoot(QStringLiteral("infra-helper-missing"));
}

TEST_F(InfraViewsShotsTest, HelperStripRows) {
    read(running());
    showSection();
    // Installing: the helper's Python check waits.
    const QString gate = root.path() + QStringLiteral("/gate");
    // The fake Python waits on the gate until release and then exits with 1, which holds the
    // install in progress meanwhile.
    python.setBehaviour({.exitCode = 1, .waitFor = gate});
    auto install = helpers.installIfNeeded();
    // While the install waits, the strip says Installing helpers… and shows exactly one busy
    // indicator.
    EXPECT_TRUE(textItem(QStringLiteral("Installing helpers…")));
    EXPECT_EQ(shownCount("QQuickBusyIndicator"), 1);
    shoot(QStringLiteral("infra-strip-installing"));
    // release lets the Python check end, and run waits for the install to finish.
    release(gate);
    run(std::move(install));

    // No "Install…" that cannot install: the command, and a way to copy it.
    EXPECT_FALSE(textItem(QStringLiteral("Install…")));
    EXPECT_TRUE(textItem(section->helpers()->pythonCommand()));
    EXPECT_TRUE(textItem(QStringLiteral("Copy")));
    shoot(QStringLiteral("infra-strip-python"));

    // With the bundle's VERSION file removed, the next install ends with the strip offering Retry.
    QFile::remove(bundle + QStringLiteral("/VERSION"));
    run(helpers.installIfNeeded());
    EXPECT_TRUE(textItem(QStringLiteral("Retry")));
    shoot(QStringLiteral("infra-strip-error"));
}

TEST_F(InfraViewsShotsTest, SetupWindowStates) {
    showSetup();
    setupWindow->shown();
    // After shown(), the test waits until the model has either a status or an error.
    ASSERT_TRUE(spinUntil([&] { return infra.status().has_value() || !infra.error().isNull(); }));
    shoot(QStringLiteral("setup-empty"));

    // With a reading in and shown() called again, the form is prefilled, and port 8423 must appear
    // among the texts.
    read(infraReading());
    setupWindow->shown();
    fill();
    // Tall enough for every step and line below them.
    window->resize(480, 860);
    EXPECT_TRUE(textItem(QStringLiteral("8423")));
    shoot(QStringLiteral("setup-prefilled"));
    // Filled fields keep their titles in sight.
    EXPECT_TRUE(textItem(QStringLiteral("Slug")));
    EXPECT_TRUE(textItem(QStringLiteral("Port")));
    // The form's lines 8 apart, the window's blocks 12: nothing on another.
    expectStacked(QStringLiteral("setupForm"), 8);
    expectStacked(QStringLiteral("setupContent"), 12);
    // All of it fits: no scroll bar.
    const auto* bar = named(QStringLiteral("setupScrollBar"));
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisible() &&
                 bar->property("contentItem").value<QQuickItem*>()->opacity() > 0);

    // One step in each state while the helper has not ended.
    const QString gate = root.path() + QStringLiteral("/gate");
    // Four steps in four states are printed, then an empty chunk waits on the gate. The helper
    // therefore stays running with every step shown, and ends with exit code 1 after release.
    onboard.setBehaviour(
        QStringLiteral("setup"),
        {.stdout = step("preflight", "done", "docker 27.1, ports free") +
                   step("write-config", "skipped", "config already written") +
                   step("start-conductor", "running", "") +
                   step("verify", "failed", "health check <b>timed out</b> after 30 s"),
         .exitCode = 1,
         .waitFor = QString(),
         .chunks = {{.data = QByteArray(), .waitFor = gate}}});
    setupWindow->run(false);
    ASSERT_TRUE(spinUntil([&] { return setupWindow->steps().size() == 4; }));
    EXPECT_EQ(shownCount("QQuickBusyIndicator"), 2); // the action row's and the running step's
    shoot(QStringLiteral("setup-running"));
    release(gate);
    // After release the run ends and no busy indicator remains.
    ASSERT_TRUE(spinUntil([&] { return !setupWindow->running(); }));
    EXPECT_EQ(shownCount("QQuickBusyIndicator"), 0);
    // The failed step's detail is kept as text verbatim, markup characters included.
    EXPECT_TRUE(textItem(QStringLiteral("health check <b>timed out</b> after 30 s")));
    shoot(QStringLiteral("setup-failed"));
    {
        // On a dark desktop theme every line of the steps stays readable,
        // the failed step's and the done one's tints included.
        PaletteScope dark(DesktopPalette::adwaitaDark().palette);
        // While the dark palette scope lives, every visible non-empty text must reach contrast 4.5
        // on the window colour, except a text input's placeholder.
        for (const QQuickItem* item : visibleItems()) {
            const bool placeholder =
                item->parentItem() && item->parentItem()->inherits("QQuickTextInput");
            if (!item->inherits("QQuickText") || placeholder ||
                item->property("text").toString().trimmed().isEmpty())
                continue;
            EXPECT_GE(ViewHarness::contrastOnWindow(*item), 4.5)
                << item->property("text").toString().toStdString() << " in "
                << item->property("color").value<QColor>().name().toStdString();
        }
        shoot(QStringLiteral("setup-failed-dark"));
    }

    // Five steps, each done or skipped.
    const QByteArray done = step("preflight", "done", "ok") + step("write-config", "done", "ok") +
                            step("start-conductor", "done", "listening on :8423") +
                            step("write-tunnel", "skipped", "") + step("verify", "done", "healthy");
    onboard.setBehaviour(QStringLiteral("setup"), {.stdout = done});
    // A dry run with these steps must end in Dry run complete.
    runToEnd(true);
    EXPECT_TRUE(textItem(QStringLiteral("Dry run complete")));
    shoot(QStringLiteral("setup-dry-run-complete"));

    json after = running();
    // The real run also gives the fake a running reading as its next status, after which the
    // window offers Open conductor.
    onboard.setBehaviour(QStringLiteral("setup"), {.stdout = done, .nextStatus = bytes(after)});
    runToEnd(false);
    EXPECT_TRUE(textItem(QStringLiteral("Setup complete")));
    EXPECT_TRUE(textItem(QStringLiteral("Open conductor")));
    shoot(QStringLiteral("setup-complete"));
}

TEST_F(InfraViewsShotsTest, SetupWindowWithoutTheHelper) {
    InfraModel missing(std::nullopt, clock);
    run(missing.refresh(true));
    showSetup(missing);
    setupWindow->shown();
    EXPECT_TRUE(textItem(InfraCLI::notInstalled()));
    // With no helper the window cannot run setup.
    EXPECT_FALSE(setupWindow->canRun());
    shoot(QStringLiteral("setup-helper-missing"));
}

TEST_F(InfraViewsShotsTest, SetupWindowWithAPortThatIsNoNumber) {
    read(infraReading());
    showSetup();
    setupWindow->shown();
    fill();
    // A port containing a letter fails validation; the run ends with the form's message and no
    // success text.
    setupWindow->setPort(QStringLiteral("84x3"));
    runToEnd(false);
    EXPECT_TRUE(textItem(QStringLiteral("Enter a lowercase slug and a port between 1 and 65535.")));
    EXPECT_TRUE(setupWindow->success().isEmpty());
    shoot(QStringLiteral("setup-port-error"));
}

TEST_F(InfraViewsShotsTest, SetupWindowForAnIsolatedOrganisation) {
    json isolated = infraReading();
    // An organisation in isolated mode shows, in the setup window, the same system-service text as
    // the section's help.
    isolated["orgs"][0]["mode"] = "isolated";
    isolated["orgs"][0]["conductor"] = {{"state", "running"}};
    read(isolated);
    showSetup();
    setupWindow->shown();
    EXPECT_TRUE(textItem(
        QStringLiteral("managed by a system service; use the isolated-conductor runbook")));
    shoot(QStringLiteral("setup-isolated"));
}

} // namespace
} // namespace penlow::test

namespace penlow::test {
namespace {

// Escape hides the setup window during a dry run that the gate holds open. The run keeps going and
// ends only after release.
TEST_F(InfraViewsShotsTest, EscapeClosesTheWindowAndTheRunGoesOnToItsEnd) {
    read(infraReading());
    showSetup();
    setupWindow->shown();
    fill();
    const QString gate = root.path() + QStringLiteral("/gate");
    onboard.setBehaviour(QStringLiteral("setup"),
                         {.stdout = step("preflight", "done", "ok"), .waitFor = gate});
    setupWindow->run(true);
    ASSERT_TRUE(setupWindow->running());
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The window must be active so the key reaches it.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Closing clears all six secret texts.
    EXPECT_EQ(setupWindow->secretTexts(), QStringList(6, QString()));
    EXPECT_TRUE(setupWindow->running());
    release(gate);
    ASSERT_TRUE(spinUntil([&] { return !setupWindow->running(); }));
    // The helper printed only the preflight step, so the run ends in failure.
    EXPECT_FALSE(setupWindow->failure().isEmpty()); // no verification came
    // Nothing is left in the setup model's tmp folder once the run has ended.
    EXPECT_TRUE(QDir(root.path() + QStringLiteral("/tmp"))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());
}

} // namespace
} // namespace penlow::test
