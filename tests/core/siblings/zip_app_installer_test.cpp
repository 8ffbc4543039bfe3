/*
 * Tests ZipAppInstaller, which downloads an app's ZIP into the Downloads folder, finds the app's
 * bundle in it by listing and identifier, unpacks the bundle through a hidden staging folder into
 * the apps folder, and writes a desktop entry that starts its program. Each test builds a ZIP from
 * ZipItem lists with buildZip, serves it at the fixture's loopback address, installs, and checks
 * what is left under the home with filesInHome. The cases cover refusing hostile archives before
 * anything is unpacked, links followed as far as the system follows them, deep trees unpacked and
 * removed with few descriptors, limits on bundles and Info.plist sizes, identifiers taken by other
 * entries, download errors and time-outs, stale staging folders, and removeTree.
 */
#include "siblings/zip_app_installer.h"

#include "gio_loader.h"
#include "installer_fixture.h"
#include "platform/desktop_entry.h"
#include "siblings/bundle_selection.h"
#include "siblings/tree_removal.h"
#include "siblings/zip_unpacker.h"
#include "support/file_mode.h"
#include "support/manual_clock.h"

#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace penlow;
using test::modeOf;
using test::velloranID;
using test::ZipItem;

namespace {

bool gioLoads(const QString& entry) {
    // The path is encoded with Qt's file-name encoding for the C API.
    return test::gioLoads(QFile::encodeName(entry).constData());
}

// Unlike the manual clock used elsewhere, this dates a path against the real time, which the
// staging sweep goes by.
void setAge(const QString& path, int seconds) {
    const time_t when = std::time(nullptr) - seconds;
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
}

// A folder at `path` holding a chain of `levels` folders, each with a file and
// a link to `outside`: made by descriptor, since its depth passes any path.
void makeDeepTree(const QString& path, int levels, const QString& outside) {
    ASSERT_TRUE(QDir().mkpath(path));
    // Each level is opened by descriptor relative to the one above, so no path longer than one
    // name is ever passed to the system.
    int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < levels; ++i) {
        ::close(::openat(folder, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(::symlinkat(QFile::encodeName(outside).constData(), folder, "outside"), 0);
        ASSERT_EQ(::mkdirat(folder, "level", 0755), 0);
        // The next level is opened before the one above is closed, so at most two descriptors are
        // open at any time.
        const int next = ::openat(folder, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
    }
    ::close(folder);
}

// `links` links in the radio player's resources, each to the next, the last
// to the file "end" beside them; the first is "w".
std::vector<ZipItem> linkChain(int links) {
    // For three links the chain is w → c1 → c2 → end: each link names the next, and the last names
    // "end".
    const QByteArray folder = "The Velloran.app/Contents/Resources/";
    std::vector<ZipItem> items{ZipItem::file(folder + "end", "end")};
    for (int i = 0; i < links; ++i)
        items.push_back(ZipItem::link(folder + (i == 0 ? "w" : "c" + QByteArray::number(i)),
                                      i + 1 < links ? "c" + QByteArray::number(i + 1) : "end"));
    return items;
}

// A valid bundle with a lib folder holding a library and a relative link to it, plus a resource
// named after `version`, so a reinstall shows whether files of the old version stayed.
std::vector<ZipItem> velloranBundle(const QByteArray& version) {
    return test::appBundle("The Velloran.app", velloranID, "velloran") +
           std::vector<ZipItem>{
               ZipItem::folder("The Velloran.app/Contents/lib/"),
               ZipItem::file("The Velloran.app/Contents/lib/libx.so.1", "library " + version),
               ZipItem::link("The Velloran.app/Contents/lib/libx.so", "libx.so.1"),
               ZipItem::file("The Velloran.app/Contents/Resources/" + version + ".txt", version),
           };
}

class ZipAppInstallerTest : public test::InstallerTest {};

TEST_F(ZipAppInstallerTest, InstallsTheBundleItsEntryAndKeepsTheArchive) {
    const QByteArray archive = test::buildZip(velloranBundle("one"));
    serve("/meet/download/TheVelloran.zip", archive);

    // The archive is stored as is, without deflation.
    const auto installation = install(velloran);

    const QString bundle = apps + QStringLiteral("/The Velloran.app");
    const QString program = bundle + QStringLiteral("/Contents/MacOS/velloran");
    const QString entry =
        places.dataHome + QStringLiteral("/applications/com.corvane.velloran.desktop");
    EXPECT_EQ(installation.application, QUrl::fromLocalFile(entry));
    // The installation points at the apps folder as well as at the entry.
    EXPECT_EQ(installation.directory, QUrl::fromLocalFile(apps));
    EXPECT_EQ(contentOf(places.downloads + QStringLiteral("/The Velloran.zip")), archive);
    // The program can be run, while the plain file and the folder get the usual modes.
    EXPECT_EQ(modeOf(program), 0755);
    EXPECT_EQ(modeOf(bundle + QStringLiteral("/Contents/Info.plist")), 0644);
    EXPECT_EQ(modeOf(bundle + QStringLiteral("/Contents/lib")), 0755);
    // The app's own library link is kept as a link.
    EXPECT_EQ(QFileInfo(bundle + QStringLiteral("/Contents/lib/libx.so")).symLinkTarget(),
              bundle + QStringLiteral("/Contents/lib/libx.so.1"));
    EXPECT_EQ(contentOf(bundle + QStringLiteral("/Contents/lib/libx.so")), "library one");
    // The entry starts the bundle's program by its full path, with no arguments.
    EXPECT_EQ(DesktopEntry::read(entry).command, QStringList{program});
    // Both this program's entry reader and GIO take the entry for an application.
    EXPECT_TRUE(DesktopEntry::isInstalledApplication(entry, {}));
    EXPECT_TRUE(gioLoads(entry));
    // Nothing else: no temporary download, no staging folder.
    EXPECT_EQ(filesInHome(),
              (QStringList{
                  QStringLiteral(".local/share/Corvane/Applications/The Velloran.app/Contents/"
                                 "Info.plist"),
                  QStringLiteral(".local/share/Corvane/Applications/The Velloran.app/Contents/"
                                 "MacOS/velloran"),
                  QStringLiteral(".local/share/Corvane/Applications/The Velloran.app/Contents/"
                                 "Resources/one.txt"),
                  QStringLiteral(
                      ".local/share/Corvane/Applications/The Velloran.app/Contents/lib/libx.so"),
                  QStringLiteral(".local/share/Corvane/Applications/The Velloran.app/Contents/"
                                 "lib/libx.so.1"),
                  QStringLiteral(".local/share/applications/com.corvane.velloran.desktop"),
                  QStringLiteral("Downloads/The Velloran.zip"),
              }));
}

TEST_F(ZipAppInstallerTest, AReinstallReplacesArchiveAndBundle) {
    serve("/meet/download/TheVelloran.zip", test::buildZip(velloranBundle("one")));
    // The second install serves a different version at the same address.
    install(velloran);
    const QByteArray second = test::buildZip(velloranBundle("two"));
    serve("/meet/download/TheVelloran.zip", second);
    install(velloran);

    const QString resources = apps + QStringLiteral("/The Velloran.app/Contents/Resources");
    // Only the new version's resource is left, so the old bundle was replaced whole, not merged.
    EXPECT_EQ(QDir(resources).entryList(QDir::Files), QStringList{QStringLiteral("two.txt")});
    EXPECT_EQ(contentOf(apps + QStringLiteral("/The Velloran.app/Contents/lib/libx.so")),
              "library two");
    EXPECT_EQ(contentOf(places.downloads + QStringLiteral("/The Velloran.zip")), second);
    // No staging folder or old copy is left beside the bundle.
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("The Velloran.app")});
}

TEST_F(ZipAppInstallerTest, ALinkPlantedAtTheEntryIsReplacedNotWrittenThrough) {
    serve("/meet/download/TheVelloran.zip", test::buildZip(velloranBundle("one")));
    const QString victim = temporary.path() + QStringLiteral("/outside/victim");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(victim).path()));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    const QString entries = places.dataHome + QStringLiteral("/applications");
    const QString entry = entries + QStringLiteral("/com.corvane.velloran.desktop");
    ASSERT_TRUE(QDir().mkpath(entries));
    // A link at the entry's name points at a file outside the home.
    ASSERT_TRUE(QFile::link(victim, entry));

    install(velloran);

    // The file the link pointed at keeps its content.
    EXPECT_EQ(contentOf(victim), "keep");
    // The link itself was replaced by a regular file.
    EXPECT_FALSE(QFileInfo(entry).isSymLink());
    EXPECT_EQ(DesktopEntry::read(entry).command,
              QStringList{apps + QStringLiteral("/The Velloran.app/Contents/MacOS/velloran")});
    // No temporary file is left beside the entry.
    EXPECT_EQ(QDir(entries).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("com.corvane.velloran.desktop")});
}

