#pragma once

#include "app/calls/capture_status_content.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace penlow {

class AppModel;

/// The live panel of the application model's call, in the popover or under
/// the take-notes form: every text, row and action of it, following the
/// model's `capture` and that session's published values.
class CaptureStatusPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by CallViews")
    /// The model holds a call: the panel shows.
    Q_PROPERTY(bool present READ present NOTIFY changed)
    /// "preparing", "finished" or "live".
    Q_PROPERTY(QString layout READ layout NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString healthLine READ healthLine NOTIFY changed)
    Q_PROPERTY(QString uploadLine READ uploadLine NOTIFY changed)
    Q_PROPERTY(bool silenceWarning READ silenceWarning NOTIFY changed)
    Q_PROPERTY(QString silenceText READ silenceText CONSTANT)
    Q_PROPERTY(bool signInNotice READ signInNotice NOTIFY changed)
    Q_PROPERTY(bool errorNotice READ errorNotice NOTIFY changed)
    Q_PROPERTY(QString noticeLine READ noticeLine NOTIFY changed)
    /// The notice's details, or null.
    Q_PROPERTY(QVariant noticeDetails READ noticeDetails NOTIFY changed)
    Q_PROPERTY(bool stopShown READ stopShown NOTIFY changed)
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)
    Q_PROPERTY(bool backShown READ backShown NOTIFY changed)
    Q_PROPERTY(bool backEnabled READ backEnabled NOTIFY changed)
    Q_PROPERTY(bool notesShown READ notesShown NOTIFY changed)

public:
    /// Closes the popover; empty outside it.
    using Dismiss = std::function<void()>;
    /// Opens a window of the application by identifier and brings the
    /// application to the front.
    using OpenWindow = std::function<void(const QString& id)>;

    /// Where the panel shows: the popover's content (in the popover, or in
    /// the window that stands in for it without a tray), or the take-notes
    /// window, whose stop opens the notes once they exist.
    enum class Place { popoverContent, takeNotesWindow };

    /// `model` must outlive the presenter.
    CaptureStatusPresenter(AppModel& model, Place place, Dismiss dismissPopover,
                           OpenWindow openWindow, QObject* parent = nullptr);
    ~CaptureStatusPresenter() override;

    bool present() const { return m_session != nullptr; }
    const CaptureStatusContent& content() const { return m_content; }

    QString layout() const;
    QString headline() const { return m_content.headline; }
    QString healthLine() const { return m_content.healthLine; }
    QString uploadLine() const { return m_content.uploadLine; }
    bool silenceWarning() const { return m_content.silenceWarning; }
    static QString silenceText();
    bool signInNotice() const { return m_content.signInNotice; }
    bool errorNotice() const { return m_content.errorNotice; }
    QString noticeLine() const { return m_content.noticeLine; }
    QVariant noticeDetails() const;
    bool stopShown() const { return m_content.stopShown; }
    bool stopEnabled() const { return m_content.stopEnabled; }
    bool backShown() const { return m_content.backShown; }
    bool backEnabled() const { return m_content.backEnabled; }
    bool notesShown() const { return m_content.notesShown; }

    /// "Stop & write notes": stops the call in a task; the lobby opens
    /// afterwards only in the take-notes window. The popover stays open.
    Q_INVOKABLE void stop();
    /// Closes the popover, opens the sign-in window for the call's organisation.
    Q_INVOKABLE void signIn();
    /// Closes the popover, opens the call's notes.
    Q_INVOKABLE void openNotes();
    /// Lets go of a failed or superseded call and lists it among the open
    /// calls again; the popover stays open.
    Q_INVOKABLE void back();
    /// Closes the popover, lets go of the call, opens the take-notes window.
    Q_INVOKABLE void takeNotesOnAnotherCall();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runStop(QPointer<CaptureStatusPresenter> self, AppModel* model,
                                     bool openBrowser);
    void follow();
    void update();

    AppModel& m_model;
    Place m_place;
    Dismiss m_dismissPopover;
    OpenWindow m_openWindow;
    QPointer<CaptureSession> m_session;
    std::vector<QMetaObject::Connection> m_connections;
    CaptureStatusContent m_content;
    /// Pressed here and not returned yet.
    bool m_stopRunning = false;
};

} // namespace penlow
