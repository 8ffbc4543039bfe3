/*
 * Tests the conductor setup window presenter by driving a fake helper program, whose reply to each
 * subcommand is set with setBehaviour, and by feeding infra readings through read or answer. The
 * fixture builds a setup model and a presenter on demand. The presenter's organisation callbacks
 * read the test's `known` and `current` fields and count reloads. The helper's output is one JSON
 * step record per line. A gate path holds the fake helper mid-run until release is called, so a
 * test can inspect the presenter while a run is still going. The tests cover prefilling on show,
 * the port suggestion, port parsing, notes and run permission per reading, how long credentials
 * are kept, step marks and model signals, and closing the window during a run.
 */
#include "app/infra/conductor_setup_window_presenter.h"

#include "infra/conductor_setup_model.h"
#include "infra_views_fixture.h"
#include "support/model_change_log.h"

#include <QPointer>

using namespace penlow;
using nlohmann::json;

namespace {

// The refusal the presenter shows when the slug or port is invalid;
// PortTextsAreReadAsPlainDecimals checks that such a run never starts a setup call.
const QString slugAndPort =
    QStringLiteral("Enter a lowercase slug and a port between 1 and 65535.");

// The trailing newline ends each record, so several step() results can be concatenated into one
// stdout stream; detail defaults to "ok", and a running step in these tests passes "" explicitly.
QByteArray step(const char* name, const char* state, const std::string& detail = "ok") {
    return QByteArray::fromStdString(
               json{{"step", name}, {"state", state}, {"detail", detail}}.dump()) +
           '\n';
}

// A successful run of five steps with write-tunnel skipped; the tests expect five rows from it and
// a "Dry run complete" or "Setup complete" message.
QByteArray allDone() {
    return step("preflight", "done") + step("write-config", "done") +
           step("start-conductor", "done") + step("write-tunnel", "skipped") +
           step("verify", "done");
}

// Three steps, the second left running; once `gate` exists, a failed step
// that sorts between the second and the third, then the helper dies.
test::FakeHelperBehaviour stepsThenAFailureAfter(const QString& gate) {
    // The first three lines arrive at once and give rows 0 to 2; start-conductor then lands at
    // index 2 and pushes write-tunnel to index 3, for four rows in all.
    return {.stdout = step("preflight", "done") + step("write-config", "running", "") +
                      step("write-tunnel", "skipped"),
            .signal = 9,
            .chunks = {{.data = step("start-conductor", "failed", "port taken"), .waitFor = gate}}};
}

// The standard reading with only next_port changed; the window's port follows this suggestion,
// which is 8423 in the unchanged reading.
json withNextPort(std::int64_t port) {
    json reading = test::infraReading();
    reading["next_port"] = port;
    return reading;
}

// Each test may call make several times; every call replaces both the setup model and the
// presenter, and the old presenter is destroyed on reassignment.
class ConductorSetupWindowTest : public test::InfraViewsTest {
protected:
    // The organisation callbacks are, in order, the list of known organisations, a reload request
    // counted in `reloads`, and the current organisation, which falls back to acme.
    ConductorSetupWindowPresenter& make(InfraModel& model) {
        setup =
            std::make_shared<ConductorSetupModel>(test::foundAt(onboard.path(), clock), tempRoot());
        presenter = std::make_unique<ConductorSetupWindowPresenter>(
            ConductorSetupOrganisations{[this] { return known; }, [this] { ++reloads; },
                                        [this] {
                                            return current.value_or(acme);
                                        }},
            model, setup, workspace);
        return *presenter;
    }
    ConductorSetupWindowPresenter& make() { return make(infra); }