TEST_F(ZipAppInstallerTest, HostileArchivesAreRefusedBeforeAnythingIsUnpacked) {
    // Something outside the home that links in the archives aim at.
    const QString victim = temporary.path() + QStringLiteral("/victim");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("victim");
    }
    const QByteArray victimPath = QFile::encodeName(victim);
    const QString outside =
        QStringLiteral("The ZIP contains a path outside its installation directory.");
    const QString linkOrSpecial =
        QStringLiteral("The ZIP contains a link that leaves the app or a special file.");
    const QString tooManyLinks = QStringLiteral(
        "The ZIP contains a chain of links longer than this computer follows: at most 40 links, "
        "one after the other.");
    const QString setID = QStringLiteral("The ZIP contains a set-user-ID or set-group-ID file, "
                                         "which would run with the rights of its owner or group.");
    const QString tooLarge = QStringLiteral("The ZIP is too large to install.");
    const QString unreadable = QStringLiteral("The ZIP could not be read: ");
    const QString tooLong = QStringLiteral(
        "The ZIP contains a path too long to unpack: a path on this computer holds at most 4095 "
        "bytes.");
    const auto app = test::appBundle("The Velloran.app", velloranID, "velloran");
    // 4,096 bytes is one more than a link target or a path may hold.
    const QByteArray big(4096, 'x');
    // Deeper than any path the system opens, in the archive already or once
    // joined to the apps folder.
    QByteArray deeper = "The Velloran.app/Contents/";
    // Grows until the path inside the archive alone is longer than 4,096 bytes.
    while (deeper.size() <= 4096)
        deeper += "deep/";
    QByteArray deepOnceUnpacked = "The Velloran.app/Contents/";
    // Kept under 4,080 bytes inside the archive, it passes the limit only once joined to the apps
    // folder.
    while (deepOnceUnpacked.size() < 4080)
        deepOnceUnpacked += "deep/";
    ZipItem encrypted = ZipItem::file("The Velloran.app/Contents/secret", "data");
    encrypted.encrypted = true;
    // The entry's local header names a different file than the central directory does.
    ZipItem relabelled = ZipItem::file("The Velloran.app/Contents/a", "data");
    relabelled.localName = "The Velloran.app/Contents/b";
    // 8,192 bytes of data whose entry declares only 16.
    ZipItem longer = ZipItem::file("The Velloran.app/Contents/long", QByteArray(8192, 'z'));
    longer.deflate = true;
    longer.declaredSize = 16;
    // Short in the archive, long once inflated: each target alone may be
    // stored, all of them are longer than the archive.
    std::vector<ZipItem> inflatingLinks;
    // Each target is 4,000 bytes of "./" followed by "velloran", 4,008 bytes in all, so the eight
    // come to 32,064 bytes.
    for (int i = 0; i < 8; ++i) {
        QByteArray target;
        while (target.size() < 4000)
            target += "./";
        inflatingLinks.push_back(ZipItem::link(
            "The Velloran.app/Contents/MacOS/l" + QByteArray::number(i), target + "velloran"));
        inflatingLinks.back().deflate = true;
    }
    // The declared size alone passes the unpacked-bytes limit of 1 << 30, while the real data is
    // only 4,096 bytes.
    ZipItem declaredHuge = ZipItem::file("The Velloran.app/Contents/huge", big);
    declaredHuge.declaredSize = 0x7fffffff;
    declaredHuge.deflate = true;

    struct Case {
        const char* name;
        std::vector<ZipItem> items;
        QString message; // a prefix for the unreadable ones
        // The limits by count of entries, unpacked bytes and downloaded bytes, in that order.
        ZipLimits limits = {};
    };
    // Each case adds to a valid bundle: paths that leave the install folder, links that leave the
    // app or pass through another link (even one that comes back inside), a chain of 41 links,
    // special files and set-ID files, over-long paths and targets, repeated names, including one
    // with a doubled slash, and size limits; "too many entries" passes the bundle alone with a
    // limit of three entries.
    const std::vector<Case> cases{
        {"absolute path", app + std::vector{ZipItem::file("/tmp/evil", "x")}, outside},
        {"dot-dot component", app + std::vector{ZipItem::file("The Velloran.app/../../evil", "x")},
         outside},
        {"backslash", app + std::vector{ZipItem::file("The Velloran.app\\..\\evil", "x")}, outside},
        {"control character",
         app + std::vector{ZipItem::file("The Velloran.app/Contents/a\nb", "x")}, outside},
        {"absolute link",
         app + std::vector{ZipItem::link("The Velloran.app/Contents/v", victimPath)},
         linkOrSpecial},
        {"link that climbs out",
         app + std::vector{ZipItem::link("The Velloran.app/Contents/v", "../../victim")},
         linkOrSpecial},
        {"link that climbs out through another link",
         app + std::vector{ZipItem::folder("The Velloran.app/Contents/a/b/"),
                           ZipItem::link("The Velloran.app/Contents/a/b/up", "../.."),
                           ZipItem::link("The Velloran.app/Contents/a/b/out", "up/../../x")},
         linkOrSpecial},
        {"link loop",
         app + std::vector{ZipItem::link("The Velloran.app/Contents/p", "q"),
                           ZipItem::link("The Velloran.app/Contents/q", "p/x")},
         linkOrSpecial},
        {"link to itself", app + std::vector{ZipItem::link("The Velloran.app/Contents/p", "./p")},
         linkOrSpecial},
        {"link that leaves the app and comes back",
         app + std::vector{ZipItem::link("The Velloran.app/Contents/v",
                                         "../../The Velloran.app/Contents/MacOS")},
         linkOrSpecial},
        {"chain of more links than the system follows", app + linkChain(41), tooManyLinks},
        {"link target longer than a path",
         app + std::vector{ZipItem::link("The Velloran.app/Contents/v", big)}, tooLong},
        {"links longer than the archive once inflated", app + inflatingLinks, tooLarge},
        {"file written through a link",
         app + std::vector{ZipItem::link("The Velloran.app/Contents/lib", "MacOS"),
                           ZipItem::file("The Velloran.app/Contents/lib/evil", "x")},
         unreadable + "The Velloran.app/Contents/lib/evil lies under a file or a link."},
        {"pipe", app + std::vector{ZipItem::file("The Velloran.app/Contents/fifo", "", 010644)},
         linkOrSpecial},
        {"setuid program",
         app + std::vector{ZipItem::file("The Velloran.app/Contents/MacOS/su", "x", 0104755)},
         setID},
        {"setgid program",
         app + std::vector{ZipItem::file("The Velloran.app/Contents/MacOS/sg", "x", 0102755)},
         setID},
        {"setuid file outside the app", app + std::vector{ZipItem::file("Extras/su", "x", 0104755)},
         setID},
        {"path longer than the system opens", app + std::vector{ZipItem::file(deeper + "x", "x")},
         tooLong},
        {"path too long once unpacked",
         app + std::vector{ZipItem::file(deepOnceUnpacked + "x", "x")}, tooLong},
        {"device", app + std::vector{ZipItem::file("The Velloran.app/Contents/dev", "", 020644)},
         linkOrSpecial},
        {"encrypted entry", app + std::vector{encrypted},
         unreadable + "The Velloran.app/Contents/secret is encrypted."},
        {"repeated path",
         app + std::vector{ZipItem::file("The Velloran.app/Contents/x", "1"),
                           ZipItem::file("The Velloran.app/Contents//x", "2")},
         unreadable + "The Velloran.app/Contents/x appears more than once."},
        {"repeated name",
         app + std::vector{ZipItem::file("The Velloran.app/Contents/x", "1"),
                           ZipItem::file("The Velloran.app/Contents/x", "2")},
         unreadable + "The Velloran.app/Contents/x appears more than once."},
        {"too many entries", app, tooLarge, ZipLimits{3, 1 << 20, 1 << 20}},
        {"too many unpacked bytes", app + std::vector{ZipItem::file("The Velloran.app/b", big)},
         tooLarge, ZipLimits{100, 2048, 1 << 20}},
        {"size declared past the limit", app + std::vector{declaredHuge}, tooLarge,
         ZipLimits{100, 1 << 30, 1 << 20}},
        {"local header that contradicts the directory", app + std::vector{relabelled}, unreadable},
        {"data longer than declared", app + std::vector{longer}, unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the answer at the same address.
        serve("/meet/download/TheVelloran.zip", test::buildZip(c.items));
        const QString message = failureOf(velloran, c.limits);
        // A message ending in a space is a prefix, and the rest of the message must end with a
        // full stop.
        if (c.message.endsWith(u' '))
            EXPECT_TRUE(message.startsWith(c.message) && message.endsWith(u'.'))
                << message.toStdString();
        else
            EXPECT_EQ(message, c.message);
        // Only the downloaded archive is left, so the check came before any file was unpacked, and
        // the file outside keeps its content.
        EXPECT_EQ(filesInHome(), QStringList{QStringLiteral("Downloads/The Velloran.zip")});
        EXPECT_EQ(contentOf(victim), "victim");
    }
}

