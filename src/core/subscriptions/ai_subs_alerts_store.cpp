/*
 * Runs alert passes one at a time, using an in-flight flag and a list of wakeups. Each pass reads
 * the previous pass's lines from the file, notifies each new distinct line, and rewrites the file
 * with the lines it kept. A Release guard clears the flag and wakes the waiters however the pass
 * ends, so a failing pass does not block later ones.
 */
#include "subscriptions/ai_subs_alerts_store.h"

#include "base/error.h"
#include "base/private_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <exception>
#include <utility>

namespace penlow {

namespace {

// Treats the Unicode line breaks LF, VT, FF, CR, NEL, LS and PS as separators. A CRLF pair
// therefore yields an extra empty line, which never matches because empty input lines are skipped.
bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The lines of the last pass. A file that is not UTF-8 text (damaged, or
// written by something else) counts as empty, so it is rewritten instead of
// stopping every later pass.
QSet<QString> previousLines(const QString& path) {
    QSet<QString> lines;
    // A missing file counts as empty, so the first pass notifies every line.
    if (!QFileInfo::exists(path))
        return lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PenlowError(QStringLiteral("Could not read ") + path + QStringLiteral(": ") +
                          file.errorString() + u'.');
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw PenlowError(QStringLiteral("Could not read ") + path + QStringLiteral(": ") +
                          file.errorString() + u'.');
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return lines;
    qsizetype start = 0;
    // The loop runs up to size inclusive so that a last line without a newline is still taken. For
    // example, "a\nb" gives {"a","b"}, while "a\nb\n" also adds "".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isNewline(text[i])) {
            lines.insert(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

} // namespace

AISubsAlertsStore::AISubsAlertsStore(QString path)
    : m_path(std::move(path)) {
}

QString AISubsAlertsStore::defaultPath(const QString& home) {
    return home + QStringLiteral("/.ai-subs/.alerts-last");
}

void AISubsAlertsStore::release() {
    m_inFlight = false;
    // The list is emptied before waking, so a waiter that queues again lands in a fresh list.
    // Every waiter is woken, and each one rechecks the flag.
    for (Wakeup& waiter : std::exchange(m_waiters, {}))
        waiter.wake();
}

QCoro::Task<void> AISubsAlertsStore::notifyNew(QStringList lines, Notifier notifier) {
    // A while rather than an if, because a woken waiter may find that another waiter has already
    // started its pass.
    while (m_inFlight) {
        Wakeup turn;
        m_waiters.push_back(turn);
        co_await turn;
    }
    m_inFlight = true;
    // The destructor runs on every exit of the coroutine, including throws from reading the file,
    // the notifier or the write.
    struct Release {
        AISubsAlertsStore* store;
        ~Release() { store->release(); }
    } release{this};

    // A read error throws here, before any notification, and the file is left as it was.
    const QSet<QString> previous = previousLines(m_path);

    QSet<QString> seen;
    QStringList kept;
    std::exception_ptr notifierError;
    for (const QString& line : std::as_const(lines)) {
        if (line.isEmpty() || seen.contains(line))
            continue;
        seen.insert(line);
        // Lines already known are kept without being notified again.
        if (previous.contains(line)) {
            kept.append(line);
            continue;
        }
        try {
            co_await notifier(line);
            kept.append(line);
        } catch (...) {
            // A failed line is not kept, so the next pass offers it again. The loop goes on, and
            // only the last error survives.
            notifierError = std::current_exception();
        }
    }

    // Every kept line ends with a newline. Lines absent from this input are forgotten and would be
    // notified again if they came back.
    QByteArray contents;
    for (const QString& line : std::as_const(kept))
        contents += line.toUtf8() + '\n';
    createPrivateDirectory(QFileInfo(m_path).path());
    writePrivateFile(m_path, contents);

    // Rethrown only after the write, so lines notified successfully are recorded even when another
    // one failed.
    if (notifierError)
        std::rethrow_exception(notifierError);
}

} // namespace penlow
