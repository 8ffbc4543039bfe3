/*
 * Checks that the installer judges each ZIP entry where it stands, whether a folder is listed
 * before, after or never beside what it holds. Each case starts from the radio player's Info.plist
 * and program, adds entries in an unusual order, serves the archive and runs the install. A
 * refused archive must give one exact message and leave only the downloaded ZIP in home. An
 * accepted one must install the program, and in one case a link that resolves to the bundle
 * itself.
 */
#include "installer_fixture.h"

#include <QFileInfo>

using namespace penlow;
using test::ZipItem;

namespace {

// Ends in a slash, so appending "R/x" names a path inside Contents.
const QByteArray velloranContents = "The Velloran.app/Contents/";

// The radio player's Info.plist and program, without its folders' own entries.
std::vector<ZipItem> bundleFiles() {
    std::vector<ZipItem> items = test::appBundle("The Velloran.app", test::velloranID, "velloran");
    // Drops every name ending in '/', the folder entries appBundle adds, so each case decides
    // where folders appear or leaves them out.
    std::erase_if(items, [](const ZipItem& item) { return item.name.endsWith('/'); });
    return items;
}

class ZipEntryOrderTest : public test::InstallerTest {};

} // namespace

// Archives list a folder before or after what it holds, or not at all: each
// entry is checked at its own place whatever the order.
TEST_F(ZipEntryOrderTest, AFolderListedAfterWhatItHoldsIsCheckedWhereItStands) {
    // Expected for the link that climbs out of R/S/T and for the link to a sibling app.
    const QString linkOrSpecial =
        QStringLiteral("The ZIP contains a link that leaves the app or a special file.");
    // Expected when the bundle path itself comes as a file or link after entries below it; the
    // message names Info.plist, which was already placed under that path.
    const QString underFile = QStringLiteral(
        "The ZIP could not be read: The Velloran.app/Contents/Info.plist lies under a file or a "
        "link.");
    struct Case {
        const char* name;
        std::vector<ZipItem> items;
        QString failure; // empty when it installs
        /// Whether the installed bundle has a link "Contents/R/l" that leads to it.
        bool linkLeadsToBundle = false;
    };
    // In the second case "out" sits in Contents/R/S/T, so seven ".." steps pass S, R, Contents,
    // the bundle, the apps folder and two more levels.
    const std::vector<Case> cases{
        {"a folder after its file",
         bundleFiles() + std::vector{ZipItem::folder(velloranContents)},
         {}},
        {"a link out of the apps folder below folders listed after their files",
         bundleFiles() +
             std::vector{ZipItem::file(velloranContents + "R/x", "x"),
                         ZipItem::folder(velloranContents + "R/"),
                         ZipItem::file(velloranContents + "R/S/x", "x"),
                         ZipItem::folder(velloranContents + "R/S/"),
                         ZipItem::file(velloranContents + "R/S/T/x", "x"),
                         ZipItem::folder(velloranContents + "R/S/T/"),
                         ZipItem::link(velloranContents + "R/S/T/out", "../../../../../../..")},
         linkOrSpecial},
        {"a link to a sibling app after the bundle's own folder",
         bundleFiles() + std::vector{ZipItem::folder("The Velloran.app/"),
                                     ZipItem::link(velloranContents + "f", "../../Other.app")},
         linkOrSpecial},
        {"the bundle as a file after what lies in it",
         bundleFiles() + std::vector{ZipItem::file("The Velloran.app", "x")}, underFile},
        {"the bundle as a link after what lies in it",
         bundleFiles() + std::vector{ZipItem::link("The Velloran.app", "elsewhere")}, underFile},
        {"a link that climbs through another link back to the bundle",
         bundleFiles() + std::vector{ZipItem::folder(velloranContents + "d/e/f/"),
                                     ZipItem::link(velloranContents + "k", "d/e/f"),
                                     ZipItem::file(velloranContents + "R/x", "x"),
                                     ZipItem::folder(velloranContents + "R/"),
                                     ZipItem::link(velloranContents + "R/l", "../k/../../../..")},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the data home so that files installed by an earlier case do not carry over into
        // this one.
        QDir(places.dataHome).removeRecursively();
        serve("/meet/download/TheVelloran.zip", test::buildZip(c.items));
        EXPECT_EQ(failureOf(velloran), c.failure);
        const QString bundle = apps + QStringLiteral("/The Velloran.app");
        // A refused archive must leave nothing but the downloaded ZIP.
        if (!c.failure.isEmpty()) {
            EXPECT_EQ(filesInHome(), QStringList{QStringLiteral("Downloads/The Velloran.zip")});
            continue;
        }
        EXPECT_EQ(contentOf(bundle + QStringLiteral("/Contents/MacOS/velloran")), "#!/bin/sh\n");
        // Trace of "../k/../../../.." from Contents/R: .. gives Contents, k gives Contents/d/e/f,
        // and the four remaining .. steps give e, d, Contents and the bundle.
        if (c.linkLeadsToBundle) {
            EXPECT_EQ(QFileInfo(bundle + QStringLiteral("/Contents/R/l")).canonicalFilePath(),
                      QFileInfo(bundle).canonicalFilePath());
        }
    }
}