TEST_F(ZipAppInstallerTest, LinksAreFollowedAsFarAsTheSystemFollowsThem) {
    // The longest target a link holds: 4,095 bytes.
    QByteArray longest;
    // 2,046 copies of "./" make 4,092 bytes, and "end" makes 4,095.
    while (longest.size() < 4092)
        longest += "./";
    longest += "end";
    ASSERT_EQ(longest.size(), 4095);
    // Forty links in all, the first included: the most the system follows.
    serve("/meet/download/TheVelloran.zip",
          test::buildZip(
              velloranBundle("one") + linkChain(40) +
              std::vector{ZipItem::link("The Velloran.app/Contents/Resources/long", longest)}));

    install(velloran);

    const QString resources = apps + QStringLiteral("/The Velloran.app/Contents/Resources");
    // Reading "w" goes through all forty links to "end".
    EXPECT_EQ(contentOf(resources + QStringLiteral("/w")), "end");
    EXPECT_EQ(contentOf(resources + QStringLiteral("/long")), "end");
    // The buffer is larger than the target, so readlink's 4,095 shows the target was kept whole.
    char target[5000];
    EXPECT_EQ(::readlink(QFile::encodeName(resources + QStringLiteral("/long")).constData(), target,
                         sizeof target),
              4095);
}

