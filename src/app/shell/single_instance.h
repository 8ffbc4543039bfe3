#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

namespace penlow {

/// One application per desktop session: the first start owns
/// `com.corvane.penlow` on the session bus and answers
/// org.freedesktop.Application there; a second start asks it to Activate
/// and ends.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static const QString serviceName;
    static const QString objectPath;

    explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Takes the name; false when another instance holds it.
    bool claim();
    /// Asks the instance that holds the name to come forward; false when
    /// none answered.
    static bool activateRunning(QDBusConnection bus);

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void ActivateAction(const QString& name, const QVariantList& parameter,
                                     const QVariantMap& platformData);

Q_SIGNALS:
    /// Another start, or the desktop, asked the application to show itself.
    void activated();

private:
    QDBusConnection m_bus;
    bool m_claimed = false;
};

} // namespace penlow