    // The temporary directory handed to the setup model; the last test checks that the run leaves
    // it empty once the model is gone.
    QString tempRoot() const { return root.path() + QStringLiteral("/tmp"); }
    // Indices 0 to 5 match the six secret labels checked in ShowingPrefillsTheCurrentOrganisation.
    void fillSecrets(ConductorSetupWindowPresenter& p) {
        for (int i = 0; i < 6; ++i)
            p.setSecret(i, QStringLiteral("secret-%1").arg(i));
    }
    static bool filled(const ConductorSetupWindowPresenter& p) {
        return p.secretTexts() ==
               QStringList{QStringLiteral("secret-0"), QStringLiteral("secret-1"),
                           QStringLiteral("secret-2"), QStringLiteral("secret-3"),
                           QStringLiteral("secret-4"), QStringLiteral("secret-5")};
    }
    // Cleared secrets read as six empty strings, not as an empty list.
    static bool empty(const ConductorSetupWindowPresenter& p) {
        return p.secretTexts() == QStringList(6, QString());
    }
    // processEvents lets signals queued at the end of the run reach the presenter before the
    // caller checks results.
    void runToEnd(ConductorSetupWindowPresenter& p, bool dryRun) {
        p.run(dryRun);
        ASSERT_TRUE(test::spinUntil([&] { return !p.running(); }));
        QCoreApplication::processEvents();
    }
    // Returns the arguments of the first setup call recorded; an empty list means no run has
    // reached the helper yet.
    QStringList setupRun() const {
        for (const auto& call : onboard.calls())
            if (isSetup(call))
                return call.arguments;
        return {};
    }
    /// Only the setup runs: the status reads that showing the window starts
    /// may reach the helper at any moment.
    std::size_t setupRuns() const { return std::ranges::count_if(onboard.calls(), isSetup); }
    // A call counts as setup only when its first argument is "setup"; status reads use other first
    // arguments.
    static bool isSetup(const test::FakeHelperCall& call) {
        return call.arguments.value(0) == QStringLiteral("setup");
    }

