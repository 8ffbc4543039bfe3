#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace penlow {

/// The application's windows by identifier ("call", "login", ...). Each is
/// made from its QML file on first open, once; opening it again raises it.
/// A window's root is a Window with a `context` property, which receives
/// the application's ViewContext.
class WindowRegistry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the window registry")

public:
    explicit WindowRegistry(QQmlEngine& engine, QObject* parent = nullptr);
    ~WindowRegistry() override;

    /// Where a window first shows: where the window system puts it, or at
    /// the centre of its screen (a window manager may still place it its
    /// own way).
    enum class Placement { system, centred };

    /// Makes `id` open the window of `file`, a QML file of the Corvane
    /// module by its name ("CallWindow.qml").
    void add(const QString& id, const QString& file, Placement placement = Placement::system);
    bool contains(const QString& id) const { return m_files.contains(id); }
    /// What each window gets as its `context`.
    void setContext(QObject* context) { m_context = context; }

    /// Shows the window, made now when it was not yet; raises and activates
    /// it. None for an unknown identifier or a file that does not load.
    Q_INVOKABLE QWindow* open(const QString& id);
    /// The window once made.
    QWindow* window(const QString& id) const;

Q_SIGNALS:
    void opened(const QString& id);

private:
    QQmlEngine& m_engine;
    QObject* m_context = nullptr;
    QHash<QString, QString> m_files;
    QHash<QString, Placement> m_placements;
    QHash<QString, QPointer<QWindow>> m_windows;
};

} // namespace penlow
