#pragma once

#include "server/org.h"
#include "siblings/app_launcher.h"
#include "siblings/corvane_app.h"

#include "app/siblings/sibling_rows_model.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <optional>

namespace penlow {

/// The popover's apps section: one row per sibling app with what a click
/// will do, the launch under way per app and the text its last launch left.
/// The application keeps one for the whole run, so an installation that
/// outlives the popover still reports in its row. Recomputes the states when
/// shown (`refreshStates`) and whenever a window of the application takes
/// the focus.
///
/// Each row of `rows` is a map: `id`, `name`, `subtitle`, `symbol`,
/// `accessibleName`, `control` ("installing", "open", "web" or "get"),
/// `controlSymbol` (the symbol of the "open" and "web" controls), `help`, `progressLabel`,
/// `installing`, `hasMessage` and `message`. The section shows them through
/// `siblingRows`, which changes only the rows that change.
class AppsView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application keeps the apps section")
    Q_PROPERTY(penlow::SiblingRowsModel* siblingRows READ siblingRows CONSTANT)

public:
    /// Handles a click in place of the section when it answers true.
    using Override = std::function<bool(const CorvaneApp& app)>;
    /// Kept for the caller; launch failures show in the rows instead.
    using OnError = std::function<void(std::exception_ptr error)>;
    /// Rows for `apps` in their order; every click goes through `launcher`.
    AppsView(std::optional<Org> org, OnError onError, Override override, AppLauncher launcher,
             QList<CorvaneApp> apps, QObject* parent = nullptr);

    /// The organisation handed to the next launches.
    void setOrg(std::optional<Org> org);
    const std::optional<Org>& org() const { return m_org; }

    const QVariantList& rows() const { return m_rows; }
    SiblingRowsModel* siblingRows() const { return m_siblingRows; }
    /// The stored state of an app; none before the first refresh.
    std::optional<AppLauncher::State> storedState(const QString& id) const;

    /// Recomputes every app's state, keeping a just-installed app shown as
    /// installed while its desktop entry exists but is not yet resolved.
    Q_INVOKABLE void refreshStates();
    /// A click on the row of app `id` or on its control. Does nothing while
    /// that app is launching; otherwise asks to close the popover (unless it
    /// is a ZIP download), asks the override, and launches in a task of its
    /// own.
    Q_INVOKABLE void launch(const QString& id);

Q_SIGNALS:
    /// `rows` changed.
    void rowsChanged();
    /// The popover that shows the section should close.
    void dismissRequested();

private:
    static QCoro::Task<void> run(QPointer<AppsView> self, CorvaneApp app, std::optional<Org> org,
                                 AppLauncher launcher);
    void finish(const QString& id, const std::optional<ZipAppInstaller::Installation>& installation,
                const std::optional<QString>& failure);
    AppLauncher::State shownState(const CorvaneApp& app) const;
    QVariantMap row(const CorvaneApp& app) const;
    void publish();

    std::optional<Org> m_org;
    OnError m_onError;
    Override m_override;
    AppLauncher m_launcher;
    QList<CorvaneApp> m_apps;

    QHash<QString, AppLauncher::State> m_states;
    QSet<QString> m_installing;
    QHash<QString, QString> m_messages;
    QVariantList m_rows;
    SiblingRowsModel* m_siblingRows;
};

} // namespace penlow
