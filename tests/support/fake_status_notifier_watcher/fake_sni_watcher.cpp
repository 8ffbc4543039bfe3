// A minimal org.kde.StatusNotifierWatcher with a host registered: items
// register with it and it tells who did, on stdout, one line per item
// ("registered <service><path>").
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <cstdio>

namespace {

// Exported by main over D-Bus with all its slots, signals and properties; the protected
// QDBusContext base is what lets a slot call message() to learn which bus client sent the call.
class Watcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList items() const { return m_items; }
    // Always answers that a host is there, while RegisterStatusNotifierHost below accepts a host
    // and does nothing with it.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& serviceOrPath) {
        // An item may give its object path only; the sender is its service.
        QString item = serviceOrPath;
        // Example: sender ":1.42" passing "/org/x/Item" is stored as ":1.42/org/x/Item";
        // "org.x.App" becomes "org.x.App/StatusNotifierItem"; "org.x.App/Item" is kept as given.
        if (item.startsWith(QLatin1Char('/')))
            item = message().service() + item;
        else if (!item.contains(QLatin1Char('/')))
            item += QStringLiteral("/StatusNotifierItem");
        // Nothing here filters repeats, so the same item registered twice is listed twice.
        m_items << item;
        std::printf("registered %s\n", qPrintable(item));
        // Flushed at once so a test reading the pipe sees each line as it happens, not when the
        // buffer fills.
        std::fflush(stdout);
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    // The object is exported before the name is claimed, so a client that sees the name can
    // already call it; if either step fails the process prints this one message and exits with 1.
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "penlow-fake-sni-watcher: the watcher name is taken\n");
        return 1;
    }
    // Printed only once both succeeded, so a test can wait for this line before starting items.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_sni_watcher.moc"
