/*
 * Tests the infra section presenter, which shows conductor, tunnel and supervisor rows for one
 * organisation from the infra model's reading. Shown snapshots every visible value, so a whole
 * case compares with one EXPECT_EQ and prints readably when it fails. The fixture builds the
 * presenter for acme, with callbacks that count set-up requests and record dismissals. Readings
 * come from read, or from a gated helper when a test needs the model to stay busy.
 */
#include "app/infra/infra_view_presenter.h"

#include "app/infra/helpers_state_strip_presenter.h"
#include "infra_views_fixture.h"

#include <functional>
#include <ostream>

using namespace penlow;
using nlohmann::json;

namespace {

// Everything the section shows of its three rows.
struct Shown {
    // Every field defaults to empty or false, so each case names only what it shows.
    QString conductorDot{}, port{};
    bool open = false, restart = false, restartEnabled = false, setup = false, setupEnabled = false;
    QString setupHelp{}, conductorHelp{}, conductorName{};
    QString tunnelDot{}, tunnelLabel{};
    bool log = false;
    QString tunnelHelp{}, tunnelName{};
    bool loaded = false;
    QString supervisorLine{};
    bool operator==(const Shown&) const = default;
};

// Lets gtest print Shown values in failure messages; strings are quoted so an empty one stays
// visible.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    const auto q = [](const QString& text) {
        return '"' + text.toStdString() + '"';
    };
    return out << "{conductor " << q(s.conductorDot) << ' ' << q(s.port) << " open " << s.open
               << " restart " << s.restart << '/' << s.restartEnabled << " setup " << s.setup << '/'
               << s.setupEnabled << ' ' << q(s.setupHelp) << ' ' << q(s.conductorHelp) << ' '
               << q(s.conductorName) << "; tunnel " << q(s.tunnelDot) << ' ' << q(s.tunnelLabel)
               << " log " << s.log << ' ' << q(s.tunnelHelp) << ' ' << q(s.tunnelName)
               << "; loaded " << s.loaded << ' ' << q(s.supervisorLine) << '}';
}

// Fields are filled by position, so this order must follow Shown's declaration order.
Shown shown(const InfraViewPresenter& p) {
    return {p.conductorDot(),
            p.conductorPort(),
            p.showOpen(),
            p.showRestart(),
            p.restartEnabled(),
            p.showSetup(),
            p.setupEnabled(),
            p.setupHelp(),
            p.conductorHelp(),
            p.conductorAccessibleName(),
            p.tunnelDot(),
            p.tunnelLabel(),
            p.showLog(),
            p.tunnelHelp(),
            p.tunnelAccessibleName(),
            p.supervisorLoaded(),
            p.supervisorLine()};
}

// Help texts expected for supervised mode, isolated mode, an unloaded supervisor, and acme's
// set-up button.
const QString supervised = QStringLiteral("Managed by the agent supervisor");
const QString isolated =
    QStringLiteral("managed by a system service; use the isolated-conductor runbook");
const QString loadFirst = QStringLiteral("Load corvane-agent-supervisor.service first");
const QString setUpAcme = QStringLiteral("Set up conductor for acme");

class InfraViewPresenterTest : public test::InfraViewsTest {
protected:
    // The dismiss callback records how many things had been opened so far, which shows whether
    // closing came before or after each open.
    InfraViewPresenter& make(InfraModel& model) {
        presenter = std::make_unique<InfraViewPresenter>(
            model, acme, helpers, workspace, [this] { ++setups; },
            [this] { dismissedWith.push_back(workspace.opened.size()); }, home);
        return *presenter;
    }
    InfraViewPresenter& make() { return make(infra); }

    std::unique_ptr<InfraViewPresenter> presenter;
    int setups = 0;
    // How many things had been opened each time the popover was closed.
    std::vector<std::size_t> dismissedWith;
};

