#pragma once

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>

#include <optional>

namespace penlow::test {

/// One object of a program's accessible tree as a screen reader reads it.
struct AccessibleNode {
    QString role;
    QString name;
    QString description;
    /// On screen now (AT-SPI's "showing"): what a screen reader reads out.
    bool showing = false;
    /// Where the object is on the accessibility bus.
    QString service;
    QString path;
    QList<AccessibleNode> children;

    /// Every node below this one, this one first, depth first.
    QList<const AccessibleNode*> all() const;
    /// The tree as indented "role: name" lines, hidden ones marked, for a
    /// failure message.
    QString dump(int depth = 0) const;
};

/// The desktop's accessibility bus, started on the private session bus as a
/// desktop session starts it, and read over AT-SPI the way assistive
/// technology reads it.
class AccessibilityBus {
public:
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    /// Whether the bus came up (its launcher owns org.a11y.Bus).
    bool isUp() const { return m_bus.has_value() && m_bus->isConnected(); }
    /// The tree of the application that process `pid` registered; none while
    /// it has not registered.
    std::optional<AccessibleNode> application(qint64 pid) const;
    /// Does the object's first action (a button's press) as assistive
    /// technology does; whether the object did it.
    bool press(const AccessibleNode& node) const;
    /// Where the object is on the screen; none when it has no extent.
    std::optional<QRect> screenBox(const AccessibleNode& node) const;

private:
    AccessibleNode read(const QString& service, const QString& path, int depth) const;

    QProcess m_launcher;
    std::optional<QDBusConnection> m_bus;
};

} // namespace penlow::test
