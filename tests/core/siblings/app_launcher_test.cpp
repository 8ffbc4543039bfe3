/*
 * Tests AppLauncher with every desktop action replaced by a recording fake, so each case checks
 * the state or launch outcome together with the exact sequence of desktop calls. A record with no
 * bundle id but a web page only opens that page. One whose bundle id the resolver knows is opened,
 * with organisation arguments when both a builder and an organisation exist. A missing one opens
 * its install page, or, when the install address ends in .zip in any case, is installed and the
 * new entry opened. Cases are table-driven, and each gets a fresh FakeDesktop whose flags script
 * the resolver, page opener, installer and openers.
 */
#include "siblings/app_launcher.h"

#include "base/error.h"
#include "siblings/app_registry.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;

namespace {

using Installation = ZipAppInstaller::Installation;
using State = AppLauncher::State;

// The entry the fake resolver returns for any known id. installedEntry is what the fake installer
// yields, so the expected "open" lines show which path opened the app.
const QUrl entry = QUrl::fromLocalFile(QStringLiteral("/data/applications/com.x.app.desktop"));
const QUrl installedEntry =
    QUrl::fromLocalFile(QStringLiteral("/data/applications/com.x.new.desktop"));
// The fake installer's result, which launch must also return after a successful ZIP install.
const Installation installation{installedEntry,
                                QUrl::fromLocalFile(QStringLiteral("/data/Corvane/Applications"))};

// Every record shares id, name and texts; only the bundle id, the install address and the presence
// of the argument builder vary, and every caller here leaves webURL empty. The builder answers
// --org followed by the organisation's address.
CorvaneApp app(std::optional<QString> bundleID, std::optional<const char*> webURL,
               std::optional<const char*> getURL, bool withArguments = true) {
    CorvaneApp record{QStringLiteral("x"),    QStringLiteral("X App"),
                      QStringLiteral("tool"), QStringLiteral("hammer"),
                      std::move(bundleID),    std::nullopt,
                      std::nullopt,           {}};
    if (webURL)
        record.webURL = QUrl(QString::fromLatin1(*webURL));
    if (getURL)
        record.getURL = QUrl(QString::fromLatin1(*getURL));
    if (withArguments)
        record.argumentsForOrg = [](Org org) -> QCoro::Task<QStringList> {
            co_return QStringList{QStringLiteral("--org"), org.url().toString()};
        };
    return record;
}

/// A launcher whose desktop is a log of calls with scripted outcomes.
struct FakeDesktop {
    // Each fake action appends one line prefixed by its kind, so a test compares the order of
    // actions as well as which ones ran.
    std::vector<QString> calls;
    // When set, the resolver answers with entry for any id; when clear, the app counts as missing.
    bool knowsApp = false;
    // Returned by the page opener; false stands for the desktop refusing to open the URL.
    bool pagesOpen = true;
    // These make both openers or the installer throw the exact messages the launch table expects.
    bool openFails = false;
    bool installFails = false;

