#include "app/cli/tray_module.h"
#include "app/shell/app_icon.h"
#include "app/shell/leftover_sweep.h"
#include "app/shell/penlow_app.h"
#include "app/shell/penlow_application_delegate.h"
#include "app/shell/quit_signals.h"
#include "app/shell/view_setup.h"
#include "app/update/build_updater.h"
#include "capture/audio/audio_capture.h"
#include "helpers/helper_installer.h"
#include "helpers/helpers_model.h"
#include "infra/conductor_setup_model.h"
#include "infra/infra_factory.h"
#include "infra/infra_model.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "platform/secret_store.h"
#include "platform/workspace.h"
#include "siblings/app_registry.h"
#include "siblings/session_handoff.h"
#include "siblings/zip_app_installer.h"
#include "signin/session_keychain.h"
#include "subscriptions/ai_subs_alerts_store.h"

#include <QApplication>
#include <QPointer>
#include <QSessionManager>

#include <algorithm>
#include <string_view>
#include <vector>

namespace penlow {
namespace {

// Where this program's own files live, by the names it gives them.
LeftoverSweep leftoversOf(const std::shared_ptr<HTTPSession>& http, const QString& home) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const ZipAppInstaller::Places places = ZipAppInstaller::Places::standard();
    LeftoverSweep sweep;
    sweep.replacedFiles << Defaults::standardFilePath()
                        << HelperInstaller::applicationSupportDirectory(home, environment) +
                               QStringLiteral("/Corvane/last-subs.json");
    for (const CorvaneApp& app : AppRegistry::apps()) {
        if (app.bundleID)
            sweep.replacedFiles << places.dataHome + QStringLiteral("/applications/") +
                                       *app.bundleID + QStringLiteral(".desktop");
        if (app.getURL && ZipAppInstaller::isArchive(*app.getURL))
            sweep.archives << places.downloads + u'/' + ZipAppInstaller::archiveName(app);
    }
    sweep.appsFolder = ZipAppInstaller(http, places).destination();
    sweep.conductorRoots = ConductorSetupModel::tempRoots(environment);
    sweep.handoffs = AppRegistry::handoffExpiry();
    if (const QString disk = SessionHandoff::diskRoot(home, environment);
        disk != SessionHandoff::defaultRoot(home, environment))
        sweep.otherHandoffRoots << disk;
    return sweep;
}

// The arguments with the X11 resource name of the windows set to the desktop
// entry's name (unless the caller set one): the instance part of WM_CLASS,
// by which task bars tie the windows to the entry (its StartupWMClass) and
// its icon. An argument, not the environment, so that no program started
// from here inherits it.
std::vector<char*> withResourceName(int argc, char** argv) {
    static char option[] = "-name";
    static char name[] = "com.corvane.penlow";
    std::vector<char*> arguments(argv, argv + argc);
    const bool named = std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
        return std::string_view(argument) == option;
    });
    if (!named && !arguments.empty())
        arguments.insert(arguments.begin() + 1, {option, name});
    arguments.push_back(nullptr);
    return arguments;
}

int runTrayApplication(int argc, char** argv) {
    prepareViews();
    std::vector<char*> arguments = withResourceName(argc, argv);
    int count = int(arguments.size()) - 1;
    QApplication application(count, arguments.data());
    // The tray item's title (and the class part of WM_CLASS).
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
    QApplication::setDesktopFileName(QStringLiteral("com.corvane.penlow"));
    QApplication::setWindowIcon(AppIcon::icon());
    // The tray icon, not a window, keeps the application: closing the last
    // window never quits it.
    QApplication::setQuitOnLastWindowClosed(false);

    auto clock = std::make_shared<SystemClock>();
    auto http = std::make_shared<HTTPSession>(clock);
    Defaults defaults(Defaults::standardFilePath());
    LibsecretStore store;
    Workspace workspace;
    NotificationCenter center;
    HelpersModel& helpers = HelpersModel::shared();
    std::unique_ptr<Updater> updater =
        makeBuildUpdater(configuredUpdateFeed(), HTTPClient(http), center, workspace, clock);

    AppModelServices services{
        defaults,
        SessionKeychain(store, *clock),
        workspace,
        http,
        clock,
        [clock]() -> std::shared_ptr<CaptureAudio> {
            return std::make_shared<AudioCapture>(clock);
        },
        [clock, &helpers](std::optional<QString> helperPath, QObject* parent) {
            QPointer<InfraModel> model = makeInfra(helperPath, *clock, helpers, parent);
            return InfraHandle{model, [model](bool force) -> QCoro::Task<void> {
                                   if (model)
                                       co_await model->refresh(force);
                               }};
        },
        updater.get(),
        DeviceLogin::defaultAuthURL(),
        QProcessEnvironment::systemEnvironment(),
        HelperInstaller::homeDirectory()};
    const SubscriptionsTools tools;
    AppConfig config{
        std::move(services),
        center,
        tools,
        std::make_shared<AISubsAlertsStore>(AISubsAlertsStore::defaultPath(tools.home)),
        &helpers,
        [&helpers]() {
            return helpers.installIfNeeded();
        }};
    config.leftovers = leftoversOf(http, HelperInstaller::homeDirectory());

    // A signal cannot be asked: it quits as "Quit" does. The session's end
    // arrives as one (or as the session manager's own quit). Made before the
    // application, so that it goes after it: the application's teardown may
    // wait seconds for a conductor setup's helper to end, and a further
    // signal then must not end the program with the helper and its
    // credentials left behind.
    QuitSignals quitSignals;
    PenlowApp app(std::move(config));
    QObject::connect(&app, &PenlowApp::terminated, &application, [] { QApplication::exit(0); });
    QObject::connect(&quitSignals, &QuitSignals::received, &app,
                     [&app] { app.requestQuit(false); });
    // Sent before a logout that may still be cancelled, and for a mere save
    // of the session: never a reason to quit.
    QObject::connect(
        &application, &QGuiApplication::commitDataRequest, &app, [&app](QSessionManager& manager) {
            app.delegate().commitData({[&manager] { return manager.allowsInteraction(); },
                                       [&manager] { manager.release(); },
                                       [&manager] {
                                           manager.cancel();
                                       }});
        });
    if (!app.start())
        return 0;
    return QApplication::exec();
}

} // namespace
} // namespace penlow

static_assert(std::string_view(penlow::trayEntryPoint) == "penlow_run_tray_application");

extern "C" __attribute__((visibility("default"))) int penlow_run_tray_application(int argc,
                                                                                  char** argv) {
    return penlow::runTrayApplication(argc, argv);
}