TEST_F(InfraViewPresenterTest, RowsFollowTheReading) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        Shown expected;
    };
    // The first case points the only entry at another host, so acme has no entry and everything
    // reads as missing.
    const Case cases[] = {
        {"no entry for the organisation",
         [](json& r) { r["orgs"][0]["org_url"] = "https://other.example.com"; },
         {.setup = true,
          .setupEnabled = true,
          .setupHelp = setUpAcme,
          .conductorHelp = QStringLiteral("Set up conductor"),
          .conductorName = QStringLiteral("Conductor, missing"),
          .tunnelLabel = QStringLiteral("missing"),
          .tunnelHelp = QStringLiteral("Tunnel is missing"),
          .tunnelName = QStringLiteral("Tunnel, missing"),
          .loaded = true}},
        {"supervised, running, with page and log",
         [](json& r) {
             // The tunnel label is shown with its markup untouched, and the log and open page both
             // appear.
             r["orgs"][0]["conductor"] = {{"state", "running"},
                                          {"open_url", "http://127.0.0.1:8421/"}};
             r["orgs"][0]["tunnel"] = {
                 {"state", "unhealthy"}, {"label", "<b>acme</b>-tunnel"}, {"log", "~/t.log"}};
         },
         {.conductorDot = QStringLiteral("green"),
          .port = QStringLiteral(":8421"),
          .open = true,
          .restart = true,
          .restartEnabled = true,
          .setupHelp = setUpAcme,
          .conductorHelp = supervised,
          .conductorName = QStringLiteral("Conductor, running"),
          .tunnelDot = QStringLiteral("orange"),
          .tunnelLabel = QStringLiteral("<b>acme</b>-tunnel"),
          .log = true,
          .tunnelHelp = supervised,
          .tunnelName = QStringLiteral("Tunnel, unhealthy"),
          .loaded = true}},
        {"isolated: neither restart nor set-up",
         [](json& r) {
             // Isolated mode hides restart and set-up even though the conductor is running.
             r["orgs"][0]["mode"] = "isolated";
             r["orgs"][0]["conductor"] = {{"state", "running"}};
             r["orgs"][0]["tunnel"] = {{"state", "stopped"}};
         },
         {.conductorDot = QStringLiteral("green"),
          .port = QStringLiteral(":8421"),
          .setupHelp = setUpAcme,
          .conductorHelp = isolated,
          .conductorName = QStringLiteral("Conductor, running"),
          .tunnelDot = QStringLiteral("gray"),
          .tunnelLabel = QStringLiteral("missing"),
          .tunnelHelp = isolated,
          .tunnelName = QStringLiteral("Tunnel, stopped"),
          .loaded = true}},
        {"supervised and stopped: gray, restart, no set-up",
         [](json& r) {
             r["orgs"][0]["conductor"] = {{"state", "stopped"}};
             // Without a port field the port text is empty.
             r["orgs"][0].erase("port");
         },
         {.conductorDot = QStringLiteral("gray"),
          .restart = true,
          .restartEnabled = true,
          .setupHelp = setUpAcme,
          .conductorHelp = supervised,
          .conductorName = QStringLiteral("Conductor, stopped"),
          .tunnelLabel = QStringLiteral("missing"),
          .tunnelHelp = supervised,
          .tunnelName = QStringLiteral("Tunnel, missing"),
          .loaded = true}},
        {"supervised and missing: no dot, set-up",
         [](json&) {},
         {.port = QStringLiteral(":8421"),
          .setup = true,
          .setupEnabled = true,
          .setupHelp = setUpAcme,
          .conductorHelp = supervised,
          .conductorName = QStringLiteral("Conductor, missing"),
          .tunnelLabel = QStringLiteral("missing"),
          .tunnelHelp = supervised,
          .tunnelName = QStringLiteral("Tunnel, missing"),
          .loaded = true}},
        {"a page that is not http(s) and an empty log offer nothing",
         [](json& r) {
             // A file URL gives no open button, an empty log gives no log button, and a missing
             // label reads "missing".
             r["orgs"][0]["conductor"] = {{"state", "running"}, {"open_url", "file:///etc/passwd"}};
             r["orgs"][0]["tunnel"] = {{"state", "running"}, {"log", ""}};
         },
         {.conductorDot = QStringLiteral("green"),
          .port = QStringLiteral(":8421"),
          .restart = true,
          .restartEnabled = true,
          .setupHelp = setUpAcme,
          .conductorHelp = supervised,
          .conductorName = QStringLiteral("Conductor, running"),
          .tunnelDot = QStringLiteral("green"),
          .tunnelLabel = QStringLiteral("missing"),
          .tunnelHelp = supervised,
          .tunnelName = QStringLiteral("Tunnel, running"),
          .loaded = true}},
        {"supervisor not loaded, its detail below the rows",
         [](json& r) {
             // An unloaded supervisor still shows set-up but disables it, and its detail shows
             // verbatim below the rows.
             r["supervisor"] = {
                 {"loaded", false}, {"label", "x"}, {"detail", "enable it <i>now</i>"}};
         },
         {.port = QStringLiteral(":8421"),
          .setup = true,
          .setupHelp = loadFirst,
          .conductorHelp = supervised,
          .conductorName = QStringLiteral("Conductor, missing"),
          .tunnelLabel = QStringLiteral("missing"),
          .tunnelHelp = supervised,
          .tunnelName = QStringLiteral("Tunnel, missing"),
          .supervisorLine = QStringLiteral("enable it <i>now</i>")}},
    };
    // One presenter for all cases; each read replaces the reading it shows.
    auto& p = make();
    for (const Case& c : cases) {
        json reading = test::infraReading();
        c.change(reading);
        read(reading);
        EXPECT_EQ(shown(p), c.expected) << c.name;
        EXPECT_TRUE(p.hasReading()) << c.name;
        // reading() is true only while a read is in progress, so it is false after each completed
        // read.
        EXPECT_FALSE(p.reading()) << c.name;
    }
}

