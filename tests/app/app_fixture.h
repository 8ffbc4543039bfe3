#pragma once

#include "app/model/app_model.h"

#include "async/event_channel.h"
#include "base/error.h"
#include "capture/audio/capture_audio.h"
#include "core/signin/keyring_fixture.h"
#include "fake_services/fake_auth_service.h"
#include "fake_services/fake_meet_service.h"
#include "fake_services/fake_recording_service.h"
#include "fake_services/fake_snapshot_service.h"
#include "platform/defaults.h"
#include "platform/secret_store.h"
#include "platform/workspace.h"
#include "signin/org_store.h"
#include "support/coroutine_runner.h"
#include "support/host_mapping_network.h"
#include "support/manual_clock.h"
#include "support/recording_workspace.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace penlow::test {

/// The private keyring, with a say in what happens: a write may run a step
/// of the test first, and every read may be refused as by a locked keyring.
class HookedStore final : public SecretStore {
public:
    explicit HookedStore(SecretStore& real)
        : m_real(real) {}

    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override {
        if (locked)
            throw SecretStoreError(SecretStoreError::Kind::locked, 2, QStringLiteral("locked"));
        return m_real.read(std::move(service), std::move(account));
    }
    QCoro::Task<void> write(QString service, QString account, QString label,
                            QByteArray secret) override {
        if (beforeWrite)
            beforeWrite();
        return m_real.write(std::move(service), std::move(account), std::move(label),
                            std::move(secret));
    }
    QCoro::Task<void> remove(QString service, QString account) override {
        return m_real.remove(std::move(service), std::move(account));
    }
    QCoro::Task<QStringList> accounts(QString service) override {
        if (locked)
            throw SecretStoreError(SecretStoreError::Kind::locked, 2, QStringLiteral("locked"));
        return m_real.accounts(std::move(service));
    }

    std::function<void()> beforeWrite;
    bool locked = false;

private:
    SecretStore& m_real;
};

/// The audio of a call as the test plays it: segments are pushed by the
/// test, `prepare` may throw what the test says.
class PlayedAudio final : public CaptureAudio {
public:
    EventChannel<CaptureEvent> events() const override { return channel; }
    QCoro::Task<void> prepare() override {
        if (prepareFailure)
            prepareFailure();
        co_return;
    }
    void begin() override {}
    void stop() override {
        if (!std::exchange(stopped, true))
            channel.finish();
    }

    EventChannel<CaptureEvent> channel;
    std::function<void()> prepareFailure;
    bool stopped = false;
};

/// The application model on the private keyring, its organisations
/// "https://acme.example" and "https://beta.example" mapped onto two fake
/// meet servers
/// (the auth service runs beside acme's), a played audio source, a manual
/// clock and a recording browser.
class AppModelTest : public KeyringTest {
protected:
    AppModelTest()
        : meet(server)
        , recordings(server, meet)
        , snapshots(server, meet)
        , auth(server, "/auth")
        , betaMeet(betaServer, "/meet", "cses_beta-member-token")
        , betaRecordings(betaServer, betaMeet)
        , betaSnapshots(betaServer, betaMeet)
        , acme(QStringLiteral("acme.example"))
        , beta(QStringLiteral("beta.example"))
        , clock(std::make_shared<ManualClock>())
        , keychain(hooked, *clock) {}

    void SetUp() override {
        KeyringTest::SetUp();
        if (IsSkipped())
            return;
        // Readable hosts, as a member's would be: the suites that share the
        // keyring take turns, and a run that crashed may have left a session.
        for (const QString& host : {acme, beta})
            run(keychain.remove(host));
        network.map(acme, server.port());
        network.map(beta, betaServer.port());
        // Real time-outs: the manual clock paces only the model and the calls.
        http = std::make_shared<HTTPSession>(&network, std::make_shared<SystemClock>());
        defaults = std::make_unique<Defaults>(settings.filePath(QStringLiteral("settings.json")));
        defaults->setString(QStringLiteral("currentOrgHost"), acme);
        environment.insert(QStringLiteral("CCO_BIN"), settings.filePath(QStringLiteral("none")));
    }

    void TearDown() override {
        model.reset();
        if (IsSkipped())
            return;
        hooked.locked = false;
        for (const QString& host : {acme, beta})
            run(keychain.remove(host));
    }

