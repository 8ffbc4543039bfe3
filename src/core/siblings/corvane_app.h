#pragma once

#include "server/org.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace penlow {

/// One sibling application of the organisation: what it takes to find, open,
/// install or launch it.
struct CorvaneApp {
    /// Builds the launch arguments that hand an organisation to the app.
    /// Callable from any thread.
    using ArgumentsForOrg = std::function<QCoro::Task<QStringList>(Org)>;

    /// Registry key and the row's identity.
    QString id;
    /// Display name; also names the downloaded archive and the messages.
    QString name;
    /// One-word role shown beside the name.
    QString subtitle;
    /// Name of the row's symbol.
    QString symbol;
    /// Identifier the workspace resolves to an installed copy; none for a
    /// web-only app.
    std::optional<QString> bundleID;
    /// Page of an app that exists only on the web.
    std::optional<QUrl> webURL;
    /// Install page, or direct ZIP download, of a missing app.
    std::optional<QUrl> getURL;
    /// None when the app takes no launch arguments.
    ArgumentsForOrg argumentsForOrg;

    /// Every field but the argument builder.
    friend bool operator==(const CorvaneApp& a, const CorvaneApp& b) {
        return a.id == b.id && a.name == b.name && a.subtitle == b.subtitle &&
               a.symbol == b.symbol && a.bundleID == b.bundleID && a.webURL == b.webURL &&
               a.getURL == b.getURL;
    }
};

} // namespace penlow
