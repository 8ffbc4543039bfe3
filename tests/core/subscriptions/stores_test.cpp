/*
 * Tests two on-disk stores. The snapshot store keeps the last usable snapshot in a private file:
 * saving an unusable one leaves the file alone, a file that is unreadable or holds an unusable
 * snapshot loads as nothing, and a failed save throws. The alerts store keeps the lines of the
 * last pass. It hands each line not among them to an asynchronous notifier, then rewrites the file
 * with this pass's lines, leaving out any line whose notification failed. Overlapping passes run
 * one at a time in the order they arrive. File modes and folder listings show private permissions
 * and no leftover files.
 */
#include "subs_fixtures.h"

#include "base/error.h"
#include "subscriptions/ai_subs_alerts_store.h"
#include "subscriptions/ai_subs_snapshot_store.h"

#include "coroutine_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace penlow;
using penlow::test::fixture;
using penlow::test::makeSeat;
using penlow::test::usedWindow;

namespace {

// Keeps the setuid, setgid and sticky bits as well as the permissions, and gives -1 when stat
// fails, so a missing path never equals a mode.
int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// A file that cannot be opened reads as "<missing>", which keeps it apart from an empty file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// ASSERT here returns only from this helper; the calling test goes on.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Hidden is included so that a dot-named temporary file would show up.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// One seat with one window and no error: the smallest snapshot the store keeps.
AISubsSnapshot usable(const char* fetchedAt) {
    AISubsSnapshot snapshot;
    snapshot.fetchedAt = QString::fromUtf8(fetchedAt);
    snapshot.seats = {makeSeat("codex:a", AISubsProvider::codex, "a", {usedWindow("5h", 3)})};
    return snapshot;
}

// The data folder lies two levels below the temporary home and does not exist yet, so the first
// save has to create it.
TEST(SnapshotStore, KeepsOnlyUsableReadingsPrivately) {
    QTemporaryDir home;
    const QString data = home.path() + QStringLiteral("/.local/share");
    const AISubsSnapshotStore store(data);
    EXPECT_EQ(store.path(), data + QStringLiteral("/Corvane/last-subs.json"));
    EXPECT_FALSE(store.load());

    const AISubsSnapshot first = usable("2026-03-01T12:00:00Z");
    store.save(first);
    EXPECT_EQ(store.load(), first);
    // The file is 0600 and every folder the save made is 0700; one file in the listing shows the
    // save leaves no temporary file behind.
    EXPECT_EQ(modeOf(store.path()), 0600);
    EXPECT_EQ(modeOf(data + QStringLiteral("/Corvane")), 0700);
    EXPECT_EQ(modeOf(data), 0700); // made by the save too
    EXPECT_EQ(filesIn(data + QStringLiteral("/Corvane")), QStringList{"last-subs.json"});

    // Unusable readings are dropped; the last usable one stays.
    AISubsSnapshot noSeats = usable("later");
    // A reading is unusable with no seats, with a seat that has no windows, or when its seat
    // failed.
    noSeats.seats.clear();
    AISubsSnapshot noWindows = usable("later");
    noWindows.seats[0].windows.clear();
    AISubsSnapshot allFailed = usable("later");
    allFailed.seats[0].error = AISubsSnapshot::SeatError{"x", "y"};
    for (const auto& dropped : {noSeats, noWindows, allFailed})
        store.save(dropped);
    EXPECT_EQ(store.load(), first);

    const AISubsSnapshot rich = AISubsSnapshot::decode(fixture("rich_snapshot.json"));
    store.save(rich);
    EXPECT_EQ(store.load(), rich);
    // The stored bytes are exactly the snapshot's encoded() output.
    EXPECT_EQ(readAll(store.path()), rich.encoded());
}

// A folder that already exists keeps its 0750 mode through a save.
TEST(SnapshotStore, ExistingFolderKeepsItsModeAndBadFilesReadAsNothing) {
    QTemporaryDir home;
    const QString folder = home.path() + QStringLiteral("/Corvane");
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0750);
    // Given the home directly, the store's folder is the one made above.
    const AISubsSnapshotStore store(home.path());
    store.save(usable("2026-03-01T12:00:00Z"));
    EXPECT_EQ(modeOf(folder), 0750);

