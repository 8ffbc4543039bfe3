#pragma once

#include "server/open_call.h"

#include "app/shell/open_calls_model.h"
#include "app/shell/popover_controller.h"
#include "app/shell/view_context.h"
#include <QLocale>

#include <QObject>
#include <QPointer>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace penlow {

/// What the popover's content shows and does, below the toolbar: the inbox
/// and desktop-notification controls, the actions, the open calls or the
/// saved call, and the footer. Its sections are placed by MenuContent.qml.
class PopoverPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(penlow::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(penlow::PopoverController* popover MEMBER m_popover NOTIFY popoverChanged)
    Q_PROPERTY(QString inboxLabel READ inboxLabel NOTIFY changed)
    Q_PROPERTY(bool desktopNotifications READ desktopNotifications NOTIFY changed)
    /// Empty when no line shows under the toggle.
    Q_PROPERTY(QString feedLine READ feedLine NOTIFY changed)
    Q_PROPERTY(bool takeNotesEnabled READ takeNotesEnabled NOTIFY changed)
    Q_PROPERTY(bool showNotes READ showNotes NOTIFY changed)
    Q_PROPERTY(bool showCapture READ showCapture NOTIFY changed)
    Q_PROPERTY(bool showSavedCall READ showNotes NOTIFY changed)
    Q_PROPERTY(bool loadingOpenCalls READ loadingOpenCalls NOTIFY changed)
    /// The idle panel (saved call, open-call search, open calls) has a line
    /// to show; otherwise it takes no room at all.
    Q_PROPERTY(bool showIdlePanel READ showIdlePanel NOTIFY changed)
    Q_PROPERTY(bool showOpenCalls READ showOpenCalls NOTIFY changed)
    /// A row per open call, kept in step with the calls as they change.
    Q_PROPERTY(penlow::OpenCallsModel* openCalls READ openCalls CONSTANT)
    Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY changed)
    /// Why "Check for updates…" is off for good; empty when it is not.
    Q_PROPERTY(QString updatesHelp READ updatesHelp NOTIFY changed)
    /// Empty before a subscription reading exists.
    Q_PROPERTY(QString lastFetch READ lastFetch NOTIFY changed)

public:
    struct OpenCallRow {
        QString id;
        QString line;
        QString stopHelp;
        bool stopEnabled;
        friend bool operator==(const OpenCallRow&, const OpenCallRow&) = default;
    };

    /// "Inbox", or "Inbox · N unread" for a signed-in member with unread items.
    static QString inboxLabel(bool signedIn, int unread);
    /// The line under the toggle: the feed's human line, else its delivery
    /// line; none signed out, with the toggle off, or when both are empty.
    static std::optional<QString> feedLine(bool signedIn, bool desktopNotifications,
                                           const QString& humanLine, const QString& deliveryLine);
    /// "Call still open: <title> with <counterpart> · started <start>", the
    /// start in the locale's abbreviated date and short time in `zone`.
    static QString openCallLine(const OpenCall& call, const QLocale& locale, const QTimeZone& zone);
    /// While one call stops, every stop is disabled and only its own says
    /// "Stopping…".
    static std::vector<OpenCallRow> openCallRows(const std::vector<OpenCall>& calls,
                                                 const std::optional<QString>& stopping,
                                                 const QLocale& locale, const QTimeZone& zone);

    explicit PopoverPresenter(QObject* parent = nullptr);

    ViewContext* context() const { return m_context; }
    void setContext(ViewContext* context);

    QString inboxLabel() const;
    bool desktopNotifications() const;
    QString feedLine() const;
    bool takeNotesEnabled() const;
    bool showNotes() const;
    bool showCapture() const;
    bool loadingOpenCalls() const;
    bool showIdlePanel() const;
    bool showOpenCalls() const;
    /// The rows of `openCalls`: {id, line, stopHelp, stopEnabled} per open call.
    QVariantList openCallsList() const;
    OpenCallsModel* openCalls() const { return m_openCalls; }
    QString versionLabel() const;
    bool canCheckForUpdates() const;
    QString updatesHelp() const;
    QString lastFetch() const;

    /// The popover (or its window) was shown: refreshes.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void openInbox();
    Q_INVOKABLE void setDesktopNotifications(bool on);
    Q_INVOKABLE void takeNotes();
    Q_INVOKABLE void openNotes();
    Q_INVOKABLE void stopOpenCall(const QString& id);
    Q_INVOKABLE void openCallInBrowser(const QString& id);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void openWorkspace(const QString& id);
    /// The subscriptions row: the dashboard window.
    Q_INVOKABLE void openSubscriptions();

Q_SIGNALS:
    void contextChanged();
    void popoverChanged();
    void changed();

private:
    bool signedIn() const;
    /// Tells the view that its values changed, then brings `openCalls` in step.
    void publish();

    QPointer<ViewContext> m_context;
    QPointer<PopoverController> m_popover;
    std::vector<QMetaObject::Connection> m_connections;
    OpenCallsModel* m_openCalls;
};

} // namespace penlow
