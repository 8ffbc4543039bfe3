#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace penlow {

class Defaults;

/// Gives the subscriptions window its size limits, its first size and a
/// frame kept in the settings between runs. Each new window it is given is
/// configured once, one event-loop turn later, if it is still the one held.
class SubscriptionWindowFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by SubscriptionsViews")

public:
    static constexpr QSize minimumSize{760, 520};
    static constexpr QSize idealSize{960, 640};
    /// No maximum: the largest size a window takes.
    static constexpr int unbounded = (1 << 24) - 1;
    /// The settings key under which the window's frame is kept.
    static constexpr auto autosaveName = "subscriptionsWindowFrame";
    /// How often, at most, a frame that keeps changing is written.
    static constexpr int saveIntervalMs = 500;

    /// `defaults` must outlive the frame.
    explicit SubscriptionWindowFrame(Defaults& defaults, QObject* parent = nullptr);

    /// Holds `window` and configures it on the next turn; the window already
    /// held, or none, is ignored.
    Q_INVOKABLE void registerWindow(QWindow* window);
    /// Size limits, the saved frame (or the ideal size, centred), grown to
    /// the minimum; then the frame is saved under `name` as it changes and
    /// when the window closes.
    void configure(QWindow* window, const QString& name);

    /// The frame saved under `name`: an array of four finite numbers with a
    /// positive size; anything else is none.
    static std::optional<QRectF> savedFrame(const Defaults& defaults, const QString& name);

Q_SIGNALS:
    /// After `configure` ran on `window`.
    void configured(QWindow* window);

private:
    void save();

    Defaults& m_defaults;
    QPointer<QWindow> m_window;
    QPointer<QWindow> m_saving;
    QString m_name;
    QTimer m_saveTimer;
};

} // namespace penlow
