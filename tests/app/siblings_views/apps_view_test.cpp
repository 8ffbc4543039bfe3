/*
 * Tests AppsView, the section that lists sibling apps and opens, installs or shows the web page
 * for each one. FakeDesktop stands in for the desktop behind an AppLauncher: it logs every call
 * and holds each asynchronous open or install at a gate until the test calls `finishOne`. Section
 * builds the view with an override callback and counts the dismiss requests the view emits. The
 * tests launch apps, release gates in order and then read the row maps. These checks cover
 * control, help, symbol, progress and message values, the organisation used for arguments, and
 * which rows and roles report a change.
 */
#include "app/siblings/apps_view.h"

#include "async/wakeup.h"
#include "base/error.h"
#include "support/coroutine_runner.h"
#include "support/model_change_log.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

using namespace penlow;

namespace {

using State = AppLauncher::State;
using Installation = ZipAppInstaller::Installation;

/// A desktop whose opens and installs wait until the test lets them end,
/// each with its scripted outcome.
struct FakeDesktop {
    // `known` holds the bundle IDs the resolver reports as installed. `calls` logs each open, page
    // and install in order. `pending` queues one wakeup per gated call, oldest first. `failure` is
    // the error each new gate will throw. `pagesOpen` is the page opener's result.
    QTemporaryDir data;
    QSet<QString> known;
    std::vector<QString> calls;
    std::deque<Wakeup> pending;
    std::optional<QString> failure;
    bool pagesOpen = true;

    QString entryPath(const QString& bundleID) const {
        return data.filePath(bundleID + QStringLiteral(".desktop"));
    }

    QCoro::Task<void> gate() {
        pending.emplace_back();
        const Wakeup wakeup = pending.back();
        // The failure is read when the call starts, so clearing `failure` later does not change a
        // call that is already waiting.
        const auto outcome = failure;
        co_await wakeup;
        if (outcome)
            throw PenlowError(*outcome);
    }
    /// Lets the oldest waiting call end and the section take its outcome.
    void finishOne() {
        // Releases gates in the order the calls began: for example, a ZIP's install first, then
        // the open that follows it.
        ASSERT_FALSE(pending.empty());
        Wakeup next = pending.front();
        pending.pop_front();
        next.wake();
        // Events are processed twice so that work queued by the resumed call also gets a chance to
        // run before the test reads the rows.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Callbacks, in order: resolver, opener, page opener, installer, and opener with arguments.
    AppLauncher launcher() {
        return AppLauncher(
            [this](const QString& id) -> std::optional<QUrl> {
                // Unknown bundle IDs resolve to nothing; a known one resolves to its `.desktop`
                // entry in the temporary folder.
                if (!known.contains(id))
                    return std::nullopt;
                return QUrl::fromLocalFile(entryPath(id));
            },
            [this](QUrl application) -> QCoro::Task<void> {
                calls.push_back(QStringLiteral("open ") + application.fileName());
                return gate();
            },
            [this](const QUrl& url) {
                calls.push_back(QStringLiteral("page ") + url.toString());
                // The page opener answers at once, without a gate; false makes the launcher fail
                // with "Could not open the page for App page.".
                return pagesOpen;
            },
            [this](CorvaneApp app, QUrl archive) -> QCoro::Task<Installation> {
                calls.push_back(QStringLiteral("install ") + archive.fileName());
                // A failing gate throws before the entry is written, so a failed install leaves no
                // entry behind.
                co_await gate();
                // Written as the installer writes it, but not yet known to
                // the resolver, as when the desktop has not indexed it.
                QFile entry(entryPath(*app.bundleID));
                entry.open(QIODevice::WriteOnly);
                co_return Installation{QUrl::fromLocalFile(entry.fileName()),
                                       QUrl::fromLocalFile(data.path())};
            },
            [this](QUrl application, QStringList arguments) -> QCoro::Task<void> {
                calls.push_back(QStringLiteral("open ") + application.fileName() +
                                QStringLiteral(" ") + arguments.join(QLatin1Char(' ')));
                return gate();
            });
    }
};

// Every record is named "App <id>" and carries "tool" and "hammer"; its argument function yields
// `--org` followed by the organisation's URL.
CorvaneApp record(const char* id, std::optional<QString> bundleID, std::optional<QUrl> webURL,
                  std::optional<QUrl> getURL) {
    return CorvaneApp{QString::fromLatin1(id),
                      QStringLiteral("App ") + QString::fromLatin1(id),
                      QStringLiteral("tool"),
                      QStringLiteral("hammer"),
                      std::move(bundleID),
                      std::move(webURL),
                      std::move(getURL),
                      [](Org org) -> QCoro::Task<QStringList> {
                          co_return QStringList{QStringLiteral("--org"), org.url().toString()};
                      }};
}

/// Three apps as the registry has them: one with a ZIP download, one with
/// an install page, one on the web only.
QList<CorvaneApp> apps() {
    // The ZIP link ends in an upper-case ".ZIP" and has an encoded space, which the install log
    // shows as "Zip App.ZIP".
    return {
        record("zip", QStringLiteral("com.x.zip"), std::nullopt,
               QUrl(QStringLiteral("https://x.test/get/Zip%20App.ZIP"))),
        record("page", QStringLiteral("com.x.page"), std::nullopt,
               QUrl(QStringLiteral("https://x.test/page"))),
        record("web", std::nullopt, QUrl(QStringLiteral("https://x.test/meet")), std::nullopt),
    };
}

// `overridden` records each app passed to the override callback, and `overrides` is the callback's
// answer; `dismissed` counts `dismissRequested` signals.
struct Section {
    FakeDesktop desktop;
    int dismissed = 0;
    std::vector<QString> overridden;
    bool overrides = false;
    std::unique_ptr<AppsView> view;