    // The five callbacks, in order: resolve an id, open an entry, open a page, install from an
    // archive, and open an entry with arguments. Both openers log as "open". The lambdas capture
    // this, so a launcher must not outlive its FakeDesktop.
    AppLauncher launcher() {
        return AppLauncher(
            [this](const QString& id) -> std::optional<QUrl> {
                calls.push_back(QStringLiteral("resolve ") + id);
                return knowsApp ? std::optional(entry) : std::nullopt;
            },
            [this](QUrl application) -> QCoro::Task<void> {
                calls.push_back(QStringLiteral("open ") + application.toString());
                if (openFails)
                    throw PenlowError(QStringLiteral("Could not start x: Permission denied."));
                co_return;
            },
            [this](const QUrl& url) {
                calls.push_back(QStringLiteral("page ") + url.toString());
                return pagesOpen;
            },
            [this](CorvaneApp app, QUrl archive) -> QCoro::Task<Installation> {
                calls.push_back(QStringLiteral("install ") + app.id + u' ' + archive.toString());
                if (installFails)
                    throw PenlowError(QStringLiteral("The ZIP contains no application."));
                co_return installation;
            },
            [this](QUrl application, QStringList arguments) -> QCoro::Task<void> {
                calls.push_back(QStringLiteral("open ") + application.toString() + u' ' +
                                arguments.join(u' '));
                if (openFails)
                    throw PenlowError(QStringLiteral("Could not start x: Permission denied."));
                co_return;
            });
    }
};

// A known bundle id gives installed with the resolved entry. The meet record gives web with its
// page. An unknown id gives notInstalled carrying the install address, or nothing when there is
// none.
TEST(AppLauncher, StateFollowsTheResolverThenTheWebPageThenTheInstallPage) {
    const std::optional<QUrl> none;
    struct Case {
        const char* name;
        CorvaneApp app;
        bool known;
        State expected;
    } cases[] = {
        {"known, with an install page", app("com.x.app", {}, "https://c.com/x.zip"), true,
         State::installed(entry)},
        {"the meet record", AppRegistry::apps()[2], true,
         State::web(QUrl(QStringLiteral("https://corvane.com/meet")))},
        {"unknown, no install page", app("com.x.app", {}, {}), false, State::notInstalled(none)},
        {"unknown, with an install page", app("com.x.app", {}, "https://c.com/x.zip"), false,
         State::notInstalled(QUrl(QStringLiteral("https://c.com/x.zip")))},
    };
    for (const Case& c : cases) {
        FakeDesktop desktop;
        desktop.knowsApp = c.known;
        EXPECT_EQ(desktop.launcher().state(c.app), c.expected) << c.name;
    }
    // State equality compares both kind and address: two notInstalled states differ by address,
    // and installed and web differ by kind even though both carry entry.
    EXPECT_FALSE(State::notInstalled(none) == State::notInstalled(entry));
    EXPECT_FALSE(State::installed(entry) == State::web(entry));
}

TEST(AppLauncher, LaunchOpensInstallsOrFails) {
    const Org org = Org::fromHost(QStringLiteral("acme.example"));
    const QString entryText = entry.toString();
    const QString newEntry = installedEntry.toString();
    // setUp scripts the fake before launch. Launch returns an installation only on the ZIP path,
    // so a default result of nullopt with an empty failure means the launch succeeded without
    // installing.
    struct Case {
        const char* name;
        CorvaneApp app;
        std::optional<Org> org;
        std::function<void(FakeDesktop&)> setUp;
        std::vector<QString> calls;
        std::optional<Installation> result = std::nullopt;
        QString failure = {};
    };
    // An organisation without a builder, or a builder without an organisation, opens the entry
    // with no arguments. A failed open after a good install still throws, so no installation is
    // returned.
    const std::vector<Case> cases{
        {"meet opens its page once",
         AppRegistry::apps()[2],
         org,
         {},
         {QStringLiteral("page https://corvane.com/meet")}},
        {"web page the desktop refuses",
         AppRegistry::apps()[2],
         org,
         [](FakeDesktop& d) { d.pagesOpen = false; },
         {QStringLiteral("page https://corvane.com/meet")},
         std::nullopt,
         QStringLiteral("Could not open the page for Meet.")},
        {"installed, with organisation and builder",
         app("com.x.app", {}, {}),
         org,
         [](FakeDesktop& d) { d.knowsApp = true; },
         {QStringLiteral("resolve com.x.app"),
          QStringLiteral("open ") + entryText + QStringLiteral(" --org https://acme.example")}},
        {"installed, no organisation",
         app("com.x.app", {}, {}),
         std::nullopt,
         [](FakeDesktop& d) { d.knowsApp = true; },
         {QStringLiteral("resolve com.x.app"), QStringLiteral("open ") + entryText}},
        {"installed, no builder",
         app("com.x.app", {}, {}, false),
         org,
         [](FakeDesktop& d) { d.knowsApp = true; },
         {QStringLiteral("resolve com.x.app"), QStringLiteral("open ") + entryText}},
        {"installed, opening fails",
         app("com.x.app", {}, {}),
         org,
         [](FakeDesktop& d) {
             d.knowsApp = true;
             d.openFails = true;
         },
         {QStringLiteral("resolve com.x.app"),
          QStringLiteral("open ") + entryText + QStringLiteral(" --org https://acme.example")},
         std::nullopt,
         QStringLiteral("Could not start x: Permission denied.")},
        {"missing, no install page",
         app("com.x.app", {}, {}),
         org,
         {},
         {QStringLiteral("resolve com.x.app")},
         std::nullopt,
         QStringLiteral("No install page is available for X App.")},
        {"missing, install page",
         app("com.x.app", {}, "https://c.com/get.html"),
         org,
         {},
         {QStringLiteral("resolve com.x.app"), QStringLiteral("page https://c.com/get.html")}},
        {"missing, install page the desktop refuses",
         app("com.x.app", {}, "https://c.com/get.html"),
         org,
         [](FakeDesktop& d) { d.pagesOpen = false; },
         {QStringLiteral("resolve com.x.app"), QStringLiteral("page https://c.com/get.html")},
         std::nullopt,
         QStringLiteral("Could not open the page for X App.")},
        {"missing, ZIP download",
         app("com.x.app", {}, "https://c.com/X.ZIP"),
         org,
         {},
         {QStringLiteral("resolve com.x.app"), QStringLiteral("install x https://c.com/X.ZIP"),
          QStringLiteral("open ") + newEntry + QStringLiteral(" --org https://acme.example")},
         installation},
        {"missing, ZIP download, no organisation",
         app("com.x.app", {}, "https://c.com/x.zip"),
         std::nullopt,
         {},
         {QStringLiteral("resolve com.x.app"), QStringLiteral("install x https://c.com/x.zip"),
          QStringLiteral("open ") + newEntry},
         installation},
        {"missing, installation fails",
         app("com.x.app", {}, "https://c.com/x.zip"),
         org,
         [](FakeDesktop& d) { d.installFails = true; },
         {QStringLiteral("resolve com.x.app"), QStringLiteral("install x https://c.com/x.zip")},
         std::nullopt,
         QStringLiteral("The ZIP contains no application.")},
        {"missing, installed but opening fails",
         app("com.x.app", {}, "https://c.com/x.zip"),
         org,
         [](FakeDesktop& d) { d.openFails = true; },
         {QStringLiteral("resolve com.x.app"), QStringLiteral("install x https://c.com/x.zip"),
          QStringLiteral("open ") + newEntry + QStringLiteral(" --org https://acme.example")},
         std::nullopt,
         QStringLiteral("Could not start x: Permission denied.")},
    };
    // An empty expected failure means launch must not throw. The calls are compared even when it
    // does throw, which proves that later steps were skipped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        if (c.setUp)
            c.setUp(desktop);
        std::optional<Installation> result;
        QString failure;
        try {
            result = test::run(desktop.launcher().launch(c.app, c.org));
        } catch (const PenlowError& error) {
            failure = error.message();
        }
        EXPECT_EQ(failure.toStdString(), c.failure.toStdString());
        EXPECT_EQ(result, c.result);
        std::vector<std::string> calls;
        for (const QString& call : desktop.calls)
            calls.push_back(call.toStdString());
        std::vector<std::string> expected;
        for (const QString& call : c.calls)
            expected.push_back(call.toStdString());
        EXPECT_EQ(calls, expected);
    }
}

