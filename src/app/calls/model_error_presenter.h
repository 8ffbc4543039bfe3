#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace penlow {

class AppModel;
class Workspace;

/// The application model's current error as the views show it: nothing
/// without an error line; otherwise the line, its details and, for an audio
/// failure, the button that opens the sound settings.
class ModelErrorPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by CallViews")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString line READ line NOTIFY changed)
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
    AppModel& m_model;
    const Workspace& m_workspace;
    std::function<void()> m_dismissPopover;
    /// Looked up once: the programs installed do not change under a view.
    bool m_canOpenSettings;
};

} // namespace penlow
