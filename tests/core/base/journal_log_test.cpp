/*
 * Tests the journal logging functions. runsAt accepts a path only where a unix datagram socket is
 * bound. fields turns one Qt message into journal fields, with a syslog-style priority. install
 * routes Qt's messages to that socket or, when none listens, to standard error as one printable
 * line each. ListeningSocket stands in for the journal socket, and StandardErrorCapture redirects
 * descriptor 2 into a temporary file while it lives.
 */
#include "base/journal_log.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace penlow {
namespace {

Q_LOGGING_CATEGORY(testErrors, "com.corvane.penlow.errors")

/// A unix datagram socket bound at `path` while it lives, as the journal's.
class ListeningSocket {
public:
    explicit ListeningSocket(const QString& path)
        : m_fd(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // A path longer than sun_path is cut by snprintf rather than written past the buffer.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.constData());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~ListeningSocket() { ::close(m_fd); }

private:
    int m_fd;
};

/// What the process writes to standard error while it lives.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const QString& path)
        : m_path(path) {
        // Flushing first keeps output buffered earlier out of the file; the saved duplicate of fd
        // 2 is what restore puts back.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
        ::dup2(::fileno(file), STDERR_FILENO);
        std::fclose(file);
    }
    ~StandardErrorCapture() { restore(); }
    QByteArray finish() {
        restore();
        QFile file(m_path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

/// Puts Qt's own handler back after a test installed the journal's.
class JournalLogTest : public ::testing::Test {
protected:
    // Passing nullptr reinstates Qt's default handler, so a handler installed by one test does not
    // route the next test's messages.
    void TearDown() override { qInstallMessageHandler(nullptr); }
    QTemporaryDir dir{QStringLiteral("/tmp/penlow-journal-XXXXXX")};
};

TEST_F(JournalLogTest, RunsOnlyWhereASocketListens) {
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    ListeningSocket socket(dir.filePath("socket"));
    EXPECT_TRUE(journal_log::runsAt(dir.filePath("socket")));
    EXPECT_FALSE(journal_log::runsAt(dir.filePath("plain")));
    // A directory and a missing path are refused, just as a regular file is.
    EXPECT_FALSE(journal_log::runsAt(dir.path()));
    EXPECT_FALSE(journal_log::runsAt(dir.filePath("missing")));
}

TEST_F(JournalLogTest, AnEntryCarriesTheWholeMessageItsLevelTheProgramAndTheCategory) {
    EXPECT_EQ(journal_log::fields(QtCriticalMsg, "com.corvane.penlow.errors",
                                  QStringLiteral("HTTP 500 · Réunion\nLast response: {}")),
              (QList<QByteArray>{"MESSAGE=HTTP 500 · Réunion\nLast response: {}", "PRIORITY=3",
                                 "SYSLOG_IDENTIFIER=CorvanePenlow",
                                 "QT_CATEGORY=com.corvane.penlow.errors"}));
    const struct {
        QtMsgType type;
        QByteArray priority;
    } levels[] = {{QtDebugMsg, "PRIORITY=7"},
                  {QtInfoMsg, "PRIORITY=6"},
                  {QtWarningMsg, "PRIORITY=4"},
                  {QtCriticalMsg, "PRIORITY=3"},
                  {QtFatalMsg, "PRIORITY=2"}};
    // Debug maps to 7, info to 6, warning to 4, critical to 3 and fatal to 2, always as the second
    // field.
    for (const auto& level : levels)
        EXPECT_EQ(journal_log::fields(level.type, "c", "m").at(1), level.priority)
            << level.priority.toStdString();
}

TEST_F(JournalLogTest, WithoutAJournalEachMessageIsOnePrintableLineOnStandardError) {
    // No socket exists at this path, so install falls back to standard error.
    journal_log::install(dir.filePath("no-journal"));
    StandardErrorCapture captured(dir.filePath("stderr"));
    qCCritical(testErrors, "HTTP 422 · Title \x1b[2J is\ntoo long.");
    qCWarning(testErrors, "second");
    // The category prefixes each line. The escape byte is dropped while the rest of its sequence
    // stays, and the newline inside the message becomes a space, so each message ends with exactly
    // one line end.
    EXPECT_EQ(captured.finish().toStdString(),
              "com.corvane.penlow.errors: HTTP 422 · Title [2J is too long.\n"
              "com.corvane.penlow.errors: second\n");
}

TEST_F(JournalLogTest, WithAJournalNothingOfTheLogReachesStandardError) {
    ListeningSocket journal(dir.filePath("journal"));
    journal_log::install(dir.filePath("journal"));
    StandardErrorCapture captured(dir.filePath("stderr"));
    qCCritical(testErrors, "HTTP 500 · internal");
    // With a socket listening, the message goes to it alone and nothing is echoed.
    EXPECT_EQ(captured.finish().toStdString(), "");
}

} // namespace
} // namespace penlow
