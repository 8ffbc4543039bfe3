/*
 * Drives HelpersModel, which installs the helper bundle through HelperInstaller and then checks
 * Python by running the configured interpreter with --version. The fixture writes a bundle with
 * one file per HelperInstaller::names() entry plus VERSION, each holding its own name, and uses a
 * FakeHelper named python3 as the interpreter. Every change signal records a snapshot of the
 * model's state. The tests cover the order of state changes, how a failing or absent Python and a
 * failed install are reported, the guard against overlapping calls, and when the installed signal
 * fires.
 */
#include "helpers/helper_installer.h"
#include "helpers/helper_python.h"
#include "helpers/helpers_model.h"

#include "fake_helpers/fake_helper.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;
using penlow::test::FakeHelper;

namespace {

// Snapshot of the model's four observable properties. It is comparable and printable, so
// GoogleTest can show a mismatching sequence readably.
struct State {
    bool ready, busy;
    QString error;
    bool pythonMissing;
    bool operator==(const State&) const = default;
};
std::ostream& operator<<(std::ostream& out, const State& state) {
    return out << "{ready " << state.ready << ", busy " << state.busy << ", error \""
               << state.error.toStdString() << "\", pythonMissing " << state.pythonMissing << "}";
}

class HelpersModelTest : public ::testing::Test {
protected:
    HelpersModelTest() {
        QDir().mkpath(bundle);
        for (const QString& name :
             HelperInstaller::names() + QStringList{QStringLiteral("VERSION")}) {
            QFile file(bundle + QLatin1Char('/') + name);
            file.open(QIODevice::WriteOnly);
            file.write(name.toUtf8());
        }
        // Every change signal appends a full snapshot, so changes holds the state as seen right
        // after each signal, in emission order.
        for (auto signal : {&HelpersModel::readyChanged, &HelpersModel::busyChanged,
                            &HelpersModel::errorChanged, &HelpersModel::pythonMissingChanged})
            QObject::connect(&model, signal, [this] { changes.push_back(state()); });
    }
    State state() const {
        return {model.ready(), model.busy(), model.error(), model.pythonMissing()};
    }

    // Members are built in declaration order, and each one uses those above it: bundle needs root,
    // installer needs bundle, and model needs installer, clock and python. Reordering them would
    // read an unconstructed member.
    QTemporaryDir root;
    QString bundle = root.path() + QStringLiteral("/helpers");
    HelperInstaller installer{bundle, root.path() + QStringLiteral("/data")};
    FakeHelper python{QStringLiteral("python3")};
    test::ManualClock clock;
    HelpersModel model{installer, clock, python.path()};
    std::vector<State> changes;
};

TEST_F(HelpersModelTest, InstallsThenChecksPython) {
    test::run(model.installIfNeeded());
    EXPECT_EQ(state(), (State{true, false, QString(), false}));
    EXPECT_TRUE(QFileInfo::exists(installer.directory() + QStringLiteral("/claude-accounts")));
    const auto calls = python.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, QStringList{QStringLiteral("--version")});
    // The Python check runs with the helper environment, whose PATH begins with the installer
    // directory.
    EXPECT_TRUE(calls[0]
                    .environment.value(QStringLiteral("PATH"))
                    .startsWith(HelperInstaller::directory(HelperInstaller::homeDirectory()) +
                                QLatin1Char(':')));
    // busy rises first, ready turns true while still busy, and busy falls last, each step with its
    // own signal.
    const std::vector<State> expected{{false, true, QString(), false},
                                      {true, true, QString(), false},
                                      {true, false, QString(), false}};
    EXPECT_EQ(changes, expected);
}

TEST_F(HelpersModelTest, APythonThatFailsOrIsAbsentIsMissingNotAnError) {
    // A Python that exits with 1 leaves ready false and error null; pythonMissing alone reports
    // it.
    python.setBehaviour({.stderr = "broken", .exitCode = 1});
    test::run(model.installIfNeeded());
    EXPECT_EQ(state(), (State{false, false, QString(), true}));

    // A path with no executable at all is reported the same way as a failing one.
    HelpersModel absent(installer, clock, root.path() + QStringLiteral("/no-python"));
    test::run(absent.installIfNeeded());
    EXPECT_TRUE(absent.pythonMissing());
    EXPECT_FALSE(absent.ready());
    EXPECT_TRUE(absent.error().isNull());
}

TEST_F(HelpersModelTest, AFailedInstallSkipsThePythonCheck) {
    // Without VERSION the install fails. The model shows the installer's failure text, Python is
    // never run, and pythonMissing stays false.
    QFile::remove(bundle + QStringLiteral("/VERSION"));
    test::run(model.installIfNeeded());
    EXPECT_FALSE(model.ready());
    EXPECT_FALSE(model.pythonMissing());
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(model.error().startsWith(
        HelperInstaller::failure(QStringLiteral("Could not read"), installer.directory())))
        << model.error().toStdString();
    EXPECT_TRUE(python.calls().empty());

    // A later run that works clears the old error.
    QFile version(bundle + QStringLiteral("/VERSION"));
    // An empty VERSION is enough for the next install to succeed.
    version.open(QIODevice::WriteOnly);
    version.close();
    test::run(model.installIfNeeded());
    EXPECT_EQ(state(), (State{true, false, QString(), false}));
}

TEST_F(HelpersModelTest, ASecondCallWhileBusyDoesNothing) {
    const QString gate = root.path() + QStringLiteral("/gate");
    // The gated Python keeps the first call busy. A second call returns at once, starts no second
    // Python and sets no error.
    python.setBehaviour({.waitFor = gate});
    auto first = model.installIfNeeded();
    ASSERT_TRUE(test::spinUntil([&] { return python.calls().size() == 1; }));
    test::run(model.installIfNeeded());
    EXPECT_TRUE(model.busy());
    EXPECT_TRUE(model.error().isNull());

    QFile(gate).open(QIODevice::WriteOnly);
    test::run(std::move(first));
    EXPECT_EQ(python.calls().size(), 1u);
    EXPECT_TRUE(model.ready());
}

TEST_F(HelpersModelTest, MissingPythonPointsToThePackageManager) {
    EXPECT_EQ(HelperPython::missing(),
              QStringLiteral("Python 3 is missing — install python3 with your package manager"));
}

TEST_F(HelpersModelTest, SaysInstalledAfterEachInstallBeforeThePythonCheck) {
    // installed fires after each successful install and before that round's Python check. The
    // Python call counts seen at the two emissions are therefore 0, then 1 left by the first
    // round.
    std::vector<std::size_t> pythonRunsAtSignal;
    QObject::connect(&model, &HelpersModel::installed,
                     [&] { pythonRunsAtSignal.push_back(python.calls().size()); });
    test::run(model.installIfNeeded());
    test::run(model.installIfNeeded());
    EXPECT_EQ(pythonRunsAtSignal, (std::vector<std::size_t>{0, 1}));

    // A failed install says nothing.
    QFile::remove(bundle + QStringLiteral("/VERSION"));
    test::run(model.installIfNeeded());
    EXPECT_EQ(pythonRunsAtSignal.size(), 2u);
}

} // namespace
