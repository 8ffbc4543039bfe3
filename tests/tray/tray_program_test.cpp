#include "app/shell/tray_icon_look.h"
#include "app/update/app_version.h"

#include "infra/conductor_secret_files.h"

#include "accessibility_bus.h"
#include "core/infra/infra_fixture.h"
#include "fake_helpers/ai_subs_reading.h"
#include "fake_helpers/fake_helper.h"
#include "support/coroutine_runner.h"
#include "support/icon_on_panel.h"
#include "support/program_environment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

namespace penlow::test {
namespace {

class TrayProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplayAndBus())
            GTEST_SKIP() << "needs the private display and bus of scripts/test";
        // The program's settings, data and keyring items stay in the test's
        // own home.
        environment = environmentWithHome(QDir(home.path()));
        runtime = addPrivateRuntime(environment, QDir(home.path()));
        // No desktop whose panel is known: the icon must read on any.
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    }

    void TearDown() override {
        for (QProcess* process : {&program, &watcher}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000))
                    process->kill();
                process->waitForFinished();
            }
        }
    }

    void startWatcher() {
        watcher.start(QStringLiteral(PENLOW_FAKE_SNI_WATCHER), {});
        ASSERT_TRUE(watcher.waitForReadyRead(10000));
        ASSERT_EQ(watcher.readLine().trimmed(), "ready");
    }
    void startProgram() {
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(PENLOW_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted());
    }
    /// The item the program registered with the watcher: service and path.
    std::pair<QString, QString> registeredItem() {
        QByteArray line;
        EXPECT_TRUE(spinUntil(
            [&] {
                line += watcher.readAll();
                return line.contains('\n');
            },
            std::chrono::seconds(20)));
        const QString item = QString::fromUtf8(line).trimmed().section(QLatin1Char(' '), 1);
        const qsizetype slash = item.indexOf(QLatin1Char('/'));
        return {item.left(slash), item.mid(slash)};
    }
    /// Visible windows titled exactly "Corvane".
    static QStringList corvaneWindows() {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), QStringLiteral("^Corvane$")});
        search.waitForFinished();
        return QString::fromLocal8Bit(search.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    static bool waitForWindows(qsizetype count) {
        return spinUntil([&] { return corvaneWindows().size() == count; },
                         std::chrono::seconds(20));
    }
    /// Where the one visible "Corvane" window is on the screen, if one is.
    static std::optional<QRect> corvaneGeometry() {
        const QStringList windows = corvaneWindows();
        if (windows.size() != 1)
            return std::nullopt;
        QProcess query;
        query.start(QStringLiteral("xdotool"),
                    {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windows[0]});
        query.waitForFinished();
        QMap<QString, int> values;
        for (const QString& line :
             QString::fromLocal8Bit(query.readAllStandardOutput()).split(QLatin1Char('\n')))
            values.insert(line.section(QLatin1Char('='), 0, 0),
                          line.section(QLatin1Char('='), 1).toInt());
        if (!values.contains(QStringLiteral("WIDTH")))
            return std::nullopt;
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                     values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }
    static void movePointer(QPoint point) {
        QProcess move;
        move.start(
            QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
        ASSERT_TRUE(move.waitForFinished());
        ASSERT_EQ(move.exitCode(), 0);
    }

    QTemporaryDir home;
    QString runtime;
    QProcessEnvironment environment;
    QProcess watcher;
    QProcess program;
};

TEST_F(TrayProgramTest, ItemActivatesThePopoverAndItsMenuQuits) {
    startWatcher();
    startProgram();
    const auto [service, path] = registeredItem();
    ASSERT_FALSE(service.isEmpty());
    QDBusInterface item(service, path, QStringLiteral("org.kde.StatusNotifierItem"));
    ASSERT_TRUE(item.isValid()) << item.lastError().message().toStdString();
    EXPECT_EQ(item.property("Title").toString(), QStringLiteral("Corvane"));
    EXPECT_TRUE(corvaneWindows().isEmpty());

    item.call(QStringLiteral("Activate"), 200, 10);
    EXPECT_TRUE(waitForWindows(1));
    item.call(QStringLiteral("Activate"), 200, 10);
    EXPECT_TRUE(waitForWindows(0));

    // The tray menu's "Quit" through the desktop's menu protocol.
    const QString menu = qvariant_cast<QDBusObjectPath>(item.property("Menu")).path();
    ASSERT_FALSE(menu.isEmpty());
    QProcess layout;
    layout.start(QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                  QStringLiteral("--dest=") + service, menu,
                  QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
                  QStringLiteral("int32:-1"), QStringLiteral("array:string:")});
    ASSERT_TRUE(layout.waitForFinished());
    const QString text = QString::fromLocal8Bit(layout.readAllStandardOutput());
    QString quitID;
    const QRegularExpression entry(QStringLiteral("int32 (\\d+)"));
    auto matches = entry.globalMatch(text);
    QList<QRegularExpressionMatch> found;
    while (matches.hasNext())
        found << matches.next();
    for (qsizetype i = 0; i < found.size(); ++i) {
        const qsizetype end = i + 1 < found.size() ? found[i + 1].capturedStart() : text.size();
        if (text.mid(found[i].capturedEnd(), end - found[i].capturedEnd())
                .contains(QStringLiteral("\"Quit\"")))
            quitID = found[i].captured(1);
    }
    ASSERT_FALSE(quitID.isEmpty()) << text.toStdString();
    QProcess click;
    click.setProcessChannelMode(QProcess::MergedChannels);
    click.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=") + service, menu,
                 QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("int32:") + quitID,
                 QStringLiteral("string:clicked"), QStringLiteral("variant:int32:0"),
                 QStringLiteral("uint32:0")});
    ASSERT_TRUE(click.waitForFinished());
    ASSERT_TRUE(program.waitForFinished(20000)) << quitID.toStdString() << " " << menu.toStdString()
                                                << " " << click.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(TrayProgramTest, WithoutATrayTheWindowShowsAndASecondStartLeavesOne) {
    startProgram();
    ASSERT_TRUE(waitForWindows(1));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(PENLOW_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_EQ(corvaneWindows().size(), 1);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
}

// A task bar ties the window to the desktop entry by its X11 class (the
// entry names it as StartupWMClass) and shows the window's own icon, the
// application's, in every size it asks for.
TEST_F(TrayProgramTest, TheWindowIsTiedToItsDesktopEntryAndCarriesTheIcon) {
    startProgram();
    ASSERT_TRUE(waitForWindows(1));
    QFile entry(QStringLiteral(PENLOW_SOURCE_DIR "/src/app/shell/com.corvane.penlow.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch startupClass =
        QRegularExpression(QStringLiteral("^StartupWMClass=(.+)$"),
                           QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(entry.readAll()));
    ASSERT_TRUE(startupClass.hasMatch()) << "the entry names no StartupWMClass";
    EXPECT_EQ(startupClass.captured(1), QStringLiteral("com.corvane.penlow"));

    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), corvaneWindows().value(0), QStringLiteral("WM_CLASS"),
                 QStringLiteral("_NET_WM_ICON")});
    ASSERT_TRUE(xprop.waitForFinished(20000));
    const QString properties = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    EXPECT_TRUE(properties.contains(QStringLiteral("WM_CLASS(STRING) = \"") +
                                    startupClass.captured(1) + QStringLiteral("\", \"Corvane\"")))
        << properties.left(200).toStdString();
    for (const char* size : {"16 x 16", "22 x 22", "32 x 32", "48 x 48", "64 x 64", "128 x 128"})
        EXPECT_TRUE(properties.contains(QStringLiteral("Icon (%1)").arg(QLatin1String(size))))
            << "no " << size << " icon";
}

