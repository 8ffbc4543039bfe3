/*
 * Drives conductor setup end to end through real QML windows, on the application model over a fake
 * onboarding helper. Before each test the fixture makes the helper answer status with
 * reading(false). After each test it deletes the section window and fails the test if the harness
 * logged any QML warning. The first test walks from the popover's "Set up…" button through a gated
 * dry run and a real setup, then checks what the helper received. The second test checks that a
 * setup window opened while the helper path pointed nowhere picks up the helper once the path is
 * restored.
 */
#include "app/infra/conductor_setup_window_presenter.h"
#include "infra_app_fixture.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

namespace penlow::test {
namespace {

using nlohmann::json;

// The section as the popover holds it, on the application's context.
constexpr const char* walkSectionWindow = R"(
import QtQuick
import Corvane
Window {
    id: win
    width: 340; height: 160
    color: Style.background
    required property ViewContext context
    InfraView {
        context: win.context
        x: 12; y: 10; width: parent.width - 24
    }
}
)";

// Builds one helper progress line: a JSON object with step, state and a fixed "ok" detail, ended
// by a newline so that several lines can be concatenated into one stdout stream.
QByteArray step(const char* name, const char* state) {
    return QByteArray::fromStdString(
               json{{"step", name}, {"state", state}, {"detail", "ok"}}.dump()) +
           '\n';
}

// The whole setup through the windows, on the application model with a real
// infrastructure model over the fake onboarding helper.
class ConductorSetupWalkTest : public InfraAppTest {
protected:
    void SetUp() override {
        InfraAppTest::SetUp();
        if (IsSkipped())
            return;
        // The first test sets this status reply again before it refreshes.
        onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(reading(false))});
    }

    void TearDown() override {
        if (!IsSkipped()) {
            // Only the first test loads a section, so elsewhere the QPointer is null and the
            // delete does nothing.
            delete section.data();
            // Any warning from the harness fails the test, with every warning printed one per
            // line.
            EXPECT_TRUE(harness.warnings().isEmpty())
                << harness.warnings().join('\n').toStdString();
        }
        InfraAppTest::TearDown();
    }

    // Collects the texts of visible fields with echoMode 2 (TextInput.Password), in item order, so
    // they compare positionally with the six typed credentials.
    static QStringList fieldTexts(QQuickWindow& window) {
        QStringList texts;
        for (QQuickItem* item : visibleItems(window))
            if (item->inherits("QQuickTextField") &&
                item->property("echoMode").toInt() == 2 /* TextInput.Password */)
                texts << item->property("text").toString();
        return texts;
    }

    QPointer<QQuickWindow> section;
};