    // Empty by default, so hosts() is empty unless a test fills this.
    std::vector<Org> known;
    /// The application's current organisation; acme unless set.
    std::optional<Org> current;
    // Counts the reload callback; each showing of the window is expected to call it once.
    int reloads = 0;
    std::shared_ptr<ConductorSetupModel> setup;
    // Held in a unique_ptr so a test can destroy the presenter while its run is still going.
    std::unique_ptr<ConductorSetupWindowPresenter> presenter;
};

TEST_F(ConductorSetupWindowTest, ShowingPrefillsTheCurrentOrganisation) {
    auto& p = make();
    // This only sets the helper's reply. Nothing has been read yet, so the port stays empty until
    // showing requests a read.
    answer(test::infraReading());
    p.shown();
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(p.hosts().isEmpty());
    EXPECT_EQ(p.host(), acme.host());
    EXPECT_EQ(p.selected(), acme);
    EXPECT_EQ(p.slug(), QStringLiteral("acme"));
    EXPECT_EQ(p.port(), QString()); // no reading yet
    EXPECT_EQ(p.secretLabels(),
              (QStringList{QStringLiteral("Service token"), QStringLiteral("V2 key"),
                           QStringLiteral("Tunnel token"), QStringLiteral("Tunnel ingress key"),
                           QStringLiteral("Tunnel ID"), QStringLiteral("Agent ID")}));
    // Showing asks for an unforced read; its suggestion fills the empty port.
    ASSERT_TRUE(test::spinUntil([&] { return infra.status().has_value() && !infra.busy(); }));
    EXPECT_EQ(p.port(), QStringLiteral("8423"));
}

TEST_F(ConductorSetupWindowTest, PickingAnotherOrganisationWhileIdleStartsAfresh) {
    const Org beta = Org::fromHost(QStringLiteral("beta.example.com"));
    known = {acme, beta};
    // Read before the presenter exists, so the suggestion of 8423 is already there when the
    // presenter is built.
    read(test::infraReading());
    auto& p = make();
    p.shown();
    EXPECT_EQ(p.hosts(), (QStringList{acme.host(), beta.host()}));
    fillSecrets(p);
    p.setPort(QStringLiteral("9001"));
    p.setSlug(QStringLiteral("x"));
    runToEnd(p, true); // refused: a slug and port failure to clear
    ASSERT_FALSE(p.failure().isEmpty());

    // Switching host while idle clears the secrets and the failure, and it derives the slug and
    // port again for beta: "beta" and the current suggestion of 8423.
    p.setHost(beta.host());
    EXPECT_EQ(p.selected(), beta);
    EXPECT_TRUE(empty(p));
    EXPECT_EQ(p.failure(), QString());
    EXPECT_EQ(p.slug(), QStringLiteral("beta"));
    EXPECT_EQ(p.port(), QStringLiteral("8423"));

    // A host no longer known falls back to the current organisation.
    known = {beta};
    // acme is no longer in `known`, so selection falls back to the current organisation, which is
    // acme because `current` is unset.
    p.setHost(acme.host());
    EXPECT_EQ(p.selected(), acme);
}

// The window remembers its last run only under the organisation it ran for.
TEST_F(ConductorSetupWindowTest, ReopeningUnderAnotherOrganisationStartsAfresh) {
    const Org beta = Org::fromHost(QStringLiteral("beta.example.com"));
    // Every setup call in this test reports the five completed steps.
    onboard.setBehaviour(QStringLiteral("setup"), {.stdout = allDone()});
    read(test::infraReading());
    auto& p = make();
    p.shown();
    fillSecrets(p);
    runToEnd(p, true);
    ASSERT_EQ(p.success(), QStringLiteral("Dry run complete"));
    p.hidden();

    // Shown again under the same organisation: the run's results stay.
    p.shown();
    EXPECT_EQ(p.success(), QStringLiteral("Dry run complete"));
    EXPECT_EQ(p.setupSteps()->rowCount(), 5);
    p.hidden();

    // The current-organisation callback now returns beta, so the next showing finds a different
    // organisation and drops the previous run's results.
    current = beta;
    p.shown();
    EXPECT_EQ(p.host(), beta.host());
    EXPECT_EQ(p.slug(), QStringLiteral("beta"));
    EXPECT_EQ(p.port(), QStringLiteral("8423"));
    EXPECT_EQ(p.success(), QString());
    EXPECT_EQ(p.failure(), QString());
    EXPECT_EQ(p.setupSteps()->rowCount(), 0);
    // The setup model is reset as well as the presenter's texts, so the earlier dry run no longer
    // counts.
    EXPECT_FALSE(p.setup().wasDryRun());
}

TEST_F(ConductorSetupWindowTest, ThePortFollowsTheSuggestionUnlessTheMemberTypedOne) {
    struct Case {
        QString typed;
        QString after;
    };
    // Case 1: a typed 9001 is kept. Case 2: a typed 8423 matches the old suggestion, so it moves
    // to 8500. Case 3: an empty port is filled with the new suggestion.
    const Case cases[] = {
        {QStringLiteral("9001"), QStringLiteral("9001")},
        {QStringLiteral("8423"), QStringLiteral("8500")},
        {QString(), QStringLiteral("8500")},
    };
    for (const Case& c : cases) {
        // Each case starts from a suggestion of 8423, read before its fresh presenter is built.
        read(withNextPort(8423));
        auto& p = make();
        p.shown();
        p.setPort(c.typed);
        read(withNextPort(8500));
        EXPECT_EQ(p.port(), c.after) << c.typed.toStdString();
        // A reading with the same suggestion changes nothing.
        p.setPort(c.typed);
        // The suggestion stays at 8500, so even a retyped 8423 stays put: the port moves only when
        // the suggestion changes, not on every reading.
        read(withNextPort(8500));
        EXPECT_EQ(p.port(), c.typed) << c.typed.toStdString();
    }
}

TEST_F(ConductorSetupWindowTest, PortTextsAreReadAsPlainDecimals) {
    struct Case {
        QString port;
        QString sent; // empty: refused before the helper runs
    };
    // Only the leading plus is accepted. A leading space, an empty text, letters and a value far
    // above 65535 are all refused.
    const Case cases[] = {
        {QStringLiteral("+8080"), QStringLiteral("8080")},
        {QStringLiteral(" 8080"), QString()},
        {QString(), QString()},
        {QStringLiteral("80a"), QString()},
        {QStringLiteral("99999999999"), QString()},
    };
    onboard.setBehaviour(QStringLiteral("setup"), {.stdout = allDone()});
    for (const Case& c : cases) {
        auto& p = make();
        p.shown();
        p.setPort(c.port);
        // Counted for each case because helper calls pile up across the loop's iterations.
        const auto runsBefore = setupRuns();
        runToEnd(p, true);
        if (c.sent.isEmpty()) {
            EXPECT_EQ(p.failure(), slugAndPort) << c.port.toStdString();
            EXPECT_EQ(setupRuns(), runsBefore) << c.port.toStdString();
        } else {
            // Only the "+8080" case reaches the helper, and it comes first, so the first setup
            // call is its own.
            const QStringList arguments = setupRun();
            const auto at = arguments.indexOf(QStringLiteral("--port"));
            ASSERT_GE(at, 0);
            EXPECT_EQ(arguments.value(at + 1), c.sent);
            EXPECT_EQ(p.success(), QStringLiteral("Dry run complete"));
        }
    }
}

TEST_F(ConductorSetupWindowTest, TheNoteAndTheButtonsFollowTheReading) {
    struct Case {
        const char* name;
        std::optional<json> reading;
        QString note;
        bool canRun;
    };
    // Marking the first organisation isolated makes the window read-only and unable to run, even
    // with the supervisor loaded.
    json isolated = test::infraReading();
    isolated["orgs"][0]["mode"] = "isolated";
    const Case cases[] = {
        {"no reading yet", std::nullopt,
         QStringLiteral("Load corvane-agent-supervisor.service first"), false},
        {"loaded", test::infraReading(), QString(), true},
        {"not loaded, with its reason", test::infraReading(false, "enable the unit"),
         QStringLiteral("enable the unit"), false},
        {"not loaded, nothing said", test::infraReading(false),
         QStringLiteral("agent-supervisor is not loaded"), false},
        {"isolated although loaded", isolated,
         QStringLiteral("managed by a system service; use the isolated-conductor runbook"), false},
    };
    // With empty plain-status output, the note comes from the reading's detail or from a default
    // text.
    onboard.setBehaviour(QStringLiteral("status"), {.stdout = ""});
    for (const Case& c : cases) {
        // A fresh model for each case, so the "no reading yet" case really has none.
        InfraModel model(InfraCLI::runner(onboard.path(), clock), clock);
        if (c.reading) {
            answer(*c.reading);
            test::run(model.refresh(true));
        }
        auto& p = make(model);
        p.shown();
        EXPECT_EQ(p.note(), c.note) << c.name;
        EXPECT_EQ(p.canRun(), c.canRun) << c.name;
        EXPECT_EQ(p.readOnly(), c.reading == isolated) << c.name;
        // Destroys the presenter before this iteration's model goes out of scope.
        presenter.reset();
    }

    // A model with no helper path: the note is the not-installed text and running is refused.
    InfraModel missing(std::nullopt, clock);
    auto& p = make(missing);
    EXPECT_EQ(p.note(), InfraCLI::notInstalled());
    EXPECT_FALSE(p.canRun());
}

TEST_F(ConductorSetupWindowTest, CredentialsStayForAFollowingRunButLeaveAfterASetup) {
    read(test::infraReading());
    auto& p = make();
    p.shown();

    // Going off screen.
    fillSecrets(p);
    // Hiding the window clears typed secrets.
    p.hidden();
    EXPECT_TRUE(empty(p));

    // A failed real run keeps them, a dry run too.
    fillSecrets(p);
    // A real run whose first step fails and exits with 1; the failure text is shown exactly as the
    // helper gave it, markup included.
    onboard.setBehaviour(
        QStringLiteral("setup"),
        {.stdout = step("preflight", "failed", "no <b>docker</b>"), .exitCode = 1});
    runToEnd(p, false);
    EXPECT_EQ(p.failure(), QStringLiteral("no <b>docker</b>"));
    EXPECT_EQ(p.success(), QString());
    EXPECT_TRUE(filled(p));
    onboard.setBehaviour(QStringLiteral("setup"), {.stdout = allDone()});
    runToEnd(p, true);
    EXPECT_EQ(p.success(), QStringLiteral("Dry run complete"));
    // A dry run offers no conductor to open.
    EXPECT_FALSE(p.canOpenConductor());
    EXPECT_TRUE(filled(p));

    // A real setup that succeeds empties them and offers the conductor.
    json after = test::infraReading();
    // nextStatus is what the helper reports after setup; its open_url is what enables
    // canOpenConductor and what openConductor opens.
    after["orgs"][0]["conductor"] = {{"state", "running"}, {"open_url", "http://127.0.0.1:8421/"}};
    onboard.setBehaviour(QStringLiteral("setup"),
                         {.stdout = allDone(), .nextStatus = test::bytes(after)});
    runToEnd(p, false);
    EXPECT_EQ(p.success(), QStringLiteral("Setup complete"));
    EXPECT_TRUE(empty(p));
    ASSERT_TRUE(p.canOpenConductor());
    p.openConductor();
    ASSERT_EQ(workspace.opened.size(), 1u);
    EXPECT_EQ(workspace.opened[0], QUrl(QStringLiteral("http://127.0.0.1:8421/")));
    p.openRunbook();
    EXPECT_EQ(workspace.opened.back(), ConductorSetupWindowPresenter::runbookURL());
    EXPECT_EQ(ConductorSetupWindowPresenter::runbookURL().scheme(), QStringLiteral("https"));
}

TEST_F(ConductorSetupWindowTest, StepMarksTurnOnlyWhileTheRunGoesOn) {
    read(test::infraReading());
    auto& p = make();
    p.shown();
    const QString gate = root.path() + QStringLiteral("/gate");
    onboard.setBehaviour(QStringLiteral("setup"), stepsThenAFailureAfter(gate));
    p.run(false);
    // Waits until the three immediate lines have become rows, while the gate still holds the
    // failed step back.
    ASSERT_TRUE(test::spinUntil([&] { return p.steps().size() == 3; }));
    EXPECT_TRUE(p.running());
    EXPECT_FALSE(p.canRun());
    // Joins a row's mark and colour with a space, so a running step with no colour reads "spinner
    // ".
    const auto mark = [&](int i) {
        const auto row = p.steps().at(i).toMap();
        return (row.value(QStringLiteral("mark")).toString() + u' ' +
                row.value(QStringLiteral("colour")).toString());
    };
    EXPECT_EQ(mark(0), QStringLiteral("checkmark.circle.fill green"));
    EXPECT_EQ(mark(1), QStringLiteral("spinner "));
    EXPECT_EQ(p.steps().at(1).toMap().value(QStringLiteral("detail")).toString(), QString());
    EXPECT_EQ(mark(2), QStringLiteral("minus.circle secondary"));

    // Lets the failed start-conductor line through, after which the helper is killed by signal 9.
    release(gate);
    ASSERT_TRUE(test::spinUntil([&] { return !p.running(); }));
    ASSERT_EQ(p.steps().size(), 4);
    EXPECT_EQ(p.steps().at(2).toMap().value(QStringLiteral("name")).toString(),
              QStringLiteral("start-conductor"));
    EXPECT_EQ(mark(2), QStringLiteral("xmark.circle.fill red"));
    // Left running by a helper that died: a still circle, not a spinner.
    EXPECT_EQ(mark(1), QStringLiteral("circle secondary"));
    EXPECT_EQ(p.failure(), QStringLiteral("port taken"));
}

TEST_F(ConductorSetupWindowTest, EachStepReachesTheWindowWhereItLandsAndChangesInPlace) {
    read(test::infraReading());
    auto& p = make();
    p.shown();
    // Records the signals that the setupSteps item model emits, and the rows it holds.
    test::ModelChangeLog log(*p.setupSteps());
    // Checks that the item model's rows and the steps() list agree at each stage.
    const auto shownAsPresented = [&] {
        QList<QVariantMap> rows;
        for (const QVariant& row : p.steps())
            rows.append(row.toMap());
        return log.rows() == rows;
    };
    const QString gate = root.path() + QStringLiteral("/gate");
    onboard.setBehaviour(QStringLiteral("setup"), stepsThenAFailureAfter(gate));
    p.run(false);
    ASSERT_TRUE(test::spinUntil([&] { return p.steps().size() == 3; }));
    EXPECT_TRUE(shownAsPresented());
    // Each step arrives as its own single-row insertion, in output order.
    EXPECT_EQ(log.heard(), (QStringList{"inserted 0-0", "inserted 1-1", "inserted 2-2"}));

    // The failed step lands between the two it sorts between; the step the
    // helper left running stops turning where it is.
    log.clear();
    release(gate);
    ASSERT_TRUE(test::spinUntil([&] { return !p.running(); }));
    // Only row 1's mark and colour roles are reported changed.
    EXPECT_EQ(log.heard(), (QStringList{"inserted 2-2", "changed 1 mark colour"}));
    EXPECT_TRUE(shownAsPresented());

    // The next run starts from no steps.
    log.clear();
    onboard.setBehaviour(QStringLiteral("setup"), {.stdout = allDone()});
    runToEnd(p, true);
    ASSERT_EQ(p.steps().size(), 5);
    // Five single-row insertions, then one removal covering four rows, which is the count the
    // previous run left.
    EXPECT_EQ(log.heard(), (QStringList{"inserted 0-0", "inserted 1-1", "inserted 2-2",
                                        "inserted 3-3", "inserted 4-4", "removed 0-3"}));
    EXPECT_TRUE(shownAsPresented());
}

TEST_F(ConductorSetupWindowTest, ClosingTheWindowDuringARunLetsTheRunEndAndClearUp) {
    read(test::infraReading());
    auto& p = make();
    p.shown();
    fillSecrets(p);
    const QString gate = root.path() + QStringLiteral("/gate");
    // The helper waits for the gate before writing any output.
    onboard.setBehaviour(QStringLiteral("setup"), {.stdout = allDone(), .waitFor = gate});
    p.run(false);
    ASSERT_TRUE(test::spinUntil([&] { return !setupRun().isEmpty(); }));
    // By now the run has put files in the temporary directory.
    ASSERT_FALSE(QDir(tempRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    QPointer<ConductorSetupModel> model(setup.get());
    // Closing the window destroys the presenter mid-run; the run must still finish.
    presenter.reset();
    std::weak_ptr<ConductorSetupModel> weak = setup;
    setup.reset();
    ASSERT_FALSE(weak.expired()); // the run holds it
    release(gate);
    // Releasing the gate lets the run end, and it drops the model's last owner; its temporary
    // files are gone by then.
    ASSERT_TRUE(test::spinUntil([&] { return weak.expired(); }));
    EXPECT_TRUE(QDir(tempRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