TEST_F(TrayProgramTest, OnlyTheInstanceSweepsCredentialFoldersAndNeverALiveRun) {
    const QString root = runtime + QStringLiteral("/corvane-penlow/conductor");
    startProgram();
    ASSERT_TRUE(waitForWindows(1));
    // A setup run that this process holds, and the folder of one that died.
    const ConductorSecretFiles live({{ConductorSecret::serviceToken, QStringLiteral("s3cret")}},
                                    root);
    const QString token = live.directory() + QStringLiteral("/service-token");
    const QString dead = root + QStringLiteral("/0BADF00D-0000-0000-0000-000000000000");
    ASSERT_TRUE(QDir().mkpath(dead));
    QFile(dead + QStringLiteral("/service-token")).open(QIODevice::WriteOnly);

    // A second start only brings the instance forward: it is not its place
    // to clear anything.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(PENLOW_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(token));
    EXPECT_TRUE(QFileInfo::exists(dead));

    // The next instance sweeps what died with its run, not the live run.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    startProgram();
    ASSERT_TRUE(waitForWindows(1));
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_TRUE(QFileInfo::exists(token));
}

TEST_F(TrayProgramTest, ActivateShowsThePopoverByThePointer) {
    startWatcher();
    startProgram();
    const auto [service, path] = registeredItem();
    QDBusInterface item(service, path, QStringLiteral("org.kde.StatusNotifierItem"));
    ASSERT_TRUE(item.isValid()) << item.lastError().message().toStdString();

    // The tray host tells no icon geometry, so the pointer at the activation
    // is the anchor. The screen is 1280 x 800 with no panels, the popover
    // 368 wide: centred on the pointer's x unless that leaves the screen, 4
    // pixels below the pointer in the top half, 4 above it in the bottom half.
    enum class Side { below, above };
    struct Case {
        QPoint pointer;
        int x;
        Side side;
    };
    const Case cases[] = {
        {{640, 20}, 456, Side::below},
        {{640, 780}, 456, Side::above},
        {{1270, 30}, 1280 - 368, Side::below},
        {{5, 790}, 0, Side::above},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pointer at " << c.pointer.x() << "," << c.pointer.y());
        movePointer(c.pointer);
        // Opened right after the previous case closed it: the closing
        // activation must not swallow this one.
        item.call(QStringLiteral("Activate"), c.pointer.x(), c.pointer.y());
        std::optional<QRect> shown;
        const auto placed = [&] {
            if (!shown)
                return false;
            const bool vertical = c.side == Side::below ? shown->top() == c.pointer.y() + 1 + 4
                                                        : shown->bottom() + 1 == c.pointer.y() - 4;
            return shown->x() == c.x && vertical;
        };
        // The popover settles after its content has laid out.
        spinUntil(
            [&] {
                shown = corvaneGeometry();
                return placed();
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(shown) << "no popover showed";
        EXPECT_TRUE(placed()) << "popover at " << shown->x() << "," << shown->y() << " size "
                              << shown->width() << "x" << shown->height();
        EXPECT_EQ(shown->width(), 368);
        EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(*shown));

        item.call(QStringLiteral("Activate"), c.pointer.x(), c.pointer.y());
        ASSERT_TRUE(waitForWindows(0));
    }
}

// What a screen reader finds in the window: every row and line named by what
// it shows, an icon button by what it does (its help), read over AT-SPI from
// the running program.
TEST_F(TrayProgramTest, AssistiveTechnologyReadsTheWindowsRowsAndButtons) {
    AccessibilityBus accessibility;
    ASSERT_TRUE(accessibility.isUp()) << "the accessibility bus did not start";
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    startProgram();
    ASSERT_TRUE(waitForWindows(1));

    struct Expected {
        const char* role;
        QString name;
    };
    // Signed out, with no call: what the window shows, top to bottom.
    const Expected shown[] = {
        {"frame", "Corvane"},
        {"label", "Corvane"},
        {"push button", "corvane"},
        {"push button", "Refresh everything"},
        {"push button", "Sign in…"},
        {"push button", "Quit"},
        {"label", "Apps"},
        {"push button", "Corvane, desktop"},
        {"push button", "The Velloran, radio player"},
        {"push button", "Meet, calls"},
        {"push button", "Get"},
        {"push button", "Open inbox in browser"},
        {"check box", "Desktop notifications"},
        {"label", "Penlow"},
        {"push button", "Take notes on this call…"},
        {"push button", "Subscriptions"},
        {"label", AppVersion::label()},
        {"push button", "Check for updates…"},
    };
    // What the window does not show now is not read out either.
    const Expected hidden[] = {
        {"push button", "Stop & write notes"},
        {"push button", "Take notes on another call…"},
        {"progress bar", "Downloading and installing Corvane"},
    };
    const auto found = [](const AccessibleNode& tree, const Expected& e) {
        for (const AccessibleNode* node : tree.all())
            if (node->showing && node->role == QLatin1String(e.role) && node->name == e.name)
                return true;
        return false;
    };
    // The tree fills in as the window lays out its sections.
    std::optional<AccessibleNode> tree;
    spinUntil(
        [&] {
            tree = accessibility.application(program.processId());
            return tree && std::all_of(std::begin(shown), std::end(shown),
                                       [&](const Expected& e) { return found(*tree, e); });
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(tree) << "the program exported no accessible tree";
    for (const Expected& e : shown)
        EXPECT_TRUE(found(*tree, e)) << e.role << ": " << e.name.toStdString() << " missing from\n"
                                     << tree->dump().toStdString();
    for (const Expected& e : hidden)
        EXPECT_FALSE(found(*tree, e))
            << e.role << ": " << e.name.toStdString() << " read out though hidden";
}

/// The first node shown in `tree` with this role and name.
const AccessibleNode* shownNode(const AccessibleNode& tree, const QString& role,
                                const QString& name) {
    for (const AccessibleNode* node : tree.all())
        if (node->showing && node->role == role && node->name == name)
            return node;
    return nullptr;
}

// The setup window as a screen reader meets it, opened with "Set up…" the way
// assistive technology presses a button: every field named by the title
// beside it, the hidden secrets included.
TEST_F(TrayProgramTest, AssistiveTechnologyReadsTheSetupWindowsFields) {
    AccessibilityBus accessibility;
    ASSERT_TRUE(accessibility.isUp()) << "the accessibility bus did not start";
    FakeHelper onboard{home.path(), QStringLiteral("corvane-conductor-onboard")};
    FakeHelperBehaviour status;
    status.stdout = bytes(infraReading());
    onboard.setBehaviour(QStringLiteral("status --json"), status);
    environment.insert(QStringLiteral("CCO_BIN"), onboard.path());
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    startProgram();
    ASSERT_TRUE(waitForWindows(1));

    // "Set up…" acts once the helper's reading is in. (Qt reports a hidden
    // field as text over AT-SPI, its echo hidden on screen.)
    const QString text = QStringLiteral("text");
    std::optional<AccessibleNode> tree;
    const auto setupShown = [&] {
        tree = accessibility.application(program.processId());
        return tree &&
               shownNode(*tree, QStringLiteral("frame"), QStringLiteral("Set up conductor"));
    };
    spinUntil(
        [&] {
            if (setupShown())
                return true;
            if (tree)
                if (const AccessibleNode* setUp =
                        shownNode(*tree, QStringLiteral("push button"), QStringLiteral("Set up…")))
                    accessibility.press(*setUp);
            return false;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(tree) << "the program exported no accessible tree";
    ASSERT_TRUE(shownNode(*tree, QStringLiteral("frame"), QStringLiteral("Set up conductor")))
        << tree->dump().toStdString();
    const std::pair<QString, const char*> fields[] = {
        {QStringLiteral("combo box"), "Organisation"},
        {text, "Slug"},
        {text, "Port"},
        {text, "Service token"},
        {text, "V2 key"},
        {text, "Tunnel token"},
        {text, "Tunnel ingress key"},
        {text, "Tunnel ID"},
        {text, "Agent ID"},
    };
    for (const auto& [role, name] : fields)
        EXPECT_TRUE(shownNode(*tree, role, QString::fromUtf8(name)))
            << role.toStdString() << ": " << name << " missing from\n"
            << tree->dump().toStdString();
    // No field a member types into goes unnamed (a combo box's own text is
    // read as the combo box).
    const std::function<void(const AccessibleNode&)> expectNamed = [&](const AccessibleNode& node) {
        EXPECT_FALSE(node.showing && node.role == text && node.name.isEmpty())
            << "an unnamed field in\n"
            << tree->dump().toStdString();
        if (node.role != QStringLiteral("combo box"))
            for (const AccessibleNode& child : node.children)
                expectNamed(child);
    };
    expectNamed(*tree);
}

/// The symbol of `names` whose tray drawing, in either look, is the
/// pixmap's shape at its size, or an empty text when none is.
QString symbolOf(const QImage& pixmap, const QStringList& names) {
    for (const QString& name : names)
        for (const auto look : {TrayIconLook::Panel::dark, TrayIconLook::Panel::unknown}) {
            const QImage drawn = TrayIconLook::render(name, look, pixmap.size())
                                     .convertToFormat(QImage::Format_ARGB32);
            bool same = true;
            for (int y = 0; same && y < pixmap.height(); ++y)
                for (int x = 0; same && x < pixmap.width(); ++x)
                    same = std::abs(qAlpha(drawn.pixel(x, y)) - qAlpha(pixmap.pixel(x, y))) <= 2;
            if (same)
                return name;
        }
    return {};
}

/// A saved subscription reading with one seat of status `saved`, and the
/// ai-subs tool's answer at start, with one of status `read`: the tray icon
/// shows the symbol of each in turn.
struct IconCase {
    const char* name;
    const char* saved;
    const char* read;
    const char* before;
    const char* after;
};

void PrintTo(const IconCase& c, std::ostream* out) {
    *out << c.name;
}

class TrayIconTest : public TrayProgramTest, public ::testing::WithParamInterface<IconCase> {
protected:
    /// The symbol each of the item's pixmaps shows; all of them must agree,
    /// and each must read on a dark and on a light panel.
    QString shownSymbol(const QString& service, const QString& path) const {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QStringLiteral("(no answer: %1)").arg(reply.errorMessage());
        const auto pixmaps = qvariant_cast<QDBusArgument>(
            qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant());
        QStringList symbols;
        pixmaps.beginArray();
        while (!pixmaps.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray argb;
            pixmaps.beginStructure();
            pixmaps >> width >> height >> argb;
            pixmaps.endStructure();
            if (width <= 0 || height <= 0 || argb.size() != qsizetype(width) * height * 4)
                return QStringLiteral("(a malformed pixmap)");
            // ARGB32 in network byte order.
            QImage image(width, height, QImage::Format_ARGB32);
            const auto* bytes = reinterpret_cast<const uchar*>(argb.constData());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uchar* p = bytes + (qsizetype(y) * width + x) * 4;
                    image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
                }
            const QString symbol =
                symbolOf(image, {QStringLiteral("c.circle"), QStringLiteral("c.circle.fill"),
                                 QStringLiteral("circle")});
            for (const QColor& panel : {darkPanel, lightPanel})
                if (!symbol.isEmpty() && edgesShown(symbol, image, panel) < 0.9)
                    return QStringLiteral("(%1 does not read on %2 at %3 pixels)")
                        .arg(symbol, panel.name())
                        .arg(width);
            symbols << symbol;
        }
        pixmaps.endArray();
        symbols.removeDuplicates();
        return symbols.size() == 1
                   ? symbols[0]
                   : QStringLiteral("(pixmaps disagree: %1)").arg(symbols.join(QLatin1Char(',')));
    }

    FakeHelper aiSubs{home.path(), QStringLiteral("ai-subs")};
};

TEST_P(TrayIconTest, TrayIconFollowsTheSubscriptionReading) {
    const IconCase& c = GetParam();
    const QString saved = environment.value(QStringLiteral("XDG_DATA_HOME")) +
                          QStringLiteral("/Corvane/last-subs.json");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(saved).path()));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(readingJSON(QStringLiteral("2026-03-01T12:00:00Z"), QString::fromUtf8(c.saved)));
    file.close();
    // The start's refresh answers once the test has seen the saved reading.
    const QString release = home.filePath(QStringLiteral("release"));
    aiSubs.setBehaviour(
        QStringLiteral("status"),
        printing(readingJSON(QStringLiteral("2026-03-01T12:05:00Z"), QString::fromUtf8(c.read)),
                 release));
    environment.insert(QStringLiteral("AI_SUBS_BIN"), aiSubs.path());
    environment.insert(QStringLiteral("CLAUDE_ACCOUNTS_BIN"),
                       home.filePath(QStringLiteral("none")));

    startWatcher();
    startProgram();
    const auto [service, path] = registeredItem();
    ASSERT_FALSE(service.isEmpty());
    EXPECT_EQ(shownSymbol(service, path).toStdString(), c.before);
    ASSERT_TRUE(spinUntil([&] { return !aiSubs.calls().empty(); }, std::chrono::seconds(20)))
        << "the start did not read the subscriptions";
    EXPECT_EQ(shownSymbol(service, path).toStdString(), c.before);

    QFile(release).open(QIODevice::WriteOnly);
    QString shown;
    spinUntil(
        [&] {
            shown = shownSymbol(service, path);
            return shown == QString::fromUtf8(c.after);
        },
        std::chrono::seconds(20));
    EXPECT_EQ(shown.toStdString(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, TrayIconTest,
    ::testing::Values(IconCase{"HoldThenOk", "hold", "ok", "c.circle.fill", "c.circle"},
                      IconCase{"OkThenLogin", "ok", "login", "c.circle", "c.circle.fill"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace penlow::test