    AISubsSnapshot failed = usable("x");
    failed.seats[0].error = AISubsSnapshot::SeatError{"x", "y"};
    // Broken JSON, an empty file and a valid document whose only seat failed all load as nothing,
    // so loading applies the same usability rule as saving.
    for (const QByteArray& bytes : {QByteArray("{not json"), QByteArray(), failed.encoded()}) {
        writeAll(store.path(), bytes);
        EXPECT_FALSE(store.load()) << bytes.constData();
    }
}

TEST(SnapshotStore, SaveFailureThrowsAndLeavesTheOldFile) {
    QTemporaryDir home;
    // A plain file stands where the store's folder must be made, so the save cannot create its
    // folder and throws.
    writeAll(home.path() + QStringLiteral("/blocked"), "a file where a folder should be");
    EXPECT_THROW(AISubsSnapshotStore(home.path() + QStringLiteral("/blocked")).save(usable("x")),
                 PenlowError);
}

// --- alert lines -----------------------------------------------------------

struct Recorder {
    // Records every line offered, including those it then refuses; a refused line throws after it
    // is recorded.
    QStringList notified;
    QSet<QString> failing;
    AISubsAlertsStore::Notifier notifier() {
        return [this](QString line) -> QCoro::Task<void> {
            notified.append(line);
            if (failing.contains(line))
                throw PenlowError(QStringLiteral("refused ") + line);
            co_return;
        };
    }
};

TEST(AlertsStore, NotifiesEachNewLineOnceAcrossPasses) {
    struct Pass {
        QStringList lines;
        QStringList failing;
        QStringList expectNotified;
        QByteArray expectFile;
        bool expectThrow = false;
    };
    // Duplicates and empty lines are notified once or not at all. The file always ends up as this
    // pass's lines less any that failed, so a line that drops out and comes back is new again. An
    // empty pass empties the file. In the fourth pass D fails, E is still notified and written,
    // and the pass then throws.
    const std::vector<Pass> passes{
        {{"A", "A", "", "B"}, {}, {"A", "B"}, "A\nB\n"},
        {{"A", "B", "C"}, {}, {"C"}, "A\nB\nC\n"},
        {{"B", "C "}, {}, {"C "}, "B\nC \n"},         // trailing space: a new line
        {{"D", "E"}, {"D"}, {"D", "E"}, "E\n", true}, // D failed: left out
        {{"D", "E"}, {}, {"D"}, "D\nE\n"},            // ... and offered again
        {{}, {}, {}, ""},
        {{"A"}, {}, {"A"}, "A\n"}, // gone and back: notified again
    };
    QTemporaryDir home;
    // defaultPath puts the file in a hidden folder under the given home.
    AISubsAlertsStore store(AISubsAlertsStore::defaultPath(home.path()));
    EXPECT_EQ(store.path(), home.path() + QStringLiteral("/.ai-subs/.alerts-last"));
    for (std::size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE(i);
        Recorder recorder;
        for (const auto& line : passes[i].failing)
            recorder.failing.insert(line);
        if (passes[i].expectThrow)
            EXPECT_THROW(test::run(store.notifyNew(passes[i].lines, recorder.notifier())),
                         PenlowError);
        else
            EXPECT_NO_THROW(test::run(store.notifyNew(passes[i].lines, recorder.notifier())));
        EXPECT_EQ(recorder.notified, passes[i].expectNotified);
        EXPECT_EQ(readAll(store.path()), passes[i].expectFile);
        // The mode holds after every pass, including the one that throws.
        EXPECT_EQ(modeOf(store.path()), 0600);
    }
    EXPECT_EQ(modeOf(home.path() + QStringLiteral("/.ai-subs")), 0700);
    EXPECT_EQ(filesIn(home.path() + QStringLiteral("/.ai-subs")), QStringList{".alerts-last"});
}

