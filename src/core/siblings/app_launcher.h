#pragma once

#include "siblings/corvane_app.h"
#include "siblings/zip_app_installer.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace penlow {

class Workspace;

/// Decides whether a sibling app is installed, web-only or missing, and
/// carries out a click on it: opens the installed copy with the
/// organisation's launch arguments, opens its page, or installs it from its
/// ZIP archive and opens it. Every effect on the desktop is one of the
/// function members, so a presenter or a test can drive it without one.
/// Keeps no state; copies are independent. Used on the UI thread.
class AppLauncher {
public:
    /// What a click on an app will do.
    struct State {
        enum class Kind { installed, web, notInstalled };
        Kind kind = Kind::notInstalled;
        /// The installed app's desktop entry, the web page, or the install
        /// page or ZIP download (absent when a missing app has none).
        std::optional<QUrl> url;

        static State installed(QUrl entry) { return {Kind::installed, std::move(entry)}; }
        static State web(QUrl page) { return {Kind::web, std::move(page)}; }
        static State notInstalled(std::optional<QUrl> page) {
            return {Kind::notInstalled, std::move(page)};
        }
        friend bool operator==(const State&, const State&) = default;
    };

    /// The installed app of a bundle identifier, or none.
    using Resolver = std::function<std::optional<QUrl>(const QString& bundleID)>;
    /// Opens an installed app; throws when it cannot.
    using OpenApplication = std::function<QCoro::Task<void>(QUrl application)>;
    /// Opens an installed app with launch arguments; throws when it cannot.
    using OpenApplicationWithArguments =
        std::function<QCoro::Task<void>(QUrl application, QStringList arguments)>;
    /// Opens a page in the browser; whether the desktop took it.
    using OpenURL = std::function<bool(const QUrl& url)>;
    /// Installs an app from its archive; throws what the installer throws.
    using InstallArchive =
        std::function<QCoro::Task<ZipAppInstaller::Installation>(CorvaneApp app, QUrl archive)>;

    AppLauncher(Resolver resolver, OpenApplication openApplication, OpenURL openURL,
                InstallArchive installArchive,
                OpenApplicationWithArguments openApplicationWithArguments);

    /// The desktop's launcher: apps found and opened through `workspace`'s
    /// desktop entries, pages opened by it, archives installed by
    /// `installer`.
    static AppLauncher standard(std::shared_ptr<const Workspace> workspace,
                                std::shared_ptr<const ZipAppInstaller> installer);

    Resolver resolver;
    OpenApplication openApplication;
    OpenApplicationWithArguments openApplicationWithArguments;
    OpenURL openURL;
    InstallArchive installArchive;

    /// Installed when the resolver knows the app's bundle identifier, else
    /// its web page when it has one, else missing with its install page.
    State state(const CorvaneApp& app) const;

    /// Carries out a click on `app` with the state computed afresh: opens
    /// the installed app (with `org`'s launch arguments when there are an
    /// organisation and an argument builder), opens the web or install page,
    /// or installs the ZIP download and opens the result. Returns the
    /// installation when this call installed the app. Throws PenlowError
    /// "Could not open the page for <name>." or "No install page is available
    /// for <name>.", or what opening or installing threw (a session file
    /// written for a launch that failed is removed).
    QCoro::Task<std::optional<ZipAppInstaller::Installation>> launch(CorvaneApp app,
                                                                     std::optional<Org> org) const;
};

} // namespace penlow
