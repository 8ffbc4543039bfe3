#include "app/app_fixture.h"
#include "conductor_setup_window_presenter.h"
#include "core/infra/infra_fixture.h"
#include "fake_helpers/fake_helper.h"
#include "infra/infra_cli.h"
#include "infra/infra_model.h"
#include "view_context.h"
#include "view_harness.h"
#include "window_catalog.h"
#include "window_registry.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QScreen>
#include <QQuickWindow>
#include <QTest>

namespace penlow::test {
namespace {

using nlohmann::json;

// The section as the popover holds it, on the application's context.
constexpr const char* sectionWindow = R"(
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

QByteArray step(const char* name, const char* state) {
    return QByteArray::fromStdString(
               json{{"step", name}, {"state", state}, {"detail", "ok"}}.dump()) +
           '\n';
}

// The whole setup through the windows, on the application model with a real
// infrastructure model over the fake onboarding helper.
class ConductorSetupWalkTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        if (IsSkipped())
            return;
        // The setup window finds the helper as the application does.
        previousOverride = qgetenv("CCO_BIN");
        qputenv("CCO_BIN", onboard.path().toLocal8Bit());
        environment.insert(QStringLiteral("CCO_BIN"), onboard.path());
        onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(reading(false))});

        AppModelServices services{
            *defaults,
            keychain,
            workspace,
            http,
            clock,
            [audio = audio]() -> std::shared_ptr<CaptureAudio> { return audio; },
            [this](std::optional<QString> path, QObject* parent) {
                auto* infra = new InfraModel(path ? std::optional(InfraCLI::runner(*path, *clock))
                                                  : std::nullopt,
                                             *clock, parent);
                return InfraHandle{infra, [infra](bool force) {
                                       return infra->refresh(force);
                                   }};
            },
            updater,
            QUrl(QString::fromStdString(auth.authURL())),
            environment,
            settings.path()};
        model = std::make_unique<AppModel>(std::move(services), true);
        settle();
        infra = qobject_cast<InfraModel*>(model->infra());
        ASSERT_TRUE(infra);
        windows = std::make_unique<WindowRegistry>(harness.engine);
        addAppWindows(*windows);
        context =
            std::make_unique<ViewContext>(model.get(), nullptr, nullptr, windows.get(), workspace);
        windows->setContext(context.get());
    }

    void TearDown() override {
        if (!IsSkipped()) {
            delete section.data();
            if (QWindow* setup = windows->window(QStringLiteral("conductor-setup")))
                setup->close();
            context.reset();
            windows.reset();
            qputenv("CCO_BIN", previousOverride);
            EXPECT_TRUE(harness.warnings().isEmpty())
                << harness.warnings().join('\n').toStdString();
        }
        AppModelTest::TearDown();
    }

    json reading(bool conductorRunning) const {
        json document = infraReading();
        document["orgs"][0]["org_url"] = ("https://" + acme).toStdString();
        document["orgs"][0]["slug"] = orgName().toStdString();
        if (conductorRunning)
            document["orgs"][0]["conductor"] = {{"state", "running"},
                                                {"open_url", "http://127.0.0.1:8423/"}};
        return document;
    }
    QString orgName() const { return acme.section(u'.', 0, 0); }

    static QList<QQuickItem*> visibleItems(QQuickWindow& window) {
        // The overlay with the open popups is among the content's children.
        QList<QQuickItem*> items{window.contentItem()};
        for (qsizetype i = 0; i < items.size(); ++i)
            for (QQuickItem* child : items[i]->childItems())
                if (child->isVisible())
                    items << child;
        return items;
    }
    static QQuickItem* find(QQuickWindow& window, const char* property, const QString& value,
                            const char* className = "QQuickItem") {
        for (QQuickItem* item : visibleItems(window))
            if (item->inherits(className) && item->property(property).toString() == value)
                return item;
        return nullptr;
    }
    static void click(QQuickWindow& window, QQuickItem* item) {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }
    static QStringList fieldTexts(QQuickWindow& window) {
        QStringList texts;
        for (QQuickItem* item : visibleItems(window))
            if (item->inherits("QQuickTextField") &&
                item->property("echoMode").toInt() == 2 /* TextInput.Password */)
                texts << item->property("text").toString();
        return texts;
    }

    FakeHelper onboard{QStringLiteral("corvane-conductor-onboard")};
    QByteArray previousOverride;
    ViewHarness harness;
    InfraModel* infra = nullptr;
    std::unique_ptr<WindowRegistry> windows;
    std::unique_ptr<ViewContext> context;
    QPointer<QQuickWindow> section;
};