TEST_F(ConductorSetupWalkTest, SetsUpAConductorThroughTheWindow) {
    // The popover's section: "Set up…" once the supervisor is loaded.
    onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(reading(false))});
    // Refreshing with the status reply above loads the supervisor, which is when the section
    // offers "Set up…".
    run(infra->refresh(true));
    section = qobject_cast<QQuickWindow*>(harness.loadText(
        walkSectionWindow, {{QStringLiteral("context"), QVariant::fromValue(context.get())}}));
    ASSERT_TRUE(section) << harness.warnings().join('\n').toStdString();
    section->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(section.data()));
    click(*section, find(*section, "text", QStringLiteral("Set up…"), "QQuickButton"));
    // The click opens the window registered as "conductor-setup"; the test then reaches its
    // presenter through the window's "view" property.
    auto* setup = qobject_cast<QQuickWindow*>(windows->window(QStringLiteral("conductor-setup")));
    ASSERT_TRUE(setup);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(setup));
    EXPECT_EQ(setup->title(), QStringLiteral("Set up conductor"));
    EXPECT_GE(setup->width(), 480);
    EXPECT_GE(setup->height(), 520);
    const QPoint centre = setup->screen()->geometry().center();
    // The window must be centred on its screen: the Manhattan distance between the two centres is
    // at most 2 pixels.
    EXPECT_LE((setup->geometry().center() - centre).manhattanLength(), 2);
    auto* view = setup->property("view").value<ConductorSetupWindowPresenter*>();
    ASSERT_TRUE(view);

    // The organisation is picked from the list; slug and port stay as filled.
    ASSERT_TRUE(spinUntil([&] { return view->hosts().contains(acme); }));
    click(*setup, find(*setup, "currentText", acme, "QQuickComboBox"));
    // The popup's menu items appear only after the click, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return find(*setup, "text", acme, "QQuickMenuItem"); }));
    click(*setup, find(*setup, "text", acme, "QQuickMenuItem"));
    EXPECT_EQ(view->host(), acme);
    EXPECT_EQ(view->slug(), orgName());
    EXPECT_EQ(view->port(), QStringLiteral("8423"));

    // Six credentials typed into their fields.
    const QStringList typed{QStringLiteral("svc-tok-1"),   QStringLiteral("v2-key-2"),
                            QStringLiteral("tun-tok-3"),   QStringLiteral("ingress-4"),
                            QStringLiteral("tunnel-id-5"), QStringLiteral("agent-id-6")};
    const QStringList labels = ConductorSetupWindowPresenter::secretLabels();
    // Each field is found by the placeholder that equals its label in secretLabels(), clicked to
    // take focus, then typed key by key; toLatin1 is enough because every typed value is ASCII.
    for (int i = 0; i < 6; ++i) {
        click(*setup, find(*setup, "placeholderText", labels[i], "QQuickTextField"));
        for (const QChar c : typed[i])
            QTest::keyClick(static_cast<QWindow*>(setup), c.toLatin1());
    }
    EXPECT_EQ(fieldTexts(*setup), typed);

    // Tall enough to show every step and line without scrolling.
    setup->resize(480, 900);
    // A dry run: the steps arrive one by one.
    const QString gate = onboard.path() + QStringLiteral(".gate-");
    const char* names[] = {"preflight", "write-config", "start-conductor", "write-tunnel",
                           "verify"};
    FakeHelperBehaviour dry;
    // Chunk i is held until the file gate plus i exists; index 3 (write-tunnel) is reported as
    // skipped and the rest as done.
    for (int i = 0; i < 5; ++i)
        dry.chunks.push_back({.data = step(names[i], i == 3 ? "skipped" : "done"),
                              .waitFor = gate + QString::number(i)});
    onboard.setBehaviour(QStringLiteral("setup"), dry);
    click(*setup, find(*setup, "text", QStringLiteral("Dry run"), "QQuickButton"));
    for (int i = 0; i < 5; ++i) {
        // Creating gate i releases exactly one step, so step i must appear while step i+1 is still
        // absent, which shows the view renders steps as they stream in.
        QFile(gate + QString::number(i)).open(QIODevice::WriteOnly);
        ASSERT_TRUE(spinUntil([&] { return find(*setup, "text", QString::fromLatin1(names[i])); }))
            << names[i];
        if (i < 4) {
            EXPECT_FALSE(find(*setup, "text", QString::fromLatin1(names[i + 1])));
        }
    }
    ASSERT_TRUE(
        spinUntil([&] { return find(*setup, "text", QStringLiteral("Dry run complete")); }));
    // A dry run leaves the typed secrets in their fields.
    EXPECT_EQ(fieldTexts(*setup), typed);
    ViewHarness::saveShot(QStringLiteral("walk-dry-run-complete"), ViewHarness::grab(*setup));

    // The real setup.
    const QString cleanup = onboard.path() + QStringLiteral(".cleanup");
    onboard.setBehaviour(QStringLiteral("setup"),
                         {.stdout = step("preflight", "done") + step("write-config", "done") +
                                    step("start-conductor", "done") +
                                    step("write-tunnel", "skipped") + step("verify", "done"),
                          .nextStatus = bytes(reading(true))});
    click(*setup, find(*setup, "text", QStringLiteral("Set up"), "QQuickButton"));
    ASSERT_TRUE(spinUntil([&] {
        return !view->running() && find(*setup, "text", QStringLiteral("Setup complete"));
    }));
    // A completed real setup clears all six password fields.
    EXPECT_EQ(fieldTexts(*setup), QStringList(6, QString()));
    QQuickItem* open = find(*setup, "text", QStringLiteral("Open conductor"), "QQuickButton");
    ASSERT_TRUE(open);
    ViewHarness::saveShot(QStringLiteral("walk-setup-complete"), ViewHarness::grab(*setup));
    click(*setup, open);
    ASSERT_FALSE(workspace.opened.empty());
    // "Open conductor" opens the local address on the chosen port, 8423.
    EXPECT_EQ(workspace.opened.back(), QUrl(QStringLiteral("http://127.0.0.1:8423/")));
    const auto* entry = infra->status()->organisation(Org::fromHost(acme));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->conductor.state, InfraStatus::State::running);

    // What the helper found: the four secrets in private files, the two
    // identifiers on its command line, and nothing left afterwards.
    const auto files = onboard.credentialFiles();
    // Eight files: the four secrets written once for the dry run and once for the real setup.
    ASSERT_EQ(files.size(), 8u); // four per run
    for (const FakeCredentialFile& file : files) {
        EXPECT_TRUE(file.exists && !file.isLink) << file.path.toStdString();
        EXPECT_EQ(file.mode, 0600) << file.path.toStdString();
        EXPECT_EQ(file.folderMode, 0700) << file.path.toStdString();
        // Each file holds one of the first four typed values, and its folder is gone by the time
        // the run has finished.
        EXPECT_TRUE(typed.mid(0, 4).contains(QString::fromUtf8(file.bytes)))
            << file.path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(file.path).path())) << file.path.toStdString();
    }
    // Only setup invocations are checked: the two identifiers must travel as flags, while none of
    // the four secrets may appear on the command line.
    for (const auto& call : onboard.calls()) {
        if (call.arguments.value(0) != QStringLiteral("setup"))
            continue;
        const QString line = call.arguments.join(u' ');
        EXPECT_TRUE(line.contains(QStringLiteral("--tunnel-id tunnel-id-5")));
        EXPECT_TRUE(line.contains(QStringLiteral("--agent-id agent-id-6")));
        for (const QString& secret : typed.mid(0, 4))
            EXPECT_FALSE(line.contains(secret)) << secret.toStdString();
    }
}

} // namespace
} // namespace penlow::test