TEST_F(ZipAppInstallerTest, DeepFoldersUnpackWithFewDescriptorsHeldOpen) {
    // Two branches 300 folders deep below 10 they share, their files listed
    // in turn: each turn climbs back above what the walk holds open.
    QByteArray shared = "The Velloran.app/Contents/Resources/";
    // Ten shared folders, then 300 more on each branch, make each file 310 folders deep.
    for (int i = 0; i < 10; ++i)
        shared += "s/";
    QByteArray a = shared;
    QByteArray b = shared;
    for (int i = 0; i < 300; ++i) {
        a += "a/";
        b += "b/";
    }
    std::vector<ZipItem> items = velloranBundle("one");
    // The files alternate between the branches, so the unpacking switches branches after each one.
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(i);
        items.push_back(ZipItem::file(a + "f" + n, "a" + n));
        items.push_back(ZipItem::file(b + "f" + n, "b" + n));
    }
    serve("/meet/download/TheVelloran.zip", test::buildZip(items));

    // Fewer descriptors than the folders are deep.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // 200 descriptors is fewer than the 310 folders of depth.
    lowered.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const QString failure = failureOf(velloran);
    // The limit is put back before any check, so a failing check cannot leave the process short of
    // descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    // An empty message means the install succeeded.
    EXPECT_EQ(failure, QString());
    const QString bundle = apps + QStringLiteral("/The Velloran.app/");
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(i);
        // mid(17) drops "The Velloran.app/", the 17 bytes that `bundle` already holds.
        EXPECT_EQ(contentOf(bundle + QFile::decodeName(a.mid(17) + "f" + n)), "a" + n);
        EXPECT_EQ(contentOf(bundle + QFile::decodeName(b.mid(17) + "f" + n)), "b" + n);
    }
}

