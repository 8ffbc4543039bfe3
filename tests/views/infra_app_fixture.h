/*
 * Fixture for view tests that run the whole application model over a fake onboarding helper. SetUp
 * points CCO_BIN at the fake and builds the AppModel with a factory that makes a real InfraModel.
 * It then creates the window registry and a view context and hands the context back to the
 * registry. TearDown closes the setup and main windows where open, drops context and registry, and
 * restores CCO_BIN. The static helpers find or click items among a window's visible ones.
 */
#pragma once

#include "app/app_fixture.h"
#include "app/shell/view_context.h"
#include "app/shell/window_catalog.h"
#include "app/shell/window_registry.h"
#include "core/infra/infra_fixture.h"
#include "fake_helpers/fake_helper.h"
#include "helpers/helper_installer.h"
#include "helpers/helpers_model.h"
#include "infra/infra_cli.h"
#include "infra/infra_model.h"
#include "view_harness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace penlow::test {

/// The application model with a real infrastructure model on the fake
/// onboarding helper (found through CCO_BIN, also by the setup window), a
/// helpers model on an empty bundle and a fake Python, and the windows on
/// a view context as the application makes them.
class InfraAppTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        if (IsSkipped())
            return;
        // The earlier value is kept so TearDown can put it back for later tests.
        previousOverride = qgetenv("CCO_BIN");
        qputenv("CCO_BIN", onboard.path().toLocal8Bit());
        // The path is set in the fixture's environment map as well as in the process environment.
        environment.insert(QStringLiteral("CCO_BIN"), onboard.path());

        // Given a helper path, the model gets a CLI runner on it and the fixture's clock; given
        // none, it gets no runner. The handle's refresh passes force on to the model.
        auto realInfra = [this](std::optional<QString> path, QObject* parent) {
            auto* infra =
                new InfraModel(path ? std::optional(InfraCLI::runner(*path, *clock)) : std::nullopt,
                               *clock, parent);
            return InfraHandle{infra, [infra](bool force) {
                                   return infra->refresh(force);
                               }};
        };
        model = std::make_unique<AppModel>(services(std::move(realInfra)), true);
        awaitStartUp();
        // The model's infra object must be the InfraModel made by the factory above.
        infra = qobject_cast<InfraModel*>(model->infra());
        ASSERT_TRUE(infra);
        windows = std::make_unique<WindowRegistry>(harness.engine);
        addAppWindows(*windows);
        // The context takes the registry, then the registry takes the context, so both exist
        // before they are joined.
        context = std::make_unique<ViewContext>(model.get(), nullptr, nullptr, windows.get(),
                                                workspace, &helpers);
        windows->setContext(context.get());
    }

    void TearDown() override {
        if (!IsSkipped()) {
            // Windows are closed while context and registry still exist. The context is dropped
            // before the registry it was given.
            for (const char* id : {"conductor-setup", "main"})
                if (QWindow* window = windows->window(QString::fromLatin1(id)))
                    window->close();
            context.reset();
            windows.reset();
            qputenv("CCO_BIN", previousOverride);
        }
        AppModelTest::TearDown();
    }

    /// A reading in which the current organisation is `slug` on its host.
    nlohmann::json reading(bool conductorRunning) const {
        // Starts from the shared reading and changes only the first organisation.
        nlohmann::json document = infraReading();
        document["orgs"][0]["org_url"] = ("https://" + acme).toStdString();
        document["orgs"][0]["slug"] = orgName().toStdString();
        if (conductorRunning)
            document["orgs"][0]["conductor"] = {{"state", "running"},
                                                {"open_url", "http://127.0.0.1:8423/"}};
        return document;
    }
    // Returns the host up to its first dot, so x.y.z gives x.
    QString orgName() const { return acme.section(u'.', 0, 0); }

    /// Every item on screen in `window`, the open popups' overlay included.
    static QList<QQuickItem*> visibleItems(QQuickWindow& window) {
        return ViewHarness::visibleItems(window);
    }
    // Returns the first visible item of className whose property, read as text, equals value;
    // returns null when none matches.
    static QQuickItem* find(QQuickWindow& window, const char* property, const QString& value,
                            const char* className = "QQuickItem") {
        for (QQuickItem* item : visibleItems(window))
            if (item->inherits(className) && item->property(property).toString() == value)
                return item;
        return nullptr;
    }
    static void click(QQuickWindow& window, QQuickItem* item) {
        // On a null item this assertion ends only this helper, not the calling test.
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
        // Lets the click's queued handlers run before the caller looks again.
        QCoreApplication::processEvents();
    }

    FakeHelper onboard{QStringLiteral("corvane-conductor-onboard")};
    QByteArray previousOverride;
    // Declaration order sets construction order. helperFolder must exist before installer uses its
    // path, and python and installer before helpers, which takes both.
    QTemporaryDir helperFolder;
    HelperInstaller installer{std::nullopt, helperFolder.path()};
    FakeHelper python{QStringLiteral("python3")};
    HelpersModel helpers{installer, *clock, python.path()};
    ViewHarness harness;
    InfraModel* infra = nullptr;
    std::unique_ptr<WindowRegistry> windows;
    std::unique_ptr<ViewContext> context;
};

} // namespace penlow::test
