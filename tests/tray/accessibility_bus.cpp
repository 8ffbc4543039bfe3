/*
 * Starts an accessibility bus and reads applications' accessible trees over it, as a screen reader
 * would. The constructor launches at-spi-bus-launcher in a process group of its own, waits until
 * it owns org.a11y.Bus on the session bus, asks it for the bus address and opens a private
 * connection there. Once that connection exists, `isUp` holds and the other calls work.
 * `application` picks the registry's entry owned by a given process and walks it with `read`.
 * `press` and `screenBox` each make one AT-SPI call on a node's service and path. The destructor
 * closes the connection first, then ends the launcher's whole group.
 */
#include "accessibility_bus.h"

#include "support/coroutine_runner.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>

#include <csignal>
#include <unistd.h>

namespace penlow::test {
namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
// Deeper than any view nests; a guard against a tree that loops.
constexpr int maximumDepth = 40;
// ATSPI_STATE_SHOWING in the state set's bit field.
constexpr int showingState = 25;

// Each call blocks for up to ten seconds. A failed or timed-out call comes back as an error
// message rather than a reply, which is why every caller checks the reply type before reading
// arguments.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, 10000);
}

// Properties.Get wraps its value in a variant. An error or an empty answer yields an empty string,
// so a node with no name reads as an empty name.
QString stringProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                       const QString& name) {
    const QDBusMessage reply =
        call(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {accessibleInterface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant().toString();
}

/// The (service, path) pairs of an a(so) answer.
QList<std::pair<QString, QString>> references(const QDBusMessage& reply) {
    QList<std::pair<QString, QString>> found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    // The first argument still holds the undecoded array. Each element is a (bus name, object
    // path) structure, read in that order.
    const auto array = qvariant_cast<QDBusArgument>(reply.arguments().at(0));
    array.beginArray();
    while (!array.atEnd()) {
        QString service;
        QDBusObjectPath path;
        array.beginStructure();
        array >> service >> path;
        array.endStructure();
        found.append({service, path.path()});
    }
    array.endArray();
    return found;
}

} // namespace

// Pre-order: the node first, then each child's own list in turn. A root with two leaf children
// gives [root, child1, child2].
QList<const AccessibleNode*> AccessibleNode::all() const {
    QList<const AccessibleNode*> nodes{this};
    for (const AccessibleNode& child : children)
        nodes.append(child.all());
    return nodes;
}

// Two spaces per level. A hidden Quit button at depth 2 gives four spaces, then "[hidden] push
// button: Quit".
QString AccessibleNode::dump(int depth) const {
    QString text = QString(depth * 2, QLatin1Char(' ')) +
                   (showing ? QString() : QStringLiteral("[hidden] ")) + role +
                   QStringLiteral(": ") + name;
    if (!description.isEmpty())
        text += QStringLiteral(" (") + description + QLatin1Char(')');
    text += QLatin1Char('\n');
    for (const AccessibleNode& child : children)
        text += child.dump(depth + 1);
    return text;
}

AccessibilityBus::AccessibilityBus() {
    const QString launcherName = QStringLiteral("org.a11y.Bus");
    QDBusConnectionInterface* session = QDBusConnection::sessionBus().interface();
    if (!session)
        return;
    // Enabled as when a screen reader runs: every toolkit on the bus exports
    // its tree. The launcher, the bus it starts and the registry that bus
    // activates form one process group of their own, ended together; none
    // holds the test's output open.
    m_launcher.setStandardOutputFile(QProcess::nullDevice());
    m_launcher.setStandardErrorFile(QProcess::nullDevice());
    // After setsid the launcher leads a new process group whose id is its own pid. The destructor
    // relies on this when it signals the negated pid to reach the bus and registry as well.
    m_launcher.setChildProcessModifier([] { ::setsid(); });
    m_launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                     {QStringLiteral("--launch-immediately"), QStringLiteral("--a11y=1")});
    if (!m_launcher.waitForStarted())
        return;
    // If the launcher never registers within 20 s, `m_bus` stays empty and `isUp` is false, so
    // every query returns nothing.
    if (!spinUntil([&] { return session->isServiceRegistered(launcherName).value(); },
                   std::chrono::seconds(20)))
        return;
    const QDBusMessage reply =
        call(QDBusConnection::sessionBus(), launcherName, QStringLiteral("/org/a11y/bus"),
             QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    // A fresh UUID in the connection name gives each instance its own connection instead of
    // reusing one opened earlier under the same name.
    m_bus = QDBusConnection::connectToBus(reply.arguments().at(0).toString(),
                                          QStringLiteral("penlow-a11y-") +
                                              QUuid::createUuid().toString(QUuid::Id128));
}

AccessibilityBus::~AccessibilityBus() {
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_bus->name());
    const qint64 group = m_launcher.processId();
    if (group > 0) {
        ::kill(-pid_t(group), SIGTERM);
        if (!m_launcher.waitForFinished(10000))
            ::kill(-pid_t(group), SIGKILL);
        m_launcher.waitForFinished();
    }
}

