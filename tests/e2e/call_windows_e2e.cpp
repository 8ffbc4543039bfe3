// End-to-end proof of the call windows: the popover and the take-notes
// window over the application model, shown on the X display and driven from
// outside with simulated input by call_windows_e2e.sh. The member session is
// stored in the keyring first; the model reaches the meet server through the
// test network mapping, as the application model's e2e does.
//
//   penlow-call-windows-e2e STATE_FILE
//
// Every 100 ms it writes STATE_FILE anew: one line per shown item that a
// person could read or press, "<text>\t<x>\t<y>" with the item's text (or
// its help or object name) and its centre on the screen. A line "popover" on
// standard input shows the popover again, as a click on the tray icon does.
// PENLOW_E2E_MEET_ORIGIN and PENLOW_E2E_TOKEN as for penlow-app-e2e.
#include "app_model.h"

#include "async/clock.h"
#include "capture/audio/audio_capture.h"
#include "platform/defaults.h"
#include "platform/secret_store.h"
#include "platform/workspace.h"
#include "popover_controller.h"
#include "signin/device_login.h"
#include "support/host_mapping_network.h"
#include "view_context.h"
#include "view_setup.h"
#include "window_catalog.h"
#include "window_registry.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

namespace penlow {
namespace {

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString labelOf(const QQuickItem& item) {
    for (const char* name : {"text", "help", "label"}) {
        const QVariant value = item.property(name);
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
            return value.toString();
    }
    return item.objectName();
}

/// Writes what is on the screen, for the script that drives it.
void writeState(const QString& path) {
    QStringList lines;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick || !quick->isVisible())
            continue;
        lines << QStringLiteral("window\t%1").arg(quick->title());
        for (QQuickItem* item : quick->findChildren<QQuickItem*>()) {
            bool shown = item->isVisible() && item->width() > 0 && item->height() > 0;
            for (QQuickItem* up = item->parentItem(); shown && up; up = up->parentItem())
                shown = up->isVisible();
            const QString label = labelOf(*item);
            if (!shown || label.isEmpty())
                continue;
            const QPointF centre =
                item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
            lines << QStringLiteral("%1\t%2\t%3\t%4")
                         .arg(QString(label).replace(QLatin1Char('\n'), QLatin1Char(' ')))
                         .arg(qRound(centre.x()))
                         .arg(qRound(centre.y()))
                         .arg(item->isEnabled() ? QStringLiteral("enabled")
                                                : QStringLiteral("disabled"));
        }
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.commit();
    }
}

} // namespace
} // namespace penlow

int main(int argc, char** argv) {
    using namespace penlow;
    prepareViews();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        say(QStringLiteral("usage: penlow-call-windows-e2e STATE_FILE"));
        return 2;
    }
    const QString statePath = QString::fromLocal8Bit(argv[1]);
    const QUrl origin(qEnvironmentVariable("PENLOW_E2E_MEET_ORIGIN"));
    const QString token = qEnvironmentVariable("PENLOW_E2E_TOKEN");
    if (!origin.isValid() || origin.host().isEmpty() || token.isEmpty()) {
        say(QStringLiteral("FAIL: PENLOW_E2E_MEET_ORIGIN and PENLOW_E2E_TOKEN are required"));
        return 1;
    }
    const bool loopback = origin.scheme() == QLatin1String("http");
    const QString host =
        loopback ? QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".example")
                 : origin.host();

    auto clock = std::make_shared<SystemClock>();
    test::HostMappingNetwork network;
    if (loopback)
        network.map(host, origin.port());
    auto http = std::make_shared<HTTPSession>(&network, clock);
    QTemporaryDir settings;
    Defaults defaults(settings.filePath(QStringLiteral("settings.json")));
    defaults.setString(QStringLiteral("currentOrgHost"), host);
    LibsecretStore store;
    const SessionKeychain keychain(store, *clock);
    bool saved = false;
    [](const SessionKeychain& keychain, MemberSession session, QString host,
       bool& done) -> QCoro::Task<void> {
        co_await keychain.save(session, host);
        done = true;
    }(keychain, MemberSession{token, std::nullopt, clock->now().addSecs(3600)}, host, saved);
    while (!saved)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    say(QStringLiteral("organisation: ") + host);

    // The desktop's own opener: the script puts a stand-in xdg-open first on
    // the PATH.
    Workspace workspace;
    AppModelServices services{defaults,
                              keychain,
                              workspace,
                              http,
                              clock,
                              [clock]() -> std::shared_ptr<CaptureAudio> {
                                  return std::make_shared<AudioCapture>(clock);
                              },
                              [](std::optional<QString>, QObject* parent) {
                                  return InfraHandle{new QObject(parent),
                                                     [](bool) -> QCoro::Task<void> {
                                                         co_return;
                                                     }};
                              },
                              nullptr,
                              DeviceLogin::defaultAuthURL(),
                              QProcessEnvironment(),
                              settings.path()};
    int status = 0;
    {
        AppModel model(std::move(services), true);
        QQmlEngine engine;
        configureViewEngine(engine);
        WindowRegistry windows(engine);
        addAppWindows(windows);
        ViewContext context(&model, nullptr, nullptr, &windows, workspace);
        windows.setContext(&context);
        PopoverController controller;
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Popover.qml")));
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("context"), QVariant::fromValue(&context)},
             {QStringLiteral("popover"), QVariant::fromValue(&controller)}});
        auto* popover = qobject_cast<QQuickWindow*>(made);
        if (!popover) {
            say(QStringLiteral("FAIL: the popover did not load: ") + component.errorString());
            return 1;
        }
        controller.registerWindow(popover);
        const auto showPopover = [&] {
            popover->setPosition(20, 20);
            popover->show();
            popover->requestActivate();
        };
        showPopover();

        QObject::connect(&model, &AppModel::captureChanged, [&] {
            CaptureSession* call = model.captureObject();
            if (!call)
                return;
            QObject::connect(call, &CaptureSession::meetingIDChanged, call, [call] {
                if (call->meetingID())
                    say(QStringLiteral("meeting: ") + *call->meetingID());
            });
        });
        QObject::connect(&model, &AppModel::savedCallIDChanged, [&] {
            if (model.savedCallID())
                say(QStringLiteral("saved call: ") + *model.savedCallID());
        });
        QObject::connect(&model, &AppModel::errorChanged, [&] {
            if (model.error())
                say(QStringLiteral("error: ") + *model.error() + QStringLiteral(" / ") +
                    model.errorDetails().value_or(QString()));
        });

        QTimer state;
        QObject::connect(&state, &QTimer::timeout, [&] { writeState(statePath); });
        state.start(100);

        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input.setEnabled(false);
                QCoreApplication::quit();
                return;
            }
            const QString command = QString::fromUtf8(buffer, int(n)).trimmed();
            if (command.contains(QLatin1String("popover")))
                showPopover();
            if (command.contains(QLatin1String("quit")))
                QCoreApplication::quit();
        });
        status = app.exec();
        delete made;
    }
    saved = false;
    [](const SessionKeychain& keychain, QString host, bool& done) -> QCoro::Task<void> {
        co_await keychain.remove(host);
        done = true;
    }(keychain, host, saved);
    while (!saved)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return status;
}
