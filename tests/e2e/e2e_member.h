#pragma once

// The member of a whole-program test of the application model, and the
// services the model runs on.
//
// PENLOW_E2E_MEET_ORIGIN ("http://127.0.0.1:<port>" or an HTTPS origin) is
// the meet server; PENLOW_E2E_TOKEN the member session it accepts. A loopback
// origin stands behind an HTTPS organisation host of its own, as in the tests.

#include "app/model/app_model.h"

#include "async/clock.h"
#include "capture/audio/audio_capture.h"
#include "platform/defaults.h"
#include "platform/secret_store.h"
#include "platform/workspace.h"
#include "signin/device_login.h"
#include "support/host_mapping_network.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <optional>

namespace penlow::test {

class E2EMember {
public:
    /// None, with the reason in `problem`, when the environment names no
    /// server or no token.
    static std::unique_ptr<E2EMember> fromEnvironment(QString& problem) {
        const QUrl origin(qEnvironmentVariable("PENLOW_E2E_MEET_ORIGIN"));
        const QString token = qEnvironmentVariable("PENLOW_E2E_TOKEN");
        if (!origin.isValid() || origin.host().isEmpty() || token.isEmpty()) {
            problem = QStringLiteral("PENLOW_E2E_MEET_ORIGIN and PENLOW_E2E_TOKEN are required");
            return nullptr;
        }
        return std::unique_ptr<E2EMember>(new E2EMember(origin, token));
    }

    /// Stores the member session in the keyring, as a sign-in leaves it.
    QCoro::Task<void> saveSession() const {
        // Named before the await: GCC 12 mishandles temporaries inside co_await.
        const MemberSession session{token, std::nullopt, clock->now().addSecs(3600)};
        co_await keychain.save(session, host);
    }
    QCoro::Task<void> removeSession() const { co_await keychain.remove(host); }

    /// Runs `task` to its end on an event loop of its own, for a caller that
    /// is no coroutine.
    static void await(QCoro::Task<void> task) {
        bool done = false;
        [](QCoro::Task<void> task, bool& done) -> QCoro::Task<void> {
            co_await std::move(task);
            done = true;
        }(std::move(task), done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    /// What the model runs on: the real audio, no local infrastructure and
    /// no updater, pages opened by `workspace`.
    AppModelServices services(Workspace& workspace) {
        const std::shared_ptr<SystemClock> audioClock = clock;
        return AppModelServices{defaults,
                                keychain,
                                workspace,
                                http,
                                clock,
                                [audioClock]() -> std::shared_ptr<CaptureAudio> {
                                    return std::make_shared<AudioCapture>(audioClock);
                                },
                                [](std::optional<QString>, QObject* parent) {
                                    return InfraHandle{new QObject(parent),
                                                       [](bool) -> QCoro::Task<void> {
                                                           co_return;
                                                       }};
                                },
                                nullptr,
                                DeviceLogin::defaultAuthURL(),
                                QProcessEnvironment(),
                                settings.path()};
    }

    const std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    /// The organisation's host: the origin's own, or a made-up one mapped to
    /// the loopback origin.
    const QString host;
    const QString token;
    HostMappingNetwork network;
    const std::shared_ptr<HTTPSession> http = std::make_shared<HTTPSession>(&network, clock);
    /// The settings, with the organisation current, and the data folder.
    const QTemporaryDir settings;
    Defaults defaults{settings.filePath(QStringLiteral("settings.json"))};
    LibsecretStore store;
    const SessionKeychain keychain{store, *clock};

private:
    E2EMember(const QUrl& origin, QString token)
        : host(origin.scheme() == QLatin1String("http")
                   ? QUuid::createUuid().toString(QUuid::Id128).left(12) +
                         QStringLiteral(".example")
                   : origin.host())
        , token(std::move(token)) {
        if (origin.scheme() == QLatin1String("http"))
            network.map(host, origin.port());
        defaults.setString(QStringLiteral("currentOrgHost"), host);
    }
};

} // namespace penlow::test