namespace penlow::test {
namespace {

TEST_F(ConductorSetupWalkTest, AWindowOpenedBeforeTheHelperWasInstalledFindsItLater) {
    run(infra->refresh(true));
    const QByteArray installed = qgetenv("CCO_BIN");
    // Pointing CCO_BIN at a path that does not exist makes the helper look uninstalled when the
    // window opens; the real value is kept so it can be restored.
    qputenv("CCO_BIN", onboard.path().toLocal8Bit() + ".not-yet");
    auto* setup = qobject_cast<QQuickWindow*>(windows->open(QStringLiteral("conductor-setup")));
    ASSERT_TRUE(setup);
    auto* view = setup->property("view").value<ConductorSetupWindowPresenter*>();
    ASSERT_TRUE(view);
    // Waits until the presenter allows a run before it sets the slug and port and starts a dry
    // run.
    ASSERT_TRUE(spinUntil([&] { return view->canRun(); }));
    view->setSlug(QStringLiteral("acme"));
    view->setPort(QStringLiteral("8421"));
    view->run(true);
    ASSERT_TRUE(spinUntil([&] { return !view->running(); }));
    // With no helper at that path, the run ends with the notInstalled failure.
    EXPECT_EQ(view->failure(), InfraCLI::notInstalled());

    // The launch's installation has put the helper in place meanwhile.
    qputenv("CCO_BIN", installed);
    // The presenter is not reopened, so this second run only succeeds if the helper path is
    // resolved again at run time.
    onboard.setBehaviour(QStringLiteral("setup"),
                         {.stdout = step("preflight", "done") + step("verify", "done")});
    view->run(true);
    ASSERT_TRUE(spinUntil([&] { return !view->running(); }));
    EXPECT_EQ(view->failure(), QString());
    // The second dry run clears the earlier failure and reports "Dry run complete".
    EXPECT_EQ(view->success(), QStringLiteral("Dry run complete"));
}

} // namespace
} // namespace penlow::test
