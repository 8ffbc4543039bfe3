#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class AppModel;
class ModelErrorPresenter;
class Workspace;

/// The sign-in window: the organisation's address, the device code while a
/// sign-in waits for the member's approval, and the sign-in itself. Hiding
/// the window ends a sign-in in flight.
class SignInPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by CallViews")
    Q_PROPERTY(QString loginURL READ loginURL WRITE setLoginURL NOTIFY changed)
    Q_PROPERTY(bool addressEnabled READ addressEnabled NOTIFY changed)
    /// A code waits for the member's approval: the code block shows.
    Q_PROPERTY(bool codeShown READ codeShown NOTIFY changed)
    /// "Enter this code at <device page>:".
    Q_PROPERTY(QString enterCodeLine READ enterCodeLine CONSTANT)
    Q_PROPERTY(QString userCode READ userCode NOTIFY changed)
    Q_PROPERTY(bool signInEnabled READ signInEnabled NOTIFY changed)
    /// Why "Sign in" cannot switch organisation now; empty otherwise.
    Q_PROPERTY(QString blockedLine READ blockedLine NOTIFY changed)
    Q_PROPERTY(penlow::ModelErrorPresenter* error READ error CONSTANT)
    Q_MOC_INCLUDE("app/calls/model_error_presenter.h")

public:
    static const QString finishCallFirstLine;

    /// `authURL` is the auth service the model signs in against; its device
    /// page is named in the window. `model` and `workspace` must outlive the
    /// presenter.
    SignInPresenter(AppModel& model, const Workspace& workspace, QUrl authURL,
                    QObject* parent = nullptr);

    QString loginURL() const;
    void setLoginURL(const QString& url);
    /// Not while signing in, while a call is held or an open call stops.
    bool addressEnabled() const;
    bool codeShown() const;
    /// The auth service's device page without its scheme.
    static QString devicePage(const QUrl& authURL);
    QString enterCodeLine() const;
    QString userCode() const;
    bool signInEnabled() const;
    QString blockedLine() const;
    ModelErrorPresenter* error() const { return m_error; }
    ModelErrorPresenter& errorView() const { return *m_error; }

    /// Starts the sign-in; the window closes (`done`) once it succeeds.
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void openSignInPage() const;
    Q_INVOKABLE void copyCode() const;
    /// Ends the sign-in in flight and forgets its code; the window closes.
    Q_INVOKABLE void cancel();
    /// The window hid: ends the sign-in in flight and forgets its code.
    Q_INVOKABLE void hidden();

Q_SIGNALS:
    void changed();
    /// The sign-in succeeded, or the member cancelled: the window closes.
    void done();

private:
    /// The address names an organisation other than the current one, and
    /// the model would not switch now.
    bool switchBlocked() const;

    AppModel& m_model;
    const Workspace& m_workspace;
    QUrl m_authURL;
    ModelErrorPresenter* m_error;
};

} // namespace penlow