// Loaded gives a green dot and no supervisor set-up; unloaded gives a gray, stopped dot and offers
// it.
TEST_F(InfraViewPresenterTest, SupervisorRowFollowsTheReading) {
    auto& p = make();
    const struct {
        bool loaded;
        const char *dot, *dotLabel, *state;
        bool setup;
    } cases[] = {
        {true, "green", "running", "loaded", false},
        {false, "gray", "stopped", "not loaded", true},
    };
    for (const auto& c : cases) {
        read(test::infraReading(c.loaded));
        EXPECT_EQ(p.supervisorDot(), QString::fromUtf8(c.dot)) << c.loaded;
        EXPECT_EQ(p.supervisorDotLabel(), QString::fromUtf8(c.dotLabel)) << c.loaded;
        EXPECT_EQ(p.supervisorState(), QString::fromUtf8(c.state)) << c.loaded;
        EXPECT_EQ(p.showSupervisorSetup(), c.setup) << c.loaded;
    }
}

TEST_F(InfraViewPresenterTest, SupervisorLineComesFromTheModelElseTheReading) {
    auto& p = make();
    // The helper's plain status names the reason: its first line shows.
    onboard.setBehaviour(QStringLiteral("status"), {.stdout = "\nstart the unit\nmore\n"});
    read(test::infraReading(false));
    EXPECT_EQ(p.supervisorLine(), QStringLiteral("start the unit"));
    // A conductor with no state in the reading has no dot.
    EXPECT_EQ(p.conductorDot(), QString());

    // It says nothing: the reading's own line.
    onboard.setBehaviour(QStringLiteral("status"), {.stdout = ""});
    read(test::infraReading(false));
    EXPECT_EQ(p.supervisorLine(), QStringLiteral("agent-supervisor is not loaded"));

    // A loaded supervisor shows no line, even when the model holds one.
    read(test::infraReading(true));
    EXPECT_EQ(p.supervisorLine(), QString());
}

// Without a helper, problem() stays empty even though the model holds an error, and the
// not-installed text is shown instead.
TEST_F(InfraViewPresenterTest, WithoutTheHelperOnlyTheNotInstalledTextShows) {
    InfraModel missing(std::nullopt, clock);
    auto& p = make(missing);
    test::run(missing.refresh(true));
    ASSERT_FALSE(missing.error().isEmpty());
    EXPECT_FALSE(p.installed());
    EXPECT_EQ(p.problem(), QString());
    EXPECT_EQ(InfraViewPresenter::notInstalledText(), InfraCLI::notInstalled());
    EXPECT_EQ(p.header(), QStringLiteral("Infra · acme"));
}