TEST_F(ConductorSetupWalkTest, SetsUpAConductorThroughTheWindow) {
    // The popover's section: "Set up…" once the supervisor is loaded.
    onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(reading(false))});
    run(infra->refresh(true));
    section = qobject_cast<QQuickWindow*>(harness.loadText(
        sectionWindow, {{QStringLiteral("context"), QVariant::fromValue(context.get())}}));
    ASSERT_TRUE(section) << harness.warnings().join('\n').toStdString();
    section->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(section.data()));
    click(*section, find(*section, "text", QStringLiteral("Set up…"), "QQuickButton"));
    auto* setup = qobject_cast<QQuickWindow*>(windows->window(QStringLiteral("conductor-setup")));
    ASSERT_TRUE(setup);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(setup));
    EXPECT_EQ(setup->title(), QStringLiteral("Set up conductor"));
    EXPECT_GE(setup->width(), 480);
    EXPECT_GE(setup->height(), 520);
    const QPoint centre = setup->screen()->geometry().center();
    EXPECT_LE((setup->geometry().center() - centre).manhattanLength(), 2);
    auto* view = setup->property("view").value<ConductorSetupWindowPresenter*>();
    ASSERT_TRUE(view);

    // The organisation is picked from the list; slug and port stay as filled.
    ASSERT_TRUE(spinUntil([&] { return view->hosts().contains(acme); }));
    click(*setup, find(*setup, "currentText", acme, "QQuickComboBox"));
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
    for (int i = 0; i < 5; ++i)
        dry.chunks.push_back({.data = step(names[i], i == 3 ? "skipped" : "done"),
                              .waitFor = gate + QString::number(i)});
    onboard.setBehaviour(QStringLiteral("setup"), dry);
    click(*setup, find(*setup, "text", QStringLiteral("Dry run"), "QQuickButton"));
    for (int i = 0; i < 5; ++i) {
        QFile(gate + QString::number(i)).open(QIODevice::WriteOnly);
        ASSERT_TRUE(spinUntil([&] { return find(*setup, "text", QString::fromLatin1(names[i])); }))
            << names[i];
        if (i < 4) {
            EXPECT_FALSE(find(*setup, "text", QString::fromLatin1(names[i + 1])));
        }
    }
    ASSERT_TRUE(
        spinUntil([&] { return find(*setup, "text", QStringLiteral("Dry run complete")); }));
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
    EXPECT_EQ(fieldTexts(*setup), QStringList(6, QString()));
    QQuickItem* open = find(*setup, "text", QStringLiteral("Open conductor"), "QQuickButton");
    ASSERT_TRUE(open);
    ViewHarness::saveShot(QStringLiteral("walk-setup-complete"), ViewHarness::grab(*setup));
    click(*setup, open);
    ASSERT_FALSE(workspace.opened.empty());
    EXPECT_EQ(workspace.opened.back(), QUrl(QStringLiteral("http://127.0.0.1:8423/")));
    const auto* entry = infra->status()->organisation(Org::fromHost(acme));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->conductor.state, InfraStatus::State::running);

    // What the helper found: the four secrets in private files, the two
    // identifiers on its command line, and nothing left afterwards.
    const auto files = onboard.credentialFiles();
    ASSERT_EQ(files.size(), 8u); // four per run
    for (const FakeCredentialFile& file : files) {
        EXPECT_TRUE(file.exists && !file.isLink) << file.path.toStdString();
        EXPECT_EQ(file.mode, 0600) << file.path.toStdString();
        EXPECT_EQ(file.folderMode, 0700) << file.path.toStdString();
        EXPECT_TRUE(typed.mid(0, 4).contains(QString::fromUtf8(file.bytes)))
            << file.path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(file.path).path())) << file.path.toStdString();
    }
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
