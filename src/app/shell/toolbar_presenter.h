#pragma once

#include "app/shell/org_menu_item.h"

#include "app/shell/popover_controller.h"
#include "app/shell/view_context.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace penlow {

/// What the popover's toolbar shows and does: the organisation menu, the
/// account button or menu, refresh and quit, the update entries.
class ToolbarPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(penlow::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(penlow::PopoverController* popover MEMBER m_popover NOTIFY popoverChanged)
    Q_PROPERTY(QString orgName READ orgName NOTIFY changed)
    Q_PROPERTY(QString orgHost READ orgHost NOTIFY changed)
    /// Lines of the organisation menu: {title, checked, separator, index},
    /// a separator before "Add organisation…"; titles as a menu shows them
    /// ('&' doubled); `index` is what `chooseOrg` takes.
    Q_PROPERTY(QVariantList orgItems READ orgItems NOTIFY changed)
    Q_PROPERTY(bool orgEntriesEnabled READ orgEntriesEnabled NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString accountHelp READ accountHelp NOTIFY changed)
    Q_PROPERTY(QString accountName READ accountName NOTIFY changed)
    Q_PROPERTY(QString accountDescription READ accountDescription NOTIFY changed)
    Q_PROPERTY(QString memberTitle READ memberTitle NOTIFY changed)
    Q_PROPERTY(bool organisationEnabled READ organisationEnabled NOTIFY changed)
    Q_PROPERTY(bool signOutEnabled READ signOutEnabled NOTIFY changed)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY changed)
    /// Why "Check for updates…" is off for good; empty when it is not.
    Q_PROPERTY(QString updatesHelp READ updatesHelp NOTIFY changed)

public:
    /// The account side of the toolbar for a model state.
    struct Account {
        bool signedIn;
        /// Hover help of the account action.
        QString help;
        /// First entry of the account menu.
        QString memberTitle;
        bool organisationEnabled;
        bool signOutEnabled;
        friend bool operator==(const Account&, const Account&) = default;
    };
    /// `email` none when signed out (empty when the session has none).
    static Account account(const std::optional<QString>& email, bool canChangeOrg, bool hasCapture,
                           bool stoppingOpenCall, bool signingIn);

    explicit ToolbarPresenter(QObject* parent = nullptr);

    ViewContext* context() const { return m_context; }
    void setContext(ViewContext* context);

    QString orgName() const;
    QString orgHost() const;
    QVariantList orgItems() const;
    bool orgEntriesEnabled() const;
    bool signedIn() const { return currentAccount().signedIn; }
    QString accountHelp() const { return currentAccount().help; }
    /// What assistive technology reads for the account action: the menu is
    /// "Account", described by its help (the member's e-mail); the sign-in
    /// button is its help alone.
    QString accountName() const { return accountNameOf(currentAccount()); }
    QString accountDescription() const {
        return currentAccount().signedIn ? currentAccount().help : QString();
    }
    static QString accountNameOf(const Account& account) {
        return account.signedIn ? QStringLiteral("Account") : account.help;
    }
    /// As a menu shows it ('&' doubled).
    QString memberTitle() const {
        return QString(currentAccount().memberTitle)
            .replace(QLatin1Char('&'), QStringLiteral("&&"));
    }
    bool organisationEnabled() const { return currentAccount().organisationEnabled; }
    bool signOutEnabled() const { return currentAccount().signOutEnabled; }
    bool canCheckForUpdates() const;
    QString updatesHelp() const;

    /// The organisation menu's entry at `index`.
    Q_INVOKABLE void chooseOrg(int index);
    Q_INVOKABLE void refreshEverything();
    /// The account button: the account menu when signed in
    /// (`accountMenuRequested`), else the sign-in window.
    Q_INVOKABLE void pressAccount();
    /// The account menu's first two entries: the sign-in window.
    Q_INVOKABLE void openAccount();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void quit();
    /// "Check for updates…": closes the popover, then checks when allowed.
    Q_INVOKABLE void checkForUpdates();

Q_SIGNALS:
    void contextChanged();
    void popoverChanged();
    void changed();
    /// The account button asks for its menu.
    void accountMenuRequested();

private:
    Account currentAccount() const;
    std::vector<OrgMenuItem> items() const;

    QPointer<ViewContext> m_context;
    QPointer<PopoverController> m_popover;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace penlow