TEST_F(ZipAppInstallerTest, OnlyTheFirstBundlesAndSmallInfoPlistsAreLookedInto) {
    // Decoys all share one identifier that is not the radio player's.
    const auto decoys = [](int count) {
        std::vector<ZipItem> items;
        for (int i = 0; i < count; ++i)
            items = std::move(items) + test::appBundle("Decoy" + QByteArray::number(i) + ".app",
                                                       QStringLiteral("com.other.decoy"));
        return items;
    };
    // The radio player's bundle with its Info.plist filled to `size` bytes.
    const auto paddedTo = [](qint64 size) {
        std::vector<ZipItem> items = test::appBundle("The Velloran.app", velloranID, "velloran");
        // The third item of the bundle is its Info.plist.
        QByteArray& plist = items[2].data;
        const QByteArray comment = "<!---->\n";
        // The inserted comment's markers take as many bytes as `comment`, so the file comes to
        // exactly `size` bytes: a 300-byte plist padded to 1,024 gets 716 x's and the 8 bytes of
        // markers.
        plist.insert(plist.indexOf("</dict>"),
                     "<!--" + QByteArray(size - plist.size() - comment.size(), 'x') + "-->\n");
        return items;
    };
    const QString missing = QStringLiteral("The ZIP does not contain com.corvane.velloran.");
    const QString tooMany = QStringLiteral(
        "The ZIP contains more applications than an app's archive holds: the first 16 were "
        "looked into, and none of them is com.corvane.velloran.");
    struct Case {
        const char* name;
        std::vector<ZipItem> items;
        QString failure; // empty when it installs
    };
    // With mostBundlesLookedAt − 1 decoys the app is the last bundle looked into and installs; one
    // decoy more puts it past the limit, and an Info.plist one byte over largestInfoPlist is left
    // unread, so the bundle shows no identifier.
    const std::vector<Case> cases{
        {"the app after as many decoys as are looked into",
         decoys(mostBundlesLookedAt - 1) + paddedTo(1024),
         {}},
        {"the app after one decoy more", decoys(mostBundlesLookedAt) + paddedTo(1024), tooMany},
        {"an Info.plist as large as is read", paddedTo(ZipArchive::largestInfoPlist), {}},
        {"an Info.plist one byte larger", paddedTo(ZipArchive::largestInfoPlist + 1), missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no data home, so an earlier case's install cannot make the check
        // below pass.
        QDir(places.dataHome).removeRecursively();
        serve("/meet/download/TheVelloran.zip", test::buildZip(c.items));
        EXPECT_EQ(failureOf(velloran), c.failure);
        // The bundle is present exactly when the case expects it to install.
        EXPECT_EQ(QFileInfo::exists(apps + QStringLiteral("/The Velloran.app")),
                  c.failure.isEmpty());
    }
}

TEST_F(ZipAppInstallerTest, SetIDBitsThatNothingRunsWithPass) {
    // On a folder they only pass a group on; under __MACOSX nothing is
    // unpacked.
    serve("/meet/download/TheVelloran.zip",
          test::buildZip(velloranBundle("one") +
                         std::vector{
                             ZipItem::file("The Velloran.app/Contents/Shared/", "", 042755),
                             ZipItem::file("__MACOSX/The Velloran.app/._velloran", "x", 0106755),
                         }));
    // A set-group-ID folder and a set-ID file under __MACOSX do not stop the install, while such a
    // file elsewhere, even outside the app, is refused.
    install(velloran);
    // The folder keeps its 0755 but loses the set-group-ID bit.
    EXPECT_EQ(modeOf(apps + QStringLiteral("/The Velloran.app/Contents/Shared")), 0755);
    EXPECT_FALSE(
        QFileInfo::exists(places.dataHome + QStringLiteral("/Corvane/Applications/__MACOSX")));
}

TEST_F(ZipAppInstallerTest, TheBundleIsFoundByTheListingAndItsIdentifier) {
    const QString noApplication = QStringLiteral("The ZIP contains no application.");
    // With no bundle identifier, the app's bundle can be chosen by name only.
    CorvaneApp unnamed = velloran;
    unnamed.bundleID.reset();
    struct Case {
        const char* name;
        std::vector<ZipItem> items;
        bool identified;  // whether the app knows its bundle identifier
        QString expected; // the installed bundle below the apps folder, or the failure
    };
    // Only a lower-case ".app" suffix marks a bundle, nothing under __MACOSX counts, a bundle in a
    // folder is installed under the app's name, an inner bundle is not a separate candidate, and
    // without an identifier two candidates cannot be told apart; identifiers with a path or a line
    // end are not taken.
    const std::vector<Case> cases{
        {"bundles only under __MACOSX",
         std::vector{ZipItem::file("__MACOSX/The Velloran.app/Contents/Info.plist", "x"),
                     ZipItem::file("README.txt", "read me")},
         true, noApplication},
        {"upper-case suffix", test::appBundle("The Velloran.APP", velloranID, "velloran"), true,
         noApplication},
        {"resource forks beside the bundle",
         test::appBundle("The Velloran.app", velloranID, "velloran") +
             std::vector{ZipItem::file("__MACOSX/The Velloran.app/._Info.plist", "fork")},
         false, QStringLiteral("The Velloran.app")},
        {"bundle in a folder, names beginning with two dots",
         test::appBundle("Folder/Velloran.app", velloranID, "velloran") +
             std::vector{ZipItem::file("Folder/Velloran.app/Contents/..hidden", "x")},
         true, QStringLiteral("The Velloran.app")},
        {"nested bundle",
         test::appBundle("Outer.app", velloranID, "velloran") +
             test::appBundle("Outer.app/Contents/Helpers/Inner.app", "com.other.inner"),
         true, QStringLiteral("The Velloran.app")},
        {"two candidates, the second is the app",
         test::appBundle("A.app", "com.other.a") + test::appBundle("B.app", velloranID, "velloran"),
         true, QStringLiteral("The Velloran.app")},
        {"two candidates, no identifier to choose by",
         test::appBundle("A.app", "com.other.a") + test::appBundle("B.app", "com.other.b"), false,
         QStringLiteral("The ZIP does not contain The Velloran.")},
        {"bundle without an identifier", test::appBundle("The Velloran.app", {}), true,
         QStringLiteral("The ZIP does not contain com.corvane.velloran.")},
        {"bundle whose program is missing",
         std::vector{ZipItem::file("The Velloran.app/Contents/Info.plist",
                                   test::infoPlist(velloranID, "velloran"))},
         true, QStringLiteral("The ZIP does not contain com.corvane.velloran.")},
        {"unnamed app whose identifier is a path", test::appBundle("X.app", "../../evil"), false,
         QStringLiteral("The ZIP does not contain The Velloran.")},
        {"unnamed app whose identifier ends in a line end",
         test::appBundle("X.app", "org.example.x\n"), false,
         QStringLiteral("The ZIP does not contain The Velloran.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(places.dataHome).removeRecursively();
        serve("/meet/download/TheVelloran.zip", test::buildZip(c.items));
        const CorvaneApp& app = c.identified ? velloran : unnamed;
        // Expectations that end with a full stop are failure messages; the others name the
        // installed bundle.
        if (c.expected.endsWith(u'.')) {
            EXPECT_EQ(failureOf(app), c.expected);
            EXPECT_TRUE(QDir(apps).isEmpty());
            continue;
        }
        // Installs, and the apps folder must hold nothing but the expected bundle.
        install(app);
        EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{c.expected});
    }
}

TEST_F(ZipAppInstallerTest, ErrorAnswersAndOversizedDownloads) {
    const std::string path = "/meet/download/TheVelloran.zip";
    struct Case {
        const char* name;
        fake::FakeResponse response;
        QString message;
        ZipLimits limits = {};
    };
    // A short line of plain text is taken as the message as it stands; an empty, HTML, 301-byte or
    // non-UTF-8 body gives "HTTP" and the status instead.
    const std::vector<Case> cases{
        {"404 with a line of text", fake::FakeResponse::text(404, "No such app here.\n"),
         QStringLiteral("No such app here.\n")},
        {"500 with no body", fake::FakeResponse::text(500, ""), QStringLiteral("HTTP 500")},
        {"500 with a page",
         fake::FakeResponse::text(500, "<!DOCTYPE html><p>Oops</p>", "text/html"),
         QStringLiteral("HTTP 500")},
        {"500 with a long text", fake::FakeResponse::text(500, std::string(301, 'a')),
         QStringLiteral("HTTP 500")},
        {"403 with bytes that are no text", fake::FakeResponse::text(403, "\xff\xfe oops"),
         QStringLiteral("HTTP 403")},
        {"200 that is no ZIP", fake::FakeResponse::text(200, "just text"),
         QStringLiteral("The ZIP could not be read: Not a zip archive.")},
        {"200 longer than the download limit",
         fake::FakeResponse::text(200, std::string(4096, 'z'), "application/zip"),
         QStringLiteral("The ZIP is too large to install."), ZipLimits{100, 1 << 20, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no Downloads folder.
        QDir(places.downloads).removeRecursively();
        // A scripted answer replaces the one at this address for the case.
        server.script("GET", path, c.response);
        EXPECT_EQ(failureOf(velloran, c.limits), c.message);
        // Only an archive that arrived whole is kept.
        const QStringList expected = c.response.status == 200 && c.limits.downloadedBytes > 4096
                                         ? QStringList{QStringLiteral("Downloads/The Velloran.zip")}
                                         : QStringList{};
        EXPECT_EQ(filesInHome(), expected);
    }
    // No cookie, no token, nothing but the plain request.
    for (const auto& request : server.requests()) {
        EXPECT_FALSE(request.hasHeader("Cookie"));
        EXPECT_FALSE(request.hasHeader("x-session-token"));
        EXPECT_FALSE(request.hasHeader("Authorization"));
    }
}

TEST_F(ZipAppInstallerTest, ADownloadThatStopsMakingProgressTimesOut) {
    // The session takes its time-outs from this clock, so the test drives them without waiting in
    // real time.
    auto clock = std::make_shared<test::ManualClock>();
    session = std::make_shared<HTTPSession>(clock);
    // The gate keeps the answer from being sent until it is released.
    auto gate = std::make_shared<fake::Gate>();
    server.script("GET", "/meet/download/TheVelloran.zip",
                  fake::FakeResponse::text(200, "PK", "application/zip").heldBy(gate));

    std::optional<ZipAppInstaller::Installation> installed;
    std::exception_ptr failure;
    // Runs the install in the background, storing either its result or the exception it throws.
    auto running = test::keep(ZipAppInstaller(session, places).install(velloran, *velloran.getURL),
                              &installed, &failure);
    // Waits until the server holds the request at the gate.
    ASSERT_TRUE(test::spinUntil([&] { return gate->waiting() == 1; }));
    // Advances the clock until the download gives up.
    EXPECT_TRUE(test::driveUntil(*clock, [&] { return failure != nullptr; }));
    // Released so the server can finish its held answer once the install has failed.
    gate->release();
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::timedOut);
    }
    // Nothing is left, not even a partly downloaded archive.
    EXPECT_EQ(filesInHome(), QStringList{});
}

TEST_F(ZipAppInstallerTest, StaleStagingFoldersAreSweptAndFreshOnesKept) {
    // A stale staging folder still holding a bundle, and a recent one.
    ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/.staging-old/The Velloran.app")));
    ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/.staging-busy")));
    const auto age = [&](const char* name, int seconds) {
        const time_t when = std::time(nullptr) - seconds;
        const utimbuf times{when, when};
        ASSERT_EQ(::utime(QFile::encodeName(apps + u'/' + QLatin1String(name)).constData(), &times),
                  0);
    };
    // Sixty seconds past the stale age, so this staging folder is swept.
    age(".staging-old", ZipUnpacker::staleStagingSeconds + 60);
    // One minute old, so this one is kept.
    age(".staging-busy", 60);
    serve("/meet/download/TheVelloran.zip", test::buildZip(velloranBundle("one")));
    install(velloran);
    EXPECT_EQ(
        QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{QStringLiteral(".staging-busy"), QStringLiteral("The Velloran.app")}));
}

TEST_F(ZipAppInstallerTest, TheEventLoopTurnsWhileALargeArchiveUnpacks) {
    // 128 MiB of zeros, which deflate to an archive far smaller.
    ZipItem large =
        ZipItem::file("The Velloran.app/Contents/Resources/large", QByteArray(128 << 20, '\0'));
    large.deflate = true;
    serve("/meet/download/TheVelloran.zip",
          test::buildZip(test::appBundle("The Velloran.app", velloranID, "velloran") +
                         std::vector{large}));
    // The staging folder exists only while the worker unpacks; a timer of
    // this thread that sees it proves the thread was free meanwhile.
    bool sawUnpacking = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!QDir(apps)
                 .entryList({QStringLiteral(".staging-*")}, QDir::Dirs | QDir::Hidden)
                 .isEmpty())
            sawUnpacking = true;
    });
    // With an interval of zero, the timer fires each time the event loop turns.
    probe.start(0);
    // Limits of 1 GiB unpacked and 64 MiB downloaded let the large file through.
    install(velloran, ZipLimits{100, qint64(1) << 30, 64 << 20});
    EXPECT_TRUE(sawUnpacking);
    // The whole file arrived, 128 MiB.
    EXPECT_EQ(QFileInfo(apps + QStringLiteral("/The Velloran.app/Contents/Resources/large")).size(),
              128 << 20);
}

