/*
 * Answers where-it-runs questions on a platform without translocation, so `revealOriginal` always
 * falls through to opening the download folder.
 */
#include "app/update/app_translocation.h"

#include "platform/workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace penlow {

bool AppTranslocation::isTranslocated() {
    return false;
}

std::optional<QUrl> AppTranslocation::originalURL(const QUrl&) {
    return std::nullopt;
}

void AppTranslocation::revealOriginal(const Workspace& workspace) {
    if (const auto original =
            originalURL(QUrl::fromLocalFile(QCoreApplication::applicationFilePath()))) {
        workspace.openURL(*original);
        return;
    }
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // When Qt reports no download location, this falls back to a "Downloads" folder in the home
    // directory.
    if (downloads.isEmpty())
        downloads = QDir::home().filePath(QStringLiteral("Downloads"));
    // The trailing slash marks the URL as a directory.
    workspace.openURL(QUrl::fromLocalFile(downloads + QLatin1Char('/')));
}

} // namespace penlow