    Section() {
        view = std::make_unique<AppsView>(
            Org::fromHost(QStringLiteral("acme.test")), nullptr,
            [this](const CorvaneApp& app) {
                overridden.push_back(app.id);
                return overrides;
            },
            desktop.launcher(), apps());
        QObject::connect(view.get(), &AppsView::dismissRequested, [this] { ++dismissed; });
    }

    // A missing id records a test failure and returns an empty map, so later checks fail instead
    // of crashing.
    QVariantMap row(const QString& id) const {
        for (const auto& row : view->rows())
            if (row.toMap().value(QStringLiteral("id")) == id)
                return row.toMap();
        ADD_FAILURE() << "no row " << id.toStdString();
        return {};
    }
    QString control(const QString& id) const {
        return row(id).value(QStringLiteral("control")).toString();
    }
    std::optional<QString> message(const QString& id) const {
        const auto shown = row(id);
        if (!shown.value(QStringLiteral("hasMessage")).toBool())
            return std::nullopt;
        return shown.value(QStringLiteral("message")).toString();
    }
};

TEST(AppsView, RowsShowWhatAClickWillDoBeforeAnyRefresh) {
    Section section;
    section.desktop.known.insert(QStringLiteral("com.x.page"));
    // The resolver now knows one app: the rows, computed at construction,
    // still answer on the spot for what is not stored.
    section.view = std::make_unique<AppsView>(std::nullopt, nullptr, nullptr,
                                              section.desktop.launcher(), apps());
    // Nothing has been stored before a refresh, so the rows come from resolving each app on the
    // spot.
    EXPECT_FALSE(section.view->storedState(QStringLiteral("page")));

    struct Case {
        const char* id;
        const char* control;
        const char* help;
        const char* symbol;
    };
    for (const Case& c : {Case{"zip", "get", "Download and install", ""},
                          Case{"page", "open", "Open", "arrow.up.forward.app"},
                          Case{"web", "web", "Open", "safari"}}) {
        SCOPED_TRACE(c.id);
        const auto row = section.row(QString::fromLatin1(c.id));
        EXPECT_EQ(row.value(QStringLiteral("control")).toString(), QLatin1String(c.control));
        EXPECT_EQ(row.value(QStringLiteral("controlSymbol")).toString(), QLatin1String(c.symbol));
        EXPECT_EQ(row.value(QStringLiteral("help")).toString(), QLatin1String(c.help));
        EXPECT_FALSE(row.value(QStringLiteral("installing")).toBool());
        EXPECT_FALSE(row.value(QStringLiteral("hasMessage")).toBool());
    }
    const auto zip = section.row(QStringLiteral("zip"));
    EXPECT_EQ(zip.value(QStringLiteral("accessibleName")).toString(),
              QStringLiteral("App zip, tool"));
    EXPECT_EQ(zip.value(QStringLiteral("progressLabel")).toString(),
              QStringLiteral("Downloading and installing App zip"));

    // With nothing known anymore, the page app falls back to its non-ZIP download link: the
    // control is "get", the help is "Opens the install page", and the stored state records that
    // link.
    section.desktop.known.clear();
    section.view->refreshStates();
    const auto page = section.row(QStringLiteral("page"));
    EXPECT_EQ(page.value(QStringLiteral("control")).toString(), QStringLiteral("get"));
    EXPECT_EQ(page.value(QStringLiteral("help")).toString(),
              QStringLiteral("Opens the install page"));
    EXPECT_EQ(section.view->storedState(QStringLiteral("page")),
              State::notInstalled(QUrl(QStringLiteral("https://x.test/page"))));
}

TEST(AppsView, OpeningAnInstalledAppClosesThePopoverAndShowsProgressUntilItOpens) {
    Section section;
    section.desktop.known.insert(QStringLiteral("com.x.page"));
    section.view->refreshStates();

    // The override is asked once and the popover is dismissed; the row shows "installing" until
    // the gated open ends.
    section.view->launch(QStringLiteral("page"));
    EXPECT_EQ(section.dismissed, 1);
    EXPECT_EQ(section.overridden, std::vector<QString>{QStringLiteral("page")});
    EXPECT_EQ(section.control(QStringLiteral("page")), QStringLiteral("installing"));
    EXPECT_TRUE(section.row(QStringLiteral("page")).value(QStringLiteral("installing")).toBool());
    EXPECT_EQ(section.desktop.calls, std::vector<QString>{QStringLiteral(
                                         "open com.x.page.desktop --org https://acme.test")});

    section.desktop.finishOne();
    EXPECT_EQ(section.control(QStringLiteral("page")), QStringLiteral("open"));
    EXPECT_FALSE(section.message(QStringLiteral("page")));
}

TEST(AppsView, GettingAZipKeepsThePopoverOpenIgnoresRepeatClicksAndShowsTheInstalledApp) {
    Section section;
    QSignalSpy changes(section.view.get(), &AppsView::rowsChanged);

    // The second click arrives while the ZIP is installing and is ignored: the override is asked
    // once, and the rows change once.
    section.view->launch(QStringLiteral("zip"));
    section.view->launch(QStringLiteral("zip"));
    EXPECT_EQ(section.dismissed, 0);
    EXPECT_EQ(section.overridden.size(), 1u);
    EXPECT_EQ(section.control(QStringLiteral("zip")), QStringLiteral("installing"));
    EXPECT_EQ(changes.count(), 1);

    // Another app launches beside it.
    section.view->launch(QStringLiteral("web"));
    EXPECT_EQ(section.dismissed, 1);
    EXPECT_EQ(section.desktop.calls,
              (std::vector<QString>{QStringLiteral("install Zip App.ZIP"),
                                    QStringLiteral("page https://x.test/meet")}));

    // Installed; the row turns until the new app has opened too.
    section.desktop.finishOne();
    // The finished install queues an open of the new entry with the organisation arguments, so the
    // row keeps "installing".
    EXPECT_EQ(section.control(QStringLiteral("zip")), QStringLiteral("installing"));
    EXPECT_EQ(section.desktop.calls.back(),
              QStringLiteral("open com.x.zip.desktop --org https://acme.test"));
    section.desktop.finishOne();
    // The workspace does not know the bundle yet; its entry exists.
    EXPECT_EQ(section.control(QStringLiteral("zip")), QStringLiteral("open"));
    EXPECT_FALSE(section.message(QStringLiteral("zip")));
    // The resolver still does not know `com.x.zip`, yet the state stays "open" while its entry
    // file exists, as the next step shows.
    section.view->refreshStates();
    EXPECT_EQ(section.control(QStringLiteral("zip")), QStringLiteral("open"));

    // Once the entry is gone and the workspace still does not know it, Get is back.
    ASSERT_TRUE(QFile::remove(section.desktop.entryPath(QStringLiteral("com.x.zip"))));
    section.view->refreshStates();
    EXPECT_EQ(section.control(QStringLiteral("zip")), QStringLiteral("get"));
}

TEST(AppsView, AFailureStaysUnderItsRowUntilTheNextClickOnThatApp) {
    Section section;
    // The failure is set before the click, so the install gate takes it and throws once it is
    // released.
    section.desktop.failure = QStringLiteral("The ZIP contains no application.");
    section.view->launch(QStringLiteral("zip"));
    section.desktop.finishOne();
    EXPECT_EQ(section.message(QStringLiteral("zip")),
              QStringLiteral("The ZIP contains no application."));
    EXPECT_EQ(section.control(QStringLiteral("zip")), QStringLiteral("get"));

    // A page that will not open fails in the launcher itself.
    section.desktop.pagesOpen = false;
    // The page app is not installed, so the click goes to its install page; the opener refuses,
    // and the message appears after events run. The ZIP row keeps its own message.
    section.view->launch(QStringLiteral("page"));
    QCoreApplication::processEvents();
    EXPECT_EQ(section.message(QStringLiteral("page")),
              QStringLiteral("Could not open the page for App page."));
    EXPECT_EQ(section.message(QStringLiteral("zip")),
              QStringLiteral("The ZIP contains no application."));

    section.desktop.failure.reset();
    // A new click clears that app's message at once; two releases follow, one for the install and
    // one for the open.
    section.view->launch(QStringLiteral("zip"));
    EXPECT_FALSE(section.message(QStringLiteral("zip")));
    section.desktop.finishOne();
    section.desktop.finishOne();
    EXPECT_EQ(section.control(QStringLiteral("zip")), QStringLiteral("open"));
    EXPECT_FALSE(section.message(QStringLiteral("zip")));
    EXPECT_EQ(section.message(QStringLiteral("page")),
              QStringLiteral("Could not open the page for App page."));
}

TEST(AppsView, AnOverriddenClickClosesThePopoverAndLaunchesNothing) {
    Section section;
    section.desktop.pagesOpen = false;
    // With pages refused, the first web launch leaves a message under its row and counts as the
    // first dismissal.
    section.view->launch(QStringLiteral("web"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(section.message(QStringLiteral("web")));
    const auto calls = section.desktop.calls;

    // With the override answering true, the click only dismisses the popover: no call is made, and
    // the earlier message stays.
    section.overrides = true;
    section.view->launch(QStringLiteral("web"));
    EXPECT_EQ(section.dismissed, 2);
    EXPECT_EQ(section.desktop.calls, calls);
    EXPECT_EQ(section.control(QStringLiteral("web")), QStringLiteral("web"));
    EXPECT_EQ(section.message(QStringLiteral("web")),
              QStringLiteral("Could not open the page for App web."));
}

TEST(AppsView, LaunchesTakeTheCurrentOrganisationAndOutliveTheSection) {
    Section section;
    section.desktop.known.insert(QStringLiteral("com.x.page"));
    // Each launch takes the organisation current at its click: "other.test" for the page app, none
    // for the ZIP.
    section.view->setOrg(Org::fromHost(QStringLiteral("other.test")));
    section.view->launch(QStringLiteral("page"));
    section.view->setOrg(std::nullopt);
    section.view->launch(QStringLiteral("zip"));
    EXPECT_EQ(section.desktop.calls.front(),
              QStringLiteral("open com.x.page.desktop --org https://other.test"));

    // The view is destroyed while three gates wait: the page open, the ZIP install, and then the
    // ZIP open the install queues.
    section.view.reset();
    section.desktop.finishOne();
    section.desktop.finishOne();
    section.desktop.finishOne();
    // Without an organisation the installed app opens without arguments.
    EXPECT_EQ(section.desktop.calls.back(), QStringLiteral("open com.x.zip.desktop"));
}

TEST(AppsView, ARefreshThatChangesNothingLeavesTheRowsAlone) {
    Section section;
    QSignalSpy changes(section.view.get(), &AppsView::rowsChanged);
    // Two refreshes with nothing installed emit nothing; an app becoming known emits exactly one
    // change.
    section.view->refreshStates();
    section.view->refreshStates();
    EXPECT_EQ(changes.count(), 0);
    section.desktop.known.insert(QStringLiteral("com.x.zip"));
    section.view->refreshStates();
    EXPECT_EQ(changes.count(), 1);
}

TEST(AppsView, TheSectionHearsOnlyOfTheRowsThatChange) {
    Section section;
    // The log records each change of the row model as "changed <row> <roles>", and it keeps its
    // own copy of the rows.
    test::ModelChangeLog log(*section.view->siblingRows());
    section.desktop.failure = QStringLiteral("The ZIP contains no application.");
    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList heard;
    };
    // Row 0 is the ZIP app and row 1 is the page app; each entry lists only the roles that
    // changed.
    const Step steps[] = {
        {"a download turns its row",
         [&] { section.view->launch(QStringLiteral("zip")); },
         {"changed 0 control help installing"}},
        {"its failure shows under it",
         [&] { section.desktop.finishOne(); },
         {"changed 0 control help installing hasMessage message"}},
        {"a refresh that changes nothing", [&] { section.view->refreshStates(); }, {}},
        {"an app installed elsewhere",
         [&] {
             section.desktop.known.insert(QStringLiteral("com.x.page"));
             section.view->refreshStates();
         },
         {"changed 1 control controlSymbol help"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        step.act();
        EXPECT_EQ(log.heard(), step.heard);
        QList<QVariantMap> rows;
        for (const QVariant& row : section.view->rows())
            rows.append(row.toMap());
        // After every step, the log's copy of the rows must match `rows()`, so the model and the
        // list agree.
        EXPECT_EQ(log.rows(), rows);
    }
}

} // namespace
