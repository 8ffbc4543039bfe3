/*
 * Routes the process's Qt log messages either to the systemd journal, as one structured entry per
 * message, or to standard error, as one formatted line per message. install checks once whether
 * the journal socket is there and picks one of the two handlers. fields builds the entry and can
 * be called on its own.
 */
#include "base/journal_log.h"

#include "base/printable_text.h"

#include <QFile>

#include <cstdio>
#include <vector>

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace penlow::journal_log {

namespace {

// A fatal message becomes LOG_CRIT, and a value outside Qt's enum falls back to LOG_NOTICE.
int priorityOf(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_ERR;
    case QtFatalMsg:
        return LOG_CRIT;
    }
    return LOG_NOTICE;
}

void toJournal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QList<QByteArray> entry = fields(type, context.category, message);
    // Each iovec points into a QByteArray held by entry, which lives until the function returns,
    // so the buffers stay valid for the send.
    std::vector<iovec> parts;
    parts.reserve(std::size_t(entry.size()));
    for (const QByteArray& field : entry)
        parts.push_back({const_cast<char*>(field.constData()), std::size_t(field.size())});
    // The binary-safe form keeps a message with line ends as one entry.
    sd_journal_sendv(parts.data(), int(parts.size()));
}

void toStandardError(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // One write per message, so that lines of several threads never mix; a
    // server's text never reaches the terminal with an escape sequence.
    const QByteArray line =
        (qFormatLogMessage(type, context, printableText(message)) + QLatin1Char('\n')).toUtf8();
    // The whole line, newline included, goes out in a single fwrite followed by a flush.
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

bool runsAt(const QString& path) {
    struct stat info {};
    // stat follows symlinks. A missing path, or anything there that is not a socket, counts as no
    // journal.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

QList<QByteArray> fields(QtMsgType type, const char* category, const QString& message) {
    return {
        "MESSAGE=" + message.toUtf8(),
        "PRIORITY=" + QByteArray::number(priorityOf(type)),
        QByteArrayLiteral("SYSLOG_IDENTIFIER=CorvanePenlow"),
        "QT_CATEGORY=" + QByteArray(category != nullptr ? category : "default"),
    };
}

// The choice is made only here. A journal that starts or stops later does not change where
// messages go.
bool install(const QString& journalSocket) {
    const bool journal = runsAt(journalSocket);
    qInstallMessageHandler(journal ? &toJournal : &toStandardError);
    return journal;
}

} // namespace penlow::journal_log