std::optional<AccessibleNode> AccessibilityBus::application(qint64 pid) const {
    if (!isUp())
        return std::nullopt;
    // The registry root has one child reference per registered application. Matching the pid of
    // each reference's bus owner ties a tree to one process.
    const auto applications = references(call(*m_bus, registryService, rootPath,
                                              accessibleInterface, QStringLiteral("GetChildren")));
    for (const auto& [service, path] : applications) {
        // An invalid reply means the owner could not be found; that entry is skipped.
        const QDBusReply<uint> owner = m_bus->interface()->servicePid(service);
        if (owner.isValid() && owner.value() == pid)
            return read(service, path, 0);
    }
    return std::nullopt;
}

bool AccessibilityBus::press(const AccessibleNode& node) const {
    if (!isUp())
        return false;
    const QDBusMessage reply =
        call(*m_bus, node.service, node.path, QStringLiteral("org.a11y.atspi.Action"),
             QStringLiteral("DoAction"), {QVariant::fromValue(0)});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().at(0).toBool();
}

std::optional<QRect> AccessibilityBus::screenBox(const AccessibleNode& node) const {
    if (!isUp())
        return std::nullopt;
    const QDBusMessage reply =
        call(*m_bus, node.service, node.path, QStringLiteral("org.a11y.atspi.Component"),
             QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))}); // screen coordinates
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // GetExtents answers with one (x, y, width, height) structure. An object with zero width or
    // height yields no box.
    const auto box = qvariant_cast<QDBusArgument>(reply.arguments().at(0));
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return QRect(x, y, width, height);
}

AccessibleNode AccessibilityBus::read(const QString& service, const QString& path,
                                      int depth) const {
    AccessibleNode node;
    node.service = service;
    node.path = path;
    const QDBusMessage role =
        call(*m_bus, service, path, accessibleInterface, QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        node.role = role.arguments().at(0).toString();
    node.name = stringProperty(*m_bus, service, path, QStringLiteral("Name"));
    node.description = stringProperty(*m_bus, service, path, QStringLiteral("Description"));
    const QDBusMessage states =
        call(*m_bus, service, path, accessibleInterface, QStringLiteral("GetState"));
    if (states.type() == QDBusMessage::ReplyMessage && !states.arguments().isEmpty()) {
        // The state set is an array of 32-bit words, and state n sits in word n/32 at bit n%32.
        // For showing (25) that is word 0, bit 25. An array too short to hold that word counts as
        // not showing.
        const auto words = qdbus_cast<QList<uint>>(states.arguments().at(0));
        node.showing = words.size() > showingState / 32 &&
                       (words[showingState / 32] >> (showingState % 32)) & 1u;
    }
    // At the depth limit the node keeps its own fields but gets no children, so a looping tree
    // ends instead of recursing forever.
    if (depth >= maximumDepth)
        return node;
    for (const auto& [childService, childPath] : references(
             call(*m_bus, service, path, accessibleInterface, QStringLiteral("GetChildren"))))
        node.children.append(read(childService, childPath, depth + 1));
    return node;
}

} // namespace penlow::test