// With the registry's session-file builder, the open after resolve receives a --session-file path
// under root. When that open fails, root must be left empty.
TEST(AppLauncher, ASessionFileOfALaunchThatFailedIsRemoved) {
    QTemporaryDir temporary;
    const QString root = temporary.path() + QStringLiteral("/handoff");
    CorvaneApp radio = app("com.x.radio", {}, {});
    // The loader ignores the host and returns a token that stays valid for another day, so the
    // builder writes a session file for this launch.
    radio.argumentsForOrg = AppRegistry::organisationArgumentsAndSessionFile(
        [](QString) -> QCoro::Task<std::optional<MemberSession>> {
            co_return MemberSession{QStringLiteral("cses_x"), std::nullopt,
                                    QDateTime::currentDateTimeUtc().addDays(1)};
        },
        root, std::make_shared<test::ManualClock>(QDateTime::currentDateTimeUtc()));
    FakeDesktop desktop;
    desktop.knowsApp = true;
    desktop.openFails = true;
    EXPECT_THROW(
        test::run(desktop.launcher().launch(radio, Org::fromHost(QStringLiteral("acme.example")))),
        PenlowError);
    // One resolve and one open, with no install because the resolver knows the app.
    ASSERT_EQ(desktop.calls.size(), 2u);
    EXPECT_TRUE(desktop.calls[1].contains(QStringLiteral("--session-file ") + root));
    EXPECT_TRUE(QDir(root).isEmpty());
}

} // namespace