TEST_F(ZipAppInstallerTest, TreesDeeperThanAnyPathAreRemovedWhole) {
    // What the trees' links point at stays.
    const QString outside = temporary.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    {
        QFile keep(outside + QStringLiteral("/keep"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("keep");
    }
    // "level/" 1,500 times is twice as long as any path the system opens:
    // an old copy and the staging folder of an install that never ended.
    makeDeepTree(apps + QStringLiteral("/The Velloran.app"), 1500, outside);
    makeDeepTree(apps + QStringLiteral("/.staging-old"), 1500, outside);
    // Dated past the stale age, so the install's sweep removes it.
    setAge(apps + QStringLiteral("/.staging-old"), ZipUnpacker::staleStagingSeconds + 60);
    serve("/meet/download/TheVelloran.zip", test::buildZip(velloranBundle("one")));

    // The install replaces the old copy and sweeps the stale staging folder, both trees 1,500
    // levels deep.
    install(velloran);

    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("The Velloran.app")});
    // No level of the old copy survives in the new bundle.
    EXPECT_FALSE(QFileInfo::exists(apps + QStringLiteral("/The Velloran.app/level")));
    EXPECT_EQ(contentOf(apps + QStringLiteral("/The Velloran.app/Contents/Resources/one.txt")),
              "one");
    // The links in the trees were removed without touching what they pointed at.
    EXPECT_EQ(contentOf(outside + QStringLiteral("/keep")), "keep");

    // A link, even to a folder, goes alone.
    const QString link = temporary.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(outside, link));
    // removeTree on a link to a folder removes the link alone.
    removeTree(link);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contentOf(outside + QStringLiteral("/keep")), "keep");
}

