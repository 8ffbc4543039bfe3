#pragma once

#include "core/infra/infra_fixture.h"
#include "helpers/helper_installer.h"
#include "helpers/helpers_model.h"
#include "infra/infra_cli.h"
#include "infra/infra_model.h"
#include "platform/workspace.h"
#include "server/org.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"
#include "support/recording_workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace penlow::test {

/// The infrastructure model on a fake onboarding helper that the test
/// scripts, a helpers model on a bundle of empty tools and a fake Python, a
/// manual clock and a recording desktop.
class InfraViewsTest : public ::testing::Test {
protected:
    InfraViewsTest() {
        QDir().mkpath(bundle);
        for (const QString& name :
             HelperInstaller::names() + QStringList{QStringLiteral("VERSION")}) {
            QFile file(bundle + u'/' + name);
            file.open(QIODevice::WriteOnly);
        }
    }

    /// The next status reading prints `reading`.
    void answer(const nlohmann::json& reading) {
        onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(reading)});
    }
    /// Reads `reading` into the model.
    void read(const nlohmann::json& reading) {
        answer(reading);
        run(infra.refresh(true));
    }
    /// Opens the gate file the helper waits on.
    void release(const QString& gate) { QFile(gate).open(QIODevice::WriteOnly); }

    QTemporaryDir root;
    QString home = root.path() + QStringLiteral("/home");
    QString bundle = root.path() + QStringLiteral("/helpers");
    ManualClock clock;
    FakeHelper onboard{QStringLiteral("corvane-conductor-onboard")};
    InfraModel infra{InfraCLI::runner(onboard.path(), clock), clock};
    HelperInstaller installer{bundle, root.path() + QStringLiteral("/data")};
    FakeHelper python{QStringLiteral("python3")};
    HelpersModel helpers{installer, clock, python.path()};
    RecordingWorkspace workspace;
    const Org acme = Org::fromHost(QStringLiteral("acme.example.com"));
};

} // namespace penlow::test
