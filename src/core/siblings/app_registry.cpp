/*
 * Builds the fixed list of sibling apps and the argument builders each one launches with. `apps()`
 * builds the list once, from a LibsecretStore keychain, the default handoff folder and the shared
 * `handoffExpiry()`; `make` takes those parts from the caller instead. The desktop app gets only
 * the organisation flag. The radio player also gets a session file written by
 * `SessionHandoff::write` and then handed to the expiry. Meet has no bundle identifier and no
 * arguments, so it is opened on the web.
 */
#include "siblings/app_registry.h"

#include "async/clock.h"
#include "helpers/helper_installer.h"
#include "platform/secret_store.h"
#include "signin/session_keychain.h"

namespace penlow {

namespace {

// A coroutine only so that it fits `ArgumentsForOrg`; it awaits nothing and completes at once.
QCoro::Task<QStringList> organisation(Org org) {
    co_return QStringList{QStringLiteral("--org"), org.url().toString()};
}

QCoro::Task<QStringList> organisationAndSession(Org org, SessionHandoff::Keychain keychain,
                                                QString root, std::shared_ptr<const Clock> clock,
                                                std::shared_ptr<HandoffExpiry> expiry) {
    QStringList arguments{QStringLiteral("--org"), org.url().toString()};
    // An empty `path` means no session for the host, a keychain failure or a failed write; the
    // launch then goes ahead with the organisation flag alone.
    const auto path = co_await SessionHandoff::write(org.host(), keychain, root, *clock);
    if (path) {
        arguments << QStringLiteral("--session-file") << *path;
        // The expiry is told only once a file exists; without one, the file is left to the sweep
        // that runs before each later write.
        if (expiry)
            expiry->watch();
    }
    co_return arguments;
}

// The list's keyring and clocks live as long as the process, like the list
// (and are never destroyed, so no exit-time order matters).
SystemClock& processClock() {
    static auto* clock = new SystemClock;
    return *clock;
}

QUrl onDefaultHost(const char* path) {
    return QUrl(QStringLiteral("https://") + QLatin1String(defaultOrgHost) + QLatin1String(path));
}

} // namespace

CorvaneApp::ArgumentsForOrg AppRegistry::organisationArguments() {
    return organisation;
}

CorvaneApp::ArgumentsForOrg AppRegistry::organisationArgumentsAndSessionFile(
    SessionHandoff::Keychain keychain, QString handoffRoot, std::shared_ptr<const Clock> clock,
    std::shared_ptr<HandoffExpiry> expiry) {
    // The captures are copied into each call, so every launch asks the keychain again and shares
    // one clock and one expiry.
    return [keychain = std::move(keychain), root = std::move(handoffRoot), clock = std::move(clock),
            expiry = std::move(expiry)](Org org) {
        return organisationAndSession(std::move(org), keychain, root, clock, expiry);
    };
}

std::optional<QUrl> AppRegistry::httpsURL(const QString& text) {
    if (!text.startsWith(QLatin1String("https://")))
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QList<CorvaneApp> AppRegistry::make(SessionHandoff::Keychain keychain, QString handoffRoot,
                                    std::shared_ptr<const Clock> clock,
                                    std::shared_ptr<HandoffExpiry> expiry) {
    // Passing each address through `httpsURL` turns a malformed host into an absent page rather
    // than a broken link.
    const auto at = [](const char* path) {
        return httpsURL(onDefaultHost(path).toString());
    };
    // Desktop's `getURL` is a page, the radio player's is a direct ZIP download, and Meet has only
    // `webURL`.
    return {
        CorvaneApp{QStringLiteral("desktop"), QStringLiteral("Corvane"), QStringLiteral("desktop"),
                   QStringLiteral("macwindow"), QString::fromLatin1(desktopBundleID), std::nullopt,
                   at("/desktop"), organisationArguments()},
        CorvaneApp{QStringLiteral("velloran"), QStringLiteral("The Velloran"),
                   QStringLiteral("radio player"), QStringLiteral("radio"),
                   QString::fromLatin1(radioPlayerBundleID), std::nullopt,
                   at("/meet/download/TheVelloran.zip"),
                   organisationArgumentsAndSessionFile(std::move(keychain), std::move(handoffRoot),
                                                       std::move(clock), std::move(expiry))},
        CorvaneApp{QStringLiteral("meet"),
                   QStringLiteral("Meet"),
                   QStringLiteral("calls"),
                   QStringLiteral("video"),
                   std::nullopt,
                   at("/meet"),
                   std::nullopt,
                   {}},
    };
}

std::shared_ptr<HandoffExpiry> AppRegistry::handoffExpiry() {
    // Never destroyed: its wait must not end after the event loop has.
    static const auto* expiry = new std::shared_ptr<HandoffExpiry>(std::make_shared<HandoffExpiry>(
        SessionHandoff::defaultRoot(HelperInstaller::homeDirectory()),
        std::shared_ptr<Clock>(std::shared_ptr<void>(), &processClock())));
    return *expiry;
}

const QList<CorvaneApp>& AppRegistry::apps() {
    // The lambda runs once, on the first call; C++ makes that first initialisation thread-safe.
    static const QList<CorvaneApp> list = [] {
        static auto* store = new LibsecretStore;
        const SessionKeychain keychain(*store, processClock());
        // The keychain is copied into the reader. The store and clock it was built from are never
        // destroyed.
        SessionHandoff::Keychain reader = [keychain](QString host) {
            return keychain.load(std::move(host));
        };
        // Handoff files are written with a fresh SystemClock, while the expiry waits on the
        // process clock.
        return make(std::move(reader),
                    SessionHandoff::defaultRoot(HelperInstaller::homeDirectory()),
                    std::make_shared<SystemClock>(), handoffExpiry());
    }();
    return list;
}

} // namespace penlow
