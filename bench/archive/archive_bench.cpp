// Times what an install does with hostile archives, and in the same run only
// opens each archive with libzip (reading and checking the central directory,
// the least any check must do); prints the median milliseconds of each, their
// ratio, the peak memory of the process so far, and whether the work stays
// under its goal.
//
//   penlow_bench_archive [rounds=21] [case name, whole or its start]
//
// "past a path": entries 16,000 folders deep, each name longer than any path
// the system opens; checked. "at the limit": entries 2,040 folders deep, each
// name as long as a path may be, the last under a file, so every entry is
// walked before the archive is refused; checked.
// "link maze": links that each lead through a chain of links with 4 KB
// targets, 40 links in all; checked. Deflated, 99,000 of them fit in 16 MB;
// stored, the 2,000 of them take every step of every target.
// "deep unpack": 5,000 files 1,990 folders deep (40 MB), checked, chosen and
// unpacked into an apps folder; "deep unpack 4 MB": 500 of them.
// "decoys": 4,000 bundles with a 1 MiB Info.plist each and another bundle's
// identifier (5 MB), checked and searched for the app.
// "wide removal": a folder holding 10,000 (or 40,000) folders with a file
// each, removed as the sweep of leftover staging folders removes it; its
// yardstick is `rm -rf` of the same tree, and a cost that grows faster than
// the tree shows as a ratio that grows between the two sizes.

#include "base/error.h"
#include "siblings/bundle_selection.h"
#include "siblings/tree_removal.h"
#include "siblings/zip_archive.h"
#include "siblings/zip_unpacker.h"
#include "zip_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <vector>

using penlow::test::ZipItem;

namespace {

constexpr char appID[] = "com.corvane.bench";

std::vector<ZipItem> operator+(std::vector<ZipItem> a, std::vector<ZipItem> b) {
    a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    return a;
}

QByteArray deepArchive(int depth) {
    constexpr qint64 archiveBytes = 1 << 20;
    QByteArray folders;
    for (int i = 0; i < depth; ++i)
        folders += "d/";
    std::vector<ZipItem> items{ZipItem::file(folders + "f0", "x")};
    qint64 size = folders.size();
    for (int k = 1; size < archiveBytes; ++k) {
        items.push_back(ZipItem::file(folders + "f" + QByteArray::number(k), "x"));
        size += folders.size() * 2;
    }
    // Written under a file: refused only once it is reached.
    items.push_back(ZipItem::file(folders + "f0/x", "x"));
    return penlow::test::buildZip(items);
}

// `walkers` links, each to the first of a chain of 39 more, every target
// 4 KB long: steps into a folder and back out, then the next link's name.
QByteArray linkMaze(int walkers, bool deflate) {
    constexpr int chain = 39;
    const QByteArray folder = "Maze.app/Contents/Resources/";
    QByteArray detour;
    while (detour.size() < 4000)
        detour += "x/../";
    std::vector<ZipItem> items =
        penlow::test::appBundle("Maze.app", appID) +
        std::vector{ZipItem::folder(folder + "x/"), ZipItem::file(folder + "end", "end")};
    const auto link = [&](const QByteArray& name, const QByteArray& target) {
        ZipItem item = ZipItem::link(folder + name, target);
        item.deflate = deflate;
        items.push_back(std::move(item));
    };
    for (int i = 0; i < chain; ++i)
        link("c" + QByteArray::number(i),
             detour + (i + 1 < chain ? "c" + QByteArray::number(i + 1) : QByteArray("end")));
    // One target shared by all walkers, so the archive is built in little memory.
    const QByteArray walk = detour + "c0";
    for (int i = 0; i < walkers; ++i)
        link("w" + QByteArray::number(i), walk);
    return penlow::test::buildZip(items);
}

// `files` files in one folder `depth` folders down the app bundle.
QByteArray deepBundle(int files, int depth) {
    QByteArray folders = "Deep.app/Contents/Resources/";
    for (int i = 0; i < depth; ++i)
        folders += "d/";
    std::vector<ZipItem> items = penlow::test::appBundle("Deep.app", appID);
    for (int i = 0; i < files; ++i)
        items.push_back(ZipItem::file(folders + "f" + QByteArray::number(i), "x"));
    return penlow::test::buildZip(items);
}

// `decoys` bundles that each carry an Info.plist of 1 MiB naming another
// app, then the app itself.
QByteArray decoyBundles(int decoys) {
    // One plist shared by every item, so the archive is built in little memory.
    QByteArray plist = penlow::test::infoPlist(QStringLiteral("com.other.decoy"), "decoy");
    // Filled to 1 MiB with members the parser reads one by one.
    QByteArray members;
    const QByteArray member = "<key>Decoy</key><string>decoy</string>\n";
    while (plist.size() + members.size() + member.size() <= (1 << 20))
        members += member;
    plist.insert(plist.indexOf("</dict>"), members);
    std::vector<ZipItem> items;
    for (int i = 0; i < decoys; ++i) {
        const QByteArray bundle = "Decoy" + QByteArray::number(i) + ".app";
        ZipItem info = ZipItem::file(bundle + "/Contents/Info.plist", plist);
        info.deflate = true;
        items.push_back(std::move(info));
        items.push_back(ZipItem::file(bundle + "/Contents/MacOS/decoy", "x", 0100755));
    }
    return penlow::test::buildZip(items + penlow::test::appBundle("Zed.app", appID));
}

template <typename Work, typename Reset> double medianMs(int rounds, Work work, Reset reset) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        reset();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

long peakKB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What an install does with the archive once it is downloaded: check it,
// find the app, and, with `appsFolder`, unpack it there.
QString install(const QString& path, const QString& appsFolder) {
    try {
        const penlow::ZipArchive archive(path, penlow::ZipLimits{});
        penlow::CorvaneApp app;
        app.name = QStringLiteral("Bench");
        app.bundleID = QLatin1String(appID);
        const penlow::SelectedBundle bundle = penlow::selectBundle(archive, app);
        if (appsFolder.isEmpty())
            return QStringLiteral("(accepted)");
        penlow::ZipUnpacker::install(archive, bundle.candidate, QStringLiteral("Bench.app"),
                                     QStringLiteral("Contents/MacOS/") + bundle.info.executable,
                                     appsFolder, qint64(4) << 30);
        return QStringLiteral("(installed)");
    } catch (const penlow::Error& error) {
        return error.localizedDescription();
    }
}

struct Case {
    const char* name;
    std::function<QByteArray()> build;
    bool unpack;
    /// An archive of a few MB is done with in this time; a larger one within
    /// `goalRatio` times libzip's open, which reads all its names: a cost in
    /// proportion to its size.
    double goalMs;
    double goalRatio;
    int rounds;
};

bool measure(const Case& c, const QString& folder, int rounds) {
    const QByteArray bytes = c.build();
    const QString path = folder + QStringLiteral("/bench.zip");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) < 0) {
        std::perror("bench.zip");
        std::exit(1);
    }
    file.close();
    const QString apps = c.unpack ? folder + QStringLiteral("/apps") : QString();
    if (c.unpack)
        QDir().mkpath(apps);
    rounds = std::min(rounds, c.rounds);
    QString verdict;
    const double work = medianMs(
        rounds, [&] { verdict = install(path, apps); },
        [&] {
            if (c.unpack)
                penlow::removeTree(apps + QStringLiteral("/Bench.app"));
        });
    const double open = medianMs(
        rounds,
        [&] {
            int code = 0;
            zip* archive =
                zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
            if (archive)
                zip_discard(archive);
        },
        [] {});
    const bool met = c.goalRatio > 0 ? work / open < c.goalRatio : work < c.goalMs;
    const QByteArray goal = c.goalRatio > 0 ? "ratio under " + QByteArray::number(c.goalRatio)
                                            : "under " + QByteArray::number(c.goalMs) + " ms";
    std::printf("%-20s %7.0f KB  %s in %9.2f ms  libzip open %8.2f ms  ratio %7.2f  "
                "peak %6ld MB  %s: %s\n  %s\n",
                c.name, double(bytes.size()) / 1024, c.unpack ? "installed" : "checked  ", work,
                open, work / open, peakKB() / 1024, goal.constData(), met ? "yes" : "NO",
                verdict.left(160).toUtf8().constData());
    std::fflush(stdout);
    return met;
}

} // namespace