    /// The fixture's fakes as the model's collaborators, with `makeInfra`
    /// for the infrastructure model.
    AppModelServices services(MakeInfra makeInfra) {
        return AppModelServices{
            *defaults,
            keychain,
            workspace,
            http,
            clock,
            [audio = audio]() -> std::shared_ptr<CaptureAudio> { return audio; },
            std::move(makeInfra),
            updater,
            QUrl(QString::fromStdString(auth.authURL())),
            environment,
            settings.path()};
    }

    /// The model, on an infrastructure stand-in that records the helper path
    /// it was given and every refresh.
    AppModel& make(bool startingServices = true) {
        auto recordingInfra = [this](std::optional<QString> path, QObject* parent) {
            helperPaths.push_back(path);
            auto* infra = new QObject(parent);
            return InfraHandle{infra, [this](bool force) -> QCoro::Task<void> {
                                   infraRefreshes.push_back(force);
                                   co_return;
                               }};
        };
        model = std::make_unique<AppModel>(services(std::move(recordingInfra)), startingServices);
        return *model;
    }

    /// Starts the model and waits for its start-up task to end.
    AppModel& started() {
        make();
        awaitStartUp();
        return *model;
    }
    /// The start-up loads the member, then the known organisations, then,
    /// for a member, the open calls; the last two follow each other without
    /// a turn of the event loop between them. A loaded machine may take any
    /// time to get there, so this waits for that state, not for a moment.
    void awaitStartUp() {
        ASSERT_TRUE(
            spinUntil([&] { return !model->knownOrgs().empty() && !model->loadingOpenCalls(); }));
    }

    /// Turns the event loop and the clock until `done` holds.
    template <typename Done> bool drive(Done done) { return driveUntil(*clock, done); }
    /// Until every model operation that loads something has ended.
    void settle() {
        spinUntil([&] { return model->loadingOpenCalls(); }, std::chrono::milliseconds(200));
        ASSERT_TRUE(spinUntil([&] { return !model->loadingOpenCalls(); }));
    }

    void storeSession(const QString& host, const std::string& token, int secondsLeft = 3600) {
        run(keychain.save(MemberSession{QString::fromStdString(token),
                                        QStringLiteral("m@x.example"),
                                        clock->now().addSecs(secondsLeft)},
                          host));
    }
    /// A live call of this application on `service` that the member hosts.
    static std::string openCall(fake::FakeMeetService& service, const std::string& title) {
        fake::FakeMeetService::Meeting meeting;
        meeting.title = title;
        meeting.counterpart = "Acme";
        meeting.status = "live";
        meeting.started = true;
        meeting.acknowledged = true;
        meeting.startedAt = "2027-01-15T10:00:00Z";
        return service.addMeeting(meeting);
    }
    /// Requests to `fakeServer` with this method and raw path.
    static int count(const fake::FakeServer& fakeServer, const std::string& line) {
        int n = 0;
        for (const auto& request : fakeServer.requests())
            n += request.method + " " + request.path == line;
        return n;
    }
    QString meetURL(const QString& host) const {
        return QStringLiteral("https://") + host + QStringLiteral("/meet");
    }
    std::vector<QString> openCallIDs() const {
        std::vector<QString> ids;
        for (const auto& call : model->openCalls())
            ids.push_back(call.id);
        return ids;
    }

    fake::FakeServer server;
    fake::FakeMeetService meet;
    fake::FakeRecordingService recordings;
    fake::FakeSnapshotService snapshots;
    fake::FakeAuthService auth;
    fake::FakeServer betaServer;
    fake::FakeMeetService betaMeet;
    fake::FakeRecordingService betaRecordings;
    fake::FakeSnapshotService betaSnapshots;
    const QString acme;
    const QString beta;

    HostMappingNetwork network;
    std::shared_ptr<HTTPSession> http;
    QTemporaryDir settings;
    std::unique_ptr<Defaults> defaults;
    LibsecretStore store;
    HookedStore hooked{store};
    std::shared_ptr<ManualClock> clock;
    SessionKeychain keychain;
    RecordingWorkspace workspace;
    QProcessEnvironment environment;
    std::shared_ptr<PlayedAudio> audio = std::make_shared<PlayedAudio>();
    Updater* updater = nullptr;
    std::vector<std::optional<QString>> helperPaths;
    std::vector<bool> infraRefreshes;
    std::unique_ptr<AppModel> model;
};

} // namespace penlow::test
