/*
 * Tests how the workspace chooses a sound-settings program from the folders it is given:
 * gnome-control-center first, then systemsettings, then pavucontrol, skipping files that are not
 * executable. It also checks that opening the settings or an address starts the chosen program
 * with its arguments. Programs fills a temporary folder with shell scripts that write their own
 * name and arguments to a "ran" file. waitForRun then polls for that file and reads it back.
 */
#include "platform/workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace penlow {
namespace {

/// A folder of stand-in programs that write their arguments to a file.
class Programs {
public:
    void add(const QString& name, bool executable = true) {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script writes to a .tmp file and then renames it, so waitForRun, which only checks
        // that "ran" exists, never reads a half-written line.
        file.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" > '%2.tmp' && mv '%2.tmp' '%2'\n")
                       .arg(name, ran())
                       .toUtf8());
        file.close();
        // Without the owner execute bit the script stays a plain file, which the non-executable
        // test depends on.
        if (executable)
            file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    QString folder() const { return m_dir.path(); }
    QString ran() const { return m_dir.filePath(QStringLiteral("ran")); }
    /// What the started program wrote, waiting a while for it to run.
    QString waitForRun() const {
        QFile file(ran());
        // Polls up to 250 times at 20 ms, about five seconds, and returns an empty string if the
        // program never ran.
        for (int i = 0; i < 250 && !file.exists(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).trimmed();
    }

private:
    QTemporaryDir m_dir;
};

TEST(WorkspaceTest, SoundSettingsAreTheFirstInstalledOfGnomeKdeAndPavucontrol) {
    struct Case {
        QStringList installed;
        QStringList expected; // program name and arguments; empty: none
    };
    const std::vector<Case> cases{
        {{"pavucontrol", "systemsettings", "gnome-control-center"},
         {"gnome-control-center", "sound"}},
        {{"pavucontrol", "systemsettings"}, {"systemsettings", "kcm_pulseaudio"}},
        {{"pavucontrol"}, {"pavucontrol"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so scripts from an earlier case cannot be found in a later
        // one.
        Programs programs;
        for (const QString& name : c.installed)
            programs.add(name);
        // The workspace is given only the temporary folder, so the expected choice depends on
        // nothing but the scripts added above.
        const Workspace workspace({programs.folder()});
        const auto command = workspace.soundSettingsCommand();
        SCOPED_TRACE(c.installed.join(',').toStdString());
        EXPECT_EQ(workspace.canOpenSoundSettings(), !c.expected.isEmpty());
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(command.has_value());
            EXPECT_FALSE(workspace.openSoundSettings());
            continue;
        }
        ASSERT_TRUE(command.has_value());
        // The first element is the program's full path inside the folder; the remaining elements
        // are its arguments, compared on the next line.
        EXPECT_EQ(command->front(), QDir(programs.folder()).filePath(c.expected.front()));
        EXPECT_EQ(command->mid(1), c.expected.mid(1));
    }
}

TEST(WorkspaceTest, AFileThatIsNotExecutableIsNoSettingsProgram) {
    Programs programs;
    programs.add("gnome-control-center", false);
    programs.add("pavucontrol");
    const Workspace workspace({programs.folder()});
    ASSERT_TRUE(workspace.soundSettingsCommand().has_value());
    EXPECT_EQ(workspace.soundSettingsCommand()->front(),
              QDir(programs.folder()).filePath("pavucontrol"));
}

TEST(WorkspaceTest, OpeningTheSoundSettingsStartsTheProgramWithItsArguments) {
    Programs programs;
    programs.add("systemsettings");
    const Workspace workspace({programs.folder()});
    ASSERT_TRUE(workspace.openSoundSettings());
    EXPECT_EQ(programs.waitForRun(), "systemsettings kcm_pulseaudio");
}

TEST(WorkspaceTest, WithoutAGuiAnAddressGoesToTheDesktopOpener) {
    Programs programs;
    programs.add("xdg-open");
    const Workspace workspace({programs.folder()});
    ASSERT_TRUE(workspace.openURL(QUrl("https://meet.example.org/lobby?x=1")));
    EXPECT_EQ(programs.waitForRun(), "xdg-open https://meet.example.org/lobby?x=1");
    EXPECT_FALSE(workspace.openURL(QUrl()));
}

} // namespace
} // namespace penlow
