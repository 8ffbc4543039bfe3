/*
 * Decides how to launch an app: open an installed copy, open its web page, or fetch it and then
 * open the result. AppLauncher holds injected function objects, and `standard` wires them to a
 * Workspace and a ZipAppInstaller. `launch` copies the launcher into a coroutine that reads
 * `state` and acts on it. The organisation is passed as launch arguments only when the app
 * provides argumentsForOrg, and those arguments are discarded if opening fails.
 */
#include "siblings/app_launcher.h"

#include "base/error.h"
#include "platform/workspace.h"
#include "siblings/session_handoff.h"

namespace penlow {

namespace {

using Installation = ZipAppInstaller::Installation;

QCoro::Task<void> openWith(std::shared_ptr<const Workspace> workspace, QUrl application,
                           QStringList arguments) {
    // The open happens synchronously; the task finishes as soon as it is awaited.
    workspace->openApplication(application.toLocalFile(), arguments);
    co_return;
}

QCoro::Task<Installation> installWith(std::shared_ptr<const ZipAppInstaller> installer,
                                      CorvaneApp app, QUrl archive) {
    // The shared installer pointer is held by the coroutine until the install finishes.
    co_return co_await installer->install(std::move(app), std::move(archive));
}

// Opens the app at `application`, handing over the organisation when the app
// takes it.
QCoro::Task<void> open(AppLauncher self, CorvaneApp app, std::optional<Org> org, QUrl application) {
    // Without an organisation, or when the app takes none, the app is opened without arguments.
    if (!org || !app.argumentsForOrg) {
        co_await self.openApplication(application);
        co_return;
    }
    const QStringList arguments = co_await app.argumentsForOrg(*org);
    // If opening with the arguments fails, the handoff they carry is discarded and the original
    // error rethrown.
    try {
        co_await self.openApplicationWithArguments(application, arguments);
    } catch (...) {
        // The session file was for this launch only.
        SessionHandoff::discard(arguments);
        throw;
    }
}

void openPage(const AppLauncher& self, const CorvaneApp& app, const QUrl& page) {
    if (!self.openURL(page))
        throw PenlowError(QStringLiteral("Could not open the page for ") + app.name + u'.');
}

QCoro::Task<std::optional<Installation>> launchCopy(AppLauncher self, CorvaneApp app,
                                                    std::optional<Org> org) {
    using Kind = AppLauncher::State::Kind;
    const AppLauncher::State state = self.state(app);
    // The installed and web cases return here; only notInstalled continues to the download
    // handling below.
    switch (state.kind) {
    case Kind::installed:
        co_await open(self, app, org, *state.url);
        co_return std::nullopt;
    case Kind::web:
        openPage(self, app, *state.url);
        co_return std::nullopt;
    case Kind::notInstalled:
        break;
    }
    // A not-installed app without a download address cannot be launched.
    if (!state.url)
        throw PenlowError(QStringLiteral("No install page is available for ") + app.name + u'.');
    // A download address that is not an archive is opened as a page for the member to follow.
    if (!ZipAppInstaller::isArchive(*state.url)) {
        openPage(self, app, *state.url);
        co_return std::nullopt;
    }
    // Only an install done by this launch is returned; every other path yields an empty optional.
    Installation installation = co_await self.installArchive(app, *state.url);
    co_await open(self, app, org, installation.application);
    co_return installation;
}

} // namespace

AppLauncher::AppLauncher(Resolver resolver, OpenApplication openApplication, OpenURL openURL,
                         InstallArchive installArchive,
                         OpenApplicationWithArguments openApplicationWithArguments)
    : resolver(std::move(resolver))
    , openApplication(std::move(openApplication))
    , openApplicationWithArguments(std::move(openApplicationWithArguments))
    , openURL(std::move(openURL))
    , installArchive(std::move(installArchive)) {
}

AppLauncher AppLauncher::standard(std::shared_ptr<const Workspace> workspace,
                                  std::shared_ptr<const ZipAppInstaller> installer) {
    return AppLauncher(
        [workspace](const QString& bundleID) -> std::optional<QUrl> {
            // A bundle id the workspace cannot find counts as not installed.
            if (auto entry = workspace->applicationEntry(bundleID))
                return QUrl::fromLocalFile(*entry);
            return std::nullopt;
        },
        [workspace](QUrl application) { return openWith(workspace, std::move(application), {}); },
        [workspace](const QUrl& url) { return workspace->openURL(url); },
        [installer](CorvaneApp app, QUrl archive) {
            return installWith(installer, std::move(app), std::move(archive));
        },
        [workspace](QUrl application, QStringList arguments) {
            return openWith(workspace, std::move(application), std::move(arguments));
        });
}

AppLauncher::State AppLauncher::state(const CorvaneApp& app) const {
    // An installed copy takes precedence over a web address, and a web address over the download
    // address.
    if (app.bundleID) {
        if (auto application = resolver(*app.bundleID))
            return State::installed(*application);
    }
    if (app.webURL)
        return State::web(*app.webURL);
    return State::notInstalled(app.getURL);
}

QCoro::Task<std::optional<ZipAppInstaller::Installation>>
AppLauncher::launch(CorvaneApp app, std::optional<Org> org) const {
    return launchCopy(*this, std::move(app), std::move(org));
}

} // namespace penlow
