#pragma once

#include "async/task_handle.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace penlow {

class AppModel;
class CaptureStatusPresenter;
class Clock;
class ModelErrorPresenter;
class Workspace;

/// The take-notes window's form: the call's names, the disclosure the
/// member shares and acknowledges, and the start. Below it the window shows
/// the model's error, a way to sign in when the member session is missing or
/// has run out, and the panel of the call once one is held.
class CallWindowPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by CallViews")
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString counterpart READ counterpart WRITE setCounterpart NOTIFY changed)
    Q_PROPERTY(QString project READ project WRITE setProject NOTIFY changed)
    Q_PROPERTY(bool ack READ ack WRITE setAck NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
    Q_PROPERTY(QString disclosure READ disclosure CONSTANT)
    Q_PROPERTY(QString recordsLine READ recordsLine CONSTANT)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY changed)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY changed)
    /// The start is under way: its progress line shows.
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(bool signInShown READ signInShown NOTIFY changed)
    /// The call's panel shows below the form.
    Q_PROPERTY(bool captureShown READ captureShown NOTIFY changed)
    Q_PROPERTY(penlow::CaptureStatusPresenter* capture READ capture CONSTANT)
    Q_PROPERTY(penlow::ModelErrorPresenter* error READ error CONSTANT)
    Q_MOC_INCLUDE("app/calls/capture_status_presenter.h")
    Q_MOC_INCLUDE("app/calls/model_error_presenter.h")

public:
    /// Opens a window of the application by identifier and brings it to the
    /// front.
    using OpenWindow = std::function<void(const QString& id)>;

    /// The text shared with the other participants, exactly as shown and
    /// copied.
    static const QString disclosureText;

    /// `model` and `workspace` must outlive the form. `clock` tells when the
    /// member session runs out.
    CallWindowPresenter(AppModel& model, const Workspace& workspace, std::shared_ptr<Clock> clock,
                        OpenWindow openWindow, QObject* parent = nullptr);
    ~CallWindowPresenter() override;

    const QString& title() const { return m_title; }
    void setTitle(const QString& title);
    const QString& counterpart() const { return m_counterpart; }
    void setCounterpart(const QString& counterpart);
    const QString& project() const { return m_project; }
    void setProject(const QString& project);
    bool ack() const { return m_ack; }
    void setAck(bool ack);
    bool copied() const { return m_copied; }
    static QString disclosure() { return disclosureText; }
    static QString recordsLine();

    /// The model can start, the disclosure is acknowledged, and both names
    /// have more than white space and line breaks.
    bool startEnabled() const;
    bool cancelEnabled() const;
    bool starting() const;
    /// No member session, or one whose expiry has come.
    bool signInShown() const;
    bool captureShown() const;
    CaptureStatusPresenter* capture() const { return m_capture; }
    ModelErrorPresenter* error() const { return m_error; }
    CaptureStatusPresenter& capturePanel() const { return *m_capture; }
    ModelErrorPresenter& errorView() const { return *m_error; }

    /// Puts the disclosure on the clipboard; the button then reads "Copied".
    Q_INVOKABLE void copyDisclosure();
    /// Starts the call with the fields as they stand; `started` once it runs.
    Q_INVOKABLE void start();
    /// Opens the sign-in window; the sign-in address stays as it is.
    Q_INVOKABLE void signIn();
    /// Empties the form, as when the window hides.
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void changed();
    /// The call started: the window closes.
    void started();

private:
    static QCoro::Task<void> runStart(QPointer<CallWindowPresenter> self, AppModel* model,
                                      QString title, QString counterpart, QString project,
                                      bool ack);
    /// Re-reads the member's expiry and waits for it once more.
    void watchExpiry();

    AppModel& m_model;
    std::shared_ptr<Clock> m_clock;
    OpenWindow m_openWindow;
    CaptureStatusPresenter* m_capture;
    ModelErrorPresenter* m_error;
    QString m_title;
    QString m_counterpart;
    QString m_project;
    bool m_ack = false;
    bool m_copied = false;
    bool m_expired = true;
    std::optional<TaskHandle<void>> m_expiryWait;
};

} // namespace penlow