// Progress shows only while the first reading is loading, and later reads disable the actions
// instead.
TEST_F(InfraViewPresenterTest, BusyShowsProgressOnlyBeforeTheFirstReadingAndDisablesActions) {
    auto& p = make();
    const QString gate = root.path() + QStringLiteral("/gate");
    // Reads `reading` through a helper that waits for the gate; `check` runs
    // while the model is busy.
    const auto readHeld = [&](const json& reading, const std::function<void()>& check) {
        // Removing the gate makes each call wait again.
        QFile::remove(gate);
        onboard.setBehaviour(QStringLiteral("status --json"),
                             {.stdout = test::bytes(reading), .waitFor = gate});
        auto refresh = infra.refresh(true);
        ASSERT_TRUE(infra.busy());
        check();
        release(gate);
        test::run(std::move(refresh));
    };
    json missing = test::infraReading();
    json stopped = test::infraReading();
    stopped["orgs"][0]["conductor"] = {{"state", "stopped"}};

    // The first read shows progress because there is no reading yet.
    readHeld(missing, [&] {
        EXPECT_TRUE(p.reading());
        EXPECT_FALSE(p.hasReading());
    });
    EXPECT_TRUE(p.setupEnabled());
    // Later reads keep the rows on screen and disable set-up until they finish.
    readHeld(stopped, [&] {
        EXPECT_FALSE(p.reading());
        EXPECT_TRUE(p.hasReading());
        EXPECT_TRUE(p.showSetup());
        EXPECT_FALSE(p.setupEnabled());
    });
    // Once the read finishes, restart is enabled again.
    EXPECT_TRUE(p.restartEnabled());
    readHeld(stopped, [&] {
        EXPECT_TRUE(p.showRestart());
        EXPECT_FALSE(p.restartEnabled());
    });
}

// The rows stay from the earlier reading, and stderr is shown verbatim, markup and ampersand
// included.
TEST_F(InfraViewPresenterTest, AFailedReadKeepsTheRowsAndShowsTheHelpersWordsAsTheyAre) {
    auto& p = make();
    read(test::infraReading());
    onboard.setBehaviour(QStringLiteral("status --json"),
                         {.stderr = "<b>bad</b> & worse", .exitCode = 3});
    test::run(infra.refresh(true));
    EXPECT_TRUE(p.hasReading());
    EXPECT_EQ(p.problem(), QStringLiteral("<b>bad</b> & worse"));
}

TEST_F(InfraViewPresenterTest, ActionsCloseThePopoverBeforeOpeningAndRestartTheEntryShown) {
    // The log path "~/tunnel.log" resolves under `home`, so the file is created there.
    QDir().mkpath(home);
    QFile log(home + QStringLiteral("/tunnel.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    json reading = test::infraReading();
    reading["orgs"][0]["conductor"] = {{"state", "unhealthy"},
                                       {"open_url", "https://acme.conductor.test/"}};
    reading["orgs"][0]["tunnel"] = {{"state", "running"}, {"log", "~/tunnel.log"}};
    auto& p = make();
    read(reading);

    p.openConductor();
    p.openLog();
    ASSERT_EQ(workspace.opened.size(), 2u);
    EXPECT_EQ(workspace.opened[0], QUrl(QStringLiteral("https://acme.conductor.test/")));
    EXPECT_EQ(workspace.opened[1], QUrl::fromLocalFile(home + QStringLiteral("/tunnel.log")));
    // The first dismissal comes with zero things opened and the second with one, so each close
    // comes before its open.
    EXPECT_EQ(dismissedWith, (std::vector<std::size_t>{0, 1}));

    // A log that is a program closes the popover and opens nothing.
    ASSERT_TRUE(log.setPermissions(log.permissions() | QFile::ExeOwner));
    p.openLog();
    EXPECT_EQ(workspace.opened.size(), 2u);
    EXPECT_EQ(dismissedWith.size(), 3u);

    onboard.setBehaviour(QStringLiteral("restart"), {});
    // Restart dismisses nothing and runs the helper's restart for the entry shown, acme.
    p.restart();
    ASSERT_TRUE(test::spinUntil([&] {
        return !infra.busy() &&
               test::runsWith(onboard, {QStringLiteral("restart"), QStringLiteral("acme")}) == 1;
    }));
    EXPECT_EQ(dismissedWith.size(), 3u);

    p.setUp();
    EXPECT_EQ(setups, 1);
}

TEST_F(InfraViewPresenterTest, TheEntryFollowsTheOrganisation) {
    auto& p = make();
    read(test::infraReading());
    int changes = 0;
    QObject::connect(&p, &InfraViewPresenter::changed, [&] { ++changes; });
    // Changing the organisation emits changed once; beta has no entry in the reading, so set-up is
    // offered.
    p.setOrg(Org::fromHost(QStringLiteral("beta.example.com")));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(p.header(), QStringLiteral("Infra · beta"));
    EXPECT_EQ(p.conductorHelp(), QStringLiteral("Set up conductor"));
    EXPECT_EQ(p.setupHelp(), QStringLiteral("Set up conductor for beta"));
}

} // namespace
