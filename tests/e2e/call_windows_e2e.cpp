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
#include "app/shell/popover_controller.h"
#include "app/shell/view_context.h"
#include "app/shell/view_setup.h"
#include "app/shell/window_catalog.h"
#include "app/shell/window_registry.h"
#include "e2e_member.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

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
    QString problem;
    const auto member = test::E2EMember::fromEnvironment(problem);
    if (!member) {
        say(QStringLiteral("FAIL: ") + problem);
        return 1;
    }
    test::E2EMember::await(member->saveSession());
    say(QStringLiteral("organisation: ") + member->host);

    // The desktop's own opener: the script puts a stand-in xdg-open first on
    // the PATH.
    Workspace workspace;
    int status = 0;
    {
        AppModel model(member->services(workspace), true);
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
    test::E2EMember::await(member->removeSession());
    return status;
}