// `folders` folders in a new folder at `path`, each holding one file.
void makeWideTree(const QString& path, int folders) {
    QDir top;
    for (int i = 0; i < folders; ++i) {
        const QString folder = path + QStringLiteral("/d") + QString::number(i);
        QFile file(folder + QStringLiteral("/f"));
        if (!top.mkpath(folder) || !file.open(QIODevice::WriteOnly)) {
            std::perror("wide tree");
            std::exit(1);
        }
    }
}

bool measureRemoval(const char* name, int folders, double goalRatio, const QString& folder,
                    int rounds) {
    const QString tree = folder + QStringLiteral("/wide");
    const QByteArray removeCommand = "rm -rf -- '" + QFile::encodeName(tree) + "'";
    rounds = std::min(rounds, 5);
    makeWideTree(tree, folders);
    const double work = medianMs(
        rounds, [&] { penlow::removeTree(tree); }, [&] { makeWideTree(tree, folders); });
    const double yardstick = medianMs(
        rounds, [&] { (void)!std::system(removeCommand.constData()); },
        [&] { makeWideTree(tree, folders); });
    penlow::removeTree(tree);
    const bool met = work / yardstick < goalRatio;
    std::printf("%-20s %7d folders removed in %9.2f ms  rm -rf %8.2f ms  ratio %7.2f  "
                "peak %6ld MB  ratio under %g: %s\n",
                name, folders, work, yardstick, work / yardstick, peakKB() / 1024, goalRatio,
                met ? "yes" : "NO");
    std::fflush(stdout);
    return met;
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const std::vector<Case> cases{
        {"past a path", [] { return deepArchive(16000); }, false, 50, 0, 1000},
        {"at the limit", [] { return deepArchive(2040); }, false, 50, 0, 1000},
        {"link maze deflated", [] { return linkMaze(99'000, true); }, false, 0, 3, 1000},
        {"link maze stored", [] { return linkMaze(2'000, false); }, false, 1000, 0, 1000},
        {"deep unpack", [] { return deepBundle(5'000, 1'990); }, true, 0, 20, 5},
        {"deep unpack 4 MB", [] { return deepBundle(500, 1'990); }, true, 1000, 0, 1000},
        {"decoys", [] { return decoyBundles(4'000); }, false, 1000, 0, 1000},
    };
    QTemporaryDir folder;
    bool met = true;
    for (const Case& c : cases) {
        if (QByteArray(c.name).startsWith(only))
            met = measure(c, folder.path(), rounds) && met;
    }
    const struct {
        const char* name;
        int folders;
    } removals[]{{"wide removal 10k", 10'000}, {"wide removal 40k", 40'000}};
    for (const auto& removal : removals) {
        if (QByteArray(removal.name).startsWith(only))
            met = measureRemoval(removal.name, removal.folders, 3, folder.path(), rounds) && met;
    }
    return met ? 0 : 1;
}
