#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace penlow {

class AppModel;
class CaptureSession;
class Workspace;

/// The application model's current error as the views show it: nothing
/// without an error line; otherwise the line, its details and, for an audio
/// failure, the button that opens the sound settings. A line the call's live
/// panel already shows is not shown twice.
class ModelErrorPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by CallViews")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString line READ line NOTIFY changed)
    /// Whether the line and its details show: not while the call's live
    /// panel shows the same line (a failed call's error is the model's too).
    Q_PROPERTY(bool lineShown READ lineShown NOTIFY changed)
    /// The details, or null.
    Q_PROPERTY(QVariant details READ details NOTIFY changed)
    Q_PROPERTY(bool settingsButtonShown READ settingsButtonShown NOTIFY changed)
    Q_PROPERTY(QString settingsButtonTitle READ settingsButtonTitle NOTIFY changed)

public:
    /// `dismissPopover` closes the popover; empty outside it. `model` and
    /// `workspace` must outlive the presenter.
    ModelErrorPresenter(AppModel& model, const Workspace& workspace,
                        std::function<void()> dismissPopover, QObject* parent = nullptr);

    bool shown() const;
    QString line() const;
    bool lineShown() const;
    QVariant details() const;
    /// An audio failure with a line, on a desktop with a sound settings
    /// program: where none is found the line already says where to go.
    bool settingsButtonShown() const;
    QString settingsButtonTitle() const;

    /// Closes the popover when inside it, then opens the sound settings.
    Q_INVOKABLE void openSettings() const;

Q_SIGNALS:
    void changed();

private:
    /// Follows the model's call, whose notice may repeat the line.
    void followCapture();

    AppModel& m_model;
    QPointer<CaptureSession> m_session;
    QList<QMetaObject::Connection> m_sessionConnections;
    const Workspace& m_workspace;
    std::function<void()> m_dismissPopover;
    /// Looked up once: the programs installed do not change under a view.
    bool m_canOpenSettings;
};

} // namespace penlow