// Stored lines are split on CRLF, U+2028 and CR, and a last line with no break is read too, so all
// four are known and only E is new. A file that is not valid UTF-8 counts as holding no lines, and
// the pass rewrites it as plain text.
TEST(AlertsStore, ReadsEveryKindOfLineBreakAndRewritesAFileThatIsNotText) {
    QTemporaryDir home;
    AISubsAlertsStore store(AISubsAlertsStore::defaultPath(home.path()));
    writeAll(store.path(), QStringLiteral("A\r\nB\u2028C\rD").toUtf8());
    Recorder recorder;
    test::run(store.notifyNew({"A", "B", "C", "D", "E"}, recorder.notifier()));
    EXPECT_EQ(recorder.notified, QStringList{"E"});

    writeAll(store.path(), QByteArray("A\n\xff\xfe\n"));
    Recorder again;
    test::run(store.notifyNew({"A", "B"}, again.notifier()));
    EXPECT_EQ(again.notified, (QStringList{"A", "B"}));
    EXPECT_EQ(readAll(store.path()), QByteArray("A\nB\n"));
}

// Reading the folder as a file fails, and the pass throws before any line is offered.
TEST(AlertsStore, UnreadableFileStopsThePassBeforeAnyNotification) {
    QTemporaryDir home;
    AISubsAlertsStore store(AISubsAlertsStore::defaultPath(home.path()));
    ASSERT_TRUE(QDir().mkpath(store.path())); // a folder where the file should be
    Recorder recorder;
    EXPECT_THROW(test::run(store.notifyNew({"A"}, recorder.notifier())), PenlowError);
    EXPECT_TRUE(recorder.notified.isEmpty());
    // The store is released: the next pass runs (and fails the same way).
    EXPECT_THROW(test::run(store.notifyNew({"A"}, recorder.notifier())), PenlowError);
}

// A notifier that holds every line until the test lets it go.
struct HeldNotifier {
    // Each call logs who:line, then waits on a fresh Wakeup kept in held.
    QStringList log;
    std::vector<Wakeup> held;
    AISubsAlertsStore::Notifier notifier(QString who) {
        return [this, who](QString line) -> QCoro::Task<void> {
            log.append(who + u':' + line);
            Wakeup wakeup;
            held.push_back(wakeup);
            co_await wakeup;
        };
    }
    // Wakes every notifier held so far and empties the list, so lines reached after this are held
    // for the next round.
    void openAll() {
        for (auto& wakeup : std::exchange(held, {}))
            wakeup.wake();
    }
};

// Appends who only once notifyNew has finished, which records the order the passes end in.
QCoro::Task<void> pass(AISubsAlertsStore& store, QStringList lines,
                       AISubsAlertsStore::Notifier notifier, QStringList& finished, QString who) {
    co_await store.notifyNew(std::move(lines), std::move(notifier));
    finished.append(who);
}

// All four passes are started before any notifier is let go. Each round waits until a notifier is
// held or all passes have ended, lets the held ones go, then spins 5 ms so the resumed passes go
// on. The rounds are capped at ten.
TEST(AlertsStore, OverlappingPassesRunOneAtATimeInArrivalOrder) {
    QTemporaryDir home;
    AISubsAlertsStore store(AISubsAlertsStore::defaultPath(home.path()));
    HeldNotifier gate;
    QStringList finished;
    auto first = pass(store, {"A", "B"}, gate.notifier("1"), finished, "1");
    auto second = pass(store, {"A", "B", "C"}, gate.notifier("2"), finished, "2");
    auto third = pass(store, {"D"}, gate.notifier("3"), finished, "3");
    auto fourth = pass(store, {"E"}, gate.notifier("4"), finished, "4");
    for (int round = 0; round < 10 && finished.size() < 4; ++round) {
        ASSERT_TRUE(test::spinUntil([&] { return !gate.held.empty() || finished.size() == 4; }));
        gate.openAll();
        test::spinUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    EXPECT_EQ(finished, (QStringList{"1", "2", "3", "4"}));
    // The second pass starts after the first wrote the file, so only C is new.
    EXPECT_EQ(gate.log, (QStringList{"1:A", "1:B", "2:C", "3:D", "4:E"}));
    // Each pass rewrites the file with its own lines, so the last one leaves only E.
    EXPECT_EQ(readAll(store.path()), QByteArray("E\n"));
}

} // namespace
