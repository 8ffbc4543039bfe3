#include "platform/defaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;

namespace {

class DefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/Corvane/CorvanePenlow.json"); }
    QByteArray fileBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const {
        QDir().mkpath(dir.path() + QStringLiteral("/Corvane"));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

TEST_F(DefaultsTest, EveryTypeSurvivesARestartInAFreshDirectory) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'767'225'600'123, Qt::UTC);
    {
        Defaults defaults(path());
        defaults.setString(QStringLiteral("text"), QStringLiteral("héllo"));
        defaults.setBoolean(QStringLiteral("flag"), false);
        defaults.setNumber(QStringLiteral("count"), 2.5);
        defaults.setStringArray(QStringLiteral("ids"), {QStringLiteral("a"), QStringLiteral("b")});
        defaults.setArray(QStringLiteral("mixed"), JSON::Array{JSON(1), JSON("x"), JSON(true)});
        defaults.setDate(QStringLiteral("when"), when);
    }
    EXPECT_FALSE(fileBytes().isEmpty());
    // Nothing but the file itself is left in the folder: the write went
    // through a temporary that was renamed over it.
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/Corvane")).entryList(QDir::Files),
              QStringList{QStringLiteral("CorvanePenlow.json")});

    Defaults reopened(path());
    EXPECT_EQ(reopened.string(QStringLiteral("text")), QStringLiteral("héllo"));
    EXPECT_EQ(reopened.boolean(QStringLiteral("flag")), false);
    EXPECT_EQ(reopened.number(QStringLiteral("count")), 2.5);
    EXPECT_EQ(reopened.stringArray(QStringLiteral("ids")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(reopened.array(QStringLiteral("mixed")),
              (JSON::Array{JSON(1), JSON("x"), JSON(true)}));
    EXPECT_EQ(reopened.date(QStringLiteral("when")), when);
}

TEST_F(DefaultsTest, AValueOfAnotherTypeReadsAsAbsent) {
    Defaults defaults(path());
    defaults.setString(QStringLiteral("text"), QStringLiteral("2026-01-01T00:00:00.000Z"));
    defaults.setNumber(QStringLiteral("number"), 1);
    defaults.setBoolean(QStringLiteral("flag"), true);
    defaults.setDate(QStringLiteral("date"), QDateTime::currentDateTimeUtc());
    defaults.setArray(QStringLiteral("mixed"), JSON::Array{JSON("a"), JSON(2)});

    EXPECT_FALSE(defaults.date(QStringLiteral("text")));
    EXPECT_FALSE(defaults.number(QStringLiteral("text")));
    EXPECT_FALSE(defaults.boolean(QStringLiteral("number")));
    EXPECT_FALSE(defaults.string(QStringLiteral("number")));
    EXPECT_FALSE(defaults.number(QStringLiteral("flag")));
    EXPECT_FALSE(defaults.string(QStringLiteral("date")));
    EXPECT_FALSE(defaults.number(QStringLiteral("date")));
    EXPECT_FALSE(defaults.array(QStringLiteral("date")));
    EXPECT_FALSE(defaults.stringArray(QStringLiteral("mixed")));
    EXPECT_TRUE(defaults.array(QStringLiteral("mixed")));
    EXPECT_FALSE(defaults.string(QStringLiteral("missing")));
}

TEST_F(DefaultsTest, RemovingAndInvalidDatesDropTheKeyFromTheFile) {
    Defaults defaults(path());
    defaults.setString(QStringLiteral("a"), QStringLiteral("x"));
    defaults.setDate(QStringLiteral("d"), QDateTime::currentDateTimeUtc());
    defaults.remove(QStringLiteral("a"));
    defaults.setDate(QStringLiteral("d"), QDateTime());
    EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("d")));
    EXPECT_EQ(fileBytes().trimmed(), QByteArray("{}"));
}

TEST_F(DefaultsTest, ACorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
    for (const QByteArray& damaged :
         {QByteArray("{\"currentOrgHost\": \"acme.com\""), QByteArray("[\"not\", \"an object\"]"),
          QByteArray("\xff\xfe")}) {
        SCOPED_TRACE(damaged.toStdString());
        writeFile(damaged);
        Defaults defaults(path());
        EXPECT_FALSE(defaults.contains(QStringLiteral("currentOrgHost")));
        QFile aside(path() + QStringLiteral(".corrupt"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), damaged);
        EXPECT_FALSE(QFile::exists(path()));

        defaults.setString(QStringLiteral("currentOrgHost"), QStringLiteral("beta.org"));
        EXPECT_EQ(Defaults(path()).string(QStringLiteral("currentOrgHost")),
                  QStringLiteral("beta.org"));
    }
}

TEST(DefaultsPath, FollowsXdgConfigHomeAndFallsBackToDotConfig) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/srv/conf");
    EXPECT_EQ(Defaults::standardFilePath(), QStringLiteral("/srv/conf/Corvane/CorvanePenlow.json"));
    for (const char* ignored : {"", "relative/dir"}) {
        qputenv("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(Defaults::standardFilePath(),
                  QDir::homePath() + QStringLiteral("/.config/Corvane/CorvanePenlow.json"));
    }
    if (had)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
