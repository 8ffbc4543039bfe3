/*
 * Checks that makeInfra builds an InfraModel owned by the given parent and leaves an existing
 * conductor folder alone. The first test starts with the helper search pointed at a missing path,
 * so the model is not installed. It then points the search at a fake helper and runs the install,
 * after which the model counts as installed and reads status once. The second test passes a helper
 * path directly, and a refresh reads through it.
 */
#include "infra/infra_factory.h"

#include "helpers/helper_installer.h"
#include "helpers/helpers_model.h"
#include "infra/infra_model.h"
#include "infra_fixture.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;
using penlow::test::FakeHelper;

namespace {

// The override the helper search honours, set for one test.
class ScopedOverride {
public:
    // Records both the old value and whether it was set at all, so that a variable that was unset
    // before is removed again rather than left set to empty.
    explicit ScopedOverride(const QString& path)
        : m_previous(qgetenv("CCO_BIN"))
        , m_had(qEnvironmentVariableIsSet("CCO_BIN")) {
        // QFile::encodeName turns the path into the bytes the file system expects for names.
        qputenv("CCO_BIN", QFile::encodeName(path));
    }
    ~ScopedOverride() {
        if (m_had)
            qputenv("CCO_BIN", m_previous);
        else
            qunsetenv("CCO_BIN");
    }

private:
    // The old value, used only when m_had is true.
    QByteArray m_previous;
    bool m_had;
};

TEST(InfraFactoryTest, TouchesNoFileAndFindsTheHelperAfterEachInstall) {
    QTemporaryDir root;
    const QString tempRoot = root.path() + QStringLiteral("/conductor");
    ASSERT_TRUE(QDir().mkpath(tempRoot + QStringLiteral("/ABANDONED")));

    const QString bundle = root.path() + QStringLiteral("/helpers");
    QDir().mkpath(bundle);
    // Each bundle file, VERSION included, holds its own name as content, which gives the installer
    // something to copy.
    for (const QString& name : HelperInstaller::names() + QStringList{QStringLiteral("VERSION")}) {
        QFile file(bundle + u'/' + name);
        file.open(QIODevice::WriteOnly);
        file.write(name.toUtf8());
    }
    HelperInstaller installer(bundle, root.path() + QStringLiteral("/data"));
    FakeHelper python(QStringLiteral("python3"));
    test::ManualClock clock;
    HelpersModel helpers(installer, clock, python.path());

    FakeHelper onboarding(QStringLiteral("corvane-conductor-onboard"));
    onboarding.setBehaviour(QStringLiteral("status --json"),
                            {.stdout = test::bytes(test::infraReading())});
    // Not there yet at start.
    const ScopedOverride override(root.path() + QStringLiteral("/not-yet"));
    QObject parent;
    // No helper path is given, so the model has to search for one. The search override points at a
    // path that does not exist yet.
    InfraModel* model = makeInfra(std::nullopt, clock, helpers, &parent);
    EXPECT_EQ(model->parent(), &parent);
    // A second start builds one too, before it knows whether it is the
    // instance: the folder may be a running setup's.
    EXPECT_TRUE(QFileInfo::exists(tempRoot + QStringLiteral("/ABANDONED")));
    EXPECT_FALSE(model->isInstalled());

    // Takes effect only for the install below, which must make the same model find the fake
    // helper.
    const ScopedOverride installed(onboarding.path());
    test::run(helpers.installIfNeeded());
    EXPECT_TRUE(model->isInstalled());
    // The status read happens asynchronously, so the test waits for it, and then the count shows
    // exactly one read.
    ASSERT_TRUE(test::spinUntil([&] { return model->status().has_value(); }));
    EXPECT_EQ(test::runsWith(onboarding, {QStringLiteral("status"), QStringLiteral("--json")}), 1);
}

TEST(InfraFactoryTest, AHelperFoundAtStartIsUsed) {
    QTemporaryDir root;
    test::ManualClock clock;
    // No bundle, so this test depends on the helper given to makeInfra rather than on anything
    // being installed.
    HelperInstaller installer(std::nullopt, root.path());
    HelpersModel helpers(installer, clock, root.path() + QStringLiteral("/python3"));
    FakeHelper onboarding(QStringLiteral("corvane-conductor-onboard"));
    onboarding.setBehaviour(QStringLiteral("status --json"),
                            {.stdout = test::bytes(test::infraReading())});
    QObject parent;
    InfraModel* model = makeInfra(onboarding.path(), clock, helpers, &parent);
    test::run(model->refresh(false));
    EXPECT_TRUE(model->status().has_value());
}

} // namespace