TEST_F(ZipAppInstallerTest, BranchingTreesAreRemovedWhole) {
    // Each folder holds several folders that are not empty, so the removal
    // climbs back into every folder more than once.
    const QString outside = temporary.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString top = temporary.path() + QStringLiteral("/tree");
    QStringList folders{top};
    // Four levels of three folders each end in 81 folders at the bottom.
    for (int level = 0; level < 4; ++level) {
        QStringList deeper;
        for (const QString& folder : folders) {
            for (int i = 0; i < 3; ++i)
                deeper.append(folder + QStringLiteral("/d") + QString::number(i));
        }
        folders = deeper;
    }
    // Each bottom folder gets an empty folder, a file and a link to `outside`.
    for (const QString& folder : folders) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/empty")));
        QFile file(folder + QStringLiteral("/f"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/outside")));
    }

    removeTree(top);

    EXPECT_FALSE(QFileInfo::exists(top));
    // The folder the links pointed to still exists.
    EXPECT_TRUE(QFileInfo(outside).isDir());
}

TEST_F(ZipAppInstallerTest, ADownloadIsInstalledOnlyAsItsOwnApp) {
    serve("/meet/download/TheVelloran.zip", test::buildZip(velloranBundle("one")));
    install(velloran);
    const QString velloranEntry =
        places.dataHome + QStringLiteral("/applications/com.corvane.velloran.desktop");
    const QStringList velloranProgram{apps +
                                      QStringLiteral("/The Velloran.app/Contents/MacOS/velloran")};
    const auto velloranIntact = [&] {
        EXPECT_EQ(contentOf(apps + QStringLiteral("/The Velloran.app/Contents/Resources/one.txt")),
                  "one");
        EXPECT_EQ(DesktopEntry::read(velloranEntry).command, velloranProgram);
    };

    // The desktop app's download carries the radio player's bundle name.
    const CorvaneApp desktop = withDownload(AppRegistry::apps()[0], "/desktop.zip");
    serve("/desktop.zip",
          test::buildZip(test::appBundle("The Velloran.app", "com.corvane.desktop", "corvane")));
    install(desktop);
    // That bundle is installed under the desktop app's own bundle name, beside the radio player's
    // bundle.
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Corvane.app"), QStringLiteral("The Velloran.app")}));
    EXPECT_EQ(DesktopEntry::read(places.dataHome +
                                 QStringLiteral("/applications/com.corvane.desktop.desktop"))
                  .command,
              QStringList{apps + QStringLiteral("/Corvane.app/Contents/MacOS/corvane")});
    velloranIntact();

    // An app known by no identifier of its own, whose archive claims the
    // radio player's.
    CorvaneApp unnamed = withDownload(desktop, "/other.zip");
    unnamed.name = QStringLiteral("Other");
    unnamed.bundleID.reset();
    serve("/other.zip", test::buildZip(test::appBundle("Other.app", velloranID, "other")));
    // An identifier already given to another installed app is refused, and the radio player is
    // left as it was.
    EXPECT_EQ(failureOf(unnamed), QStringLiteral("The ZIP's app claims the identifier "
                                                 "com.corvane.velloran, which another installed "
                                                 "app has."));
    velloranIntact();

    // A name like the installer's own folders, which its sweep removes.
    CorvaneApp hidden = withDownload(velloran, "/hidden.zip");
    hidden.name = QStringLiteral(".staging-x");
    serve("/hidden.zip", test::buildZip(test::appBundle(".staging-x.app", velloranID, "velloran")));
    // A name beginning with "." is refused, since staging folders use such names.
    EXPECT_EQ(failureOf(hidden), QStringLiteral("Could not install .staging-x.app: names that "
                                                "begin with \".\" are kept for the installer's "
                                                "own folders."));
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Corvane.app"), QStringLiteral("The Velloran.app")}));
    velloranIntact();

    // This program's own identifier, and those whose entries other programs
    // have in the machine's data folders, as their own name or through a
    // folder for a "-".
    const QString systemEntries = sharedData + QStringLiteral("/applications");
    // A subfolder "org" holds the entry for an identifier that begins with "org-".
    ASSERT_TRUE(QDir().mkpath(systemEntries + QStringLiteral("/org")));
    const QByteArray otherEntry =
        DesktopEntry::application(QStringLiteral("Other"), QStringLiteral("/usr/bin/other"));
    // One entry lies directly in the shared folder, the other in its "org" subfolder.
    for (const char* name : {"/org.example.system.desktop", "/org/example.sub.desktop"}) {
        QFile file(systemEntries + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(otherEntry);
    }
    // This program's own identifier, an identifier with a shared entry of its own, and one whose
    // "-" points into the "org" subfolder.
    for (const char* identifier : {"com.corvane.penlow", "org.example.system", "org-example.sub"}) {
        SCOPED_TRACE(identifier);
        serve("/other.zip", test::buildZip(test::appBundle("Other.app", identifier, "other")));
        EXPECT_EQ(failureOf(unnamed), QStringLiteral("The ZIP's app claims the identifier ") +
                                          QLatin1String(identifier) +
                                          QStringLiteral(", which another installed app has."));
        // No entry and no bundle are left behind by a refused identifier.
        EXPECT_FALSE(QFileInfo::exists(places.dataHome + QStringLiteral("/applications/") +
                                       QLatin1String(identifier) + QStringLiteral(".desktop")));
        EXPECT_FALSE(QFileInfo::exists(apps + QStringLiteral("/Other.app")));
    }
    // An identifier no data folder has an entry for is the app's to take.
    serve("/other.zip", test::buildZip(test::appBundle("Other.app", "org-example.free", "other")));
    // "org-example.free" has no entry in the shared folder or in "org", so it installs.
    install(unnamed);
    EXPECT_TRUE(QFileInfo::exists(places.dataHome +
                                  QStringLiteral("/applications/org-example.free.desktop")));
    velloranIntact();
}

TEST_F(ZipAppInstallerTest, NoAppIsInstalledWhereDesktopMenusWouldLeaveItOut) {
    const QString namedHome = places.dataHome;
    // A data home whose path holds a "%".
    const QString percentHome = home + QStringLiteral("/data 100%");
    struct Case {
        const char* name;
        QString dataHome;
        QString appName;
        QByteArray program;
        QString message;
    };
    // A "%" in the data folder's path, in the bundle's name or in the program's name each refuses
    // the install.
    const std::vector<Case> cases{
        {"data folder", percentHome, QStringLiteral("The Velloran"), "velloran",
         QStringLiteral("Apps cannot be installed in ") + percentHome +
             QStringLiteral(": desktop menus leave out any app whose path holds a \"%\". Choose a "
                            "data folder (XDG_DATA_HOME) without one.")},
        {"bundle name", namedHome, QStringLiteral("The 100% Velloran"), "velloran",
         QStringLiteral("The ZIP's app cannot be installed: desktop menus leave out any app whose "
                        "name holds a \"%\".")},
        {"program name", namedHome, QStringLiteral("The Velloran"), "velloran%u",
         QStringLiteral("The ZIP's app cannot be installed: desktop menus leave out any app whose "
                        "name holds a \"%\".")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty home.
        QDir(home).removeRecursively();
        // `install` reads `places` from the fixture, so changing it here moves the install.
        places.dataHome = c.dataHome;
        CorvaneApp app = velloran;
        app.name = c.appName;
        serve("/meet/download/TheVelloran.zip",
              test::buildZip(test::appBundle("The Velloran.app", velloranID, c.program)));
        EXPECT_EQ(failureOf(app), c.message);
        // The archive is still downloaded under archiveName(app) before the install is refused.
        EXPECT_EQ(filesInHome(),
                  QStringList{QStringLiteral("Downloads/") + ZipAppInstaller::archiveName(app)});
    }
}

TEST(ZipAppInstaller, IsArchiveByTheLastExtensionInAnyCase) {
    // Only a final ".zip" in the URL's path, in any case, marks an archive; a query after it does
    // not matter, and "zip" without a dot or ".zip" followed by another extension does not count.
    const std::pair<const char*, bool> cases[] = {
        {"https://corvane.com/meet/download/TheVelloran.zip", true},
        {"https://corvane.com/download/App.ZIP", true},
        {"https://corvane.com/download/App.Zip?x=1", true},
        {"https://corvane.com/download/App.zip.html", false},
        {"https://corvane.com/download/zip", false},
        {"https://corvane.com/desktop", false},
    };
    for (const auto& [url, archive] : cases)
        EXPECT_EQ(ZipAppInstaller::isArchive(QUrl(QString::fromLatin1(url))), archive) << url;
}

} // namespace
