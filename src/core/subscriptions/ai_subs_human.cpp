/*
 * Rewrites a tool's message into display text as a fixed series of steps on one result string. It
 * cuts everything from a "run" hint or a command mention onward, replaces seat ids with short seat
 * names, and strips provider prefixes. It then spells out arrows, turns ISO timestamps into local
 * clock times and trims decoration from both ends. The two-argument overload uses the default
 * QLocale and the system time zone.
 */
#include "subscriptions/ai_subs_presentation.h"

#include "base/shortened_time.h"

#include <QRegularExpression>

#include <algorithm>

namespace penlow {

namespace {

// The tools' texts use Unicode digits, spaces and word characters: every
// pattern matches with Unicode semantics. Patterns are compiled once per
// thread, so texts may be rewritten on any thread.
QRegularExpression pattern(const char* source, QRegularExpression::PatternOptions extra = {}) {
    return QRegularExpression(QString::fromUtf8(source),
                              QRegularExpression::UseUnicodePropertiesOption | extra);
}

// The text before the first match of `expression`, or the text itself.
QString cutAtFirstMatch(const QString& text, const QRegularExpression& expression) {
    const auto match = expression.match(text);
    // Example: "Limit hit, run: ai-subs use x" with the run hint keeps "Limit hit, "; the trailing
    // space goes in the final trim.
    return match.hasMatch() ? text.left(match.capturedStart()) : text;
}

bool isTrimmed(QChar c) {
    // Besides white space, the em dash, the middle dot and the Unicode next-line, line and
    // paragraph separators count as decoration.
    return c.isSpace() || c == QChar(0x2014) || c == QChar(0x00B7) || c == QChar(0x0085) ||
           c == QChar(0x2028) || c == QChar(0x2029);
}

// Only the two ends are trimmed; decoration inside the text stays.
QString trimmed(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmed(text[start]))
        ++start;
    while (end > start && isTrimmed(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QString AISubsPresentation::human(const QString& text,
                                  const std::vector<AISubsSnapshot::Seat>& seats) {
    return human(text, seats, QLocale(), QTimeZone::systemTimeZone());
}

QString AISubsPresentation::human(const QString& text,
                                  const std::vector<AISubsSnapshot::Seat>& seats,
                                  const QLocale& locale, const QTimeZone& timeZone) {
    static thread_local const QRegularExpression runHint =
        pattern(R"(\brun[:\s]+)", QRegularExpression::CaseInsensitiveOption);
    // The trailing [\s\S]* runs to the end of the text, newlines included, so everything from the
    // first command mention on is dropped.
    static thread_local const QRegularExpression commandHint =
        pattern(R"(\b(?:claude-accounts|ai-subs)\s+(?:use|pick|status|login|alerts|--)[\s\S]*)");
    // Only the captured part after the prefix is kept: "codex:work" becomes "work".
    static thread_local const QRegularExpression providerPrefix =
        pattern(R"(\b(?:claude|codex|zai|kimi|grok|openrouter):([A-Za-z0-9_@.+-]+))");
    static thread_local const QRegularExpression timestamp =
        pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2}))");

    // The run hint is cut first; the command hint is then searched only in what remains.
    QString result = cutAtFirstMatch(text, runHint);
    result = cutAtFirstMatch(result, commandHint);

    if (!seats.empty()) {
        std::vector<const AISubsSnapshot::Seat*> byLength;
        for (const auto& seat : seats)
            byLength.push_back(&seat);
        // Longer ids are replaced first, so an id that is a prefix of another, such as "claude:a"
        // inside "claude:ab", cannot break the longer one.
        std::stable_sort(byLength.begin(), byLength.end(),
                         [](const auto* a, const auto* b) { return a->id.size() > b->id.size(); });
        for (const auto* seat : byLength) {
            // An empty identifier would match between every two characters.
            if (seat->id.isEmpty())
                continue;
            result.replace(seat->id, seat->displayShort(locale, timeZone), Qt::CaseSensitive);
        }
    }

    {
        QString replaced;
        qsizetype last = 0;
        // A new string is built instead of replacing in place, so the match offsets into result
        // stay valid.
        auto matches = providerPrefix.globalMatch(result);
        while (matches.hasNext()) {
            const auto match = matches.next();
            replaced += QStringView(result).mid(last, match.capturedStart() - last);
            replaced += match.capturedView(1);
            last = match.capturedEnd();
        }
        replaced += QStringView(result).mid(last);
        result = replaced;
    }

    result.replace(QStringLiteral(" \u2192 "), QStringLiteral(" to "));

    // All matches are collected first and replaced from the last back, so earlier offsets stay
    // valid as lengths change.
    if (timestamp.isValid()) {
        std::vector<QRegularExpressionMatch> found;
        auto matches = timestamp.globalMatch(result);
        while (matches.hasNext())
            found.push_back(matches.next());
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            const auto date = AISubsSnapshot::date(it->captured());
            // A timestamp that does not parse is left as written.
            if (!date)
                continue;
            const QString clock = shortenedTime(date->toTimeZone(timeZone).time(), locale);
            result.replace(it->capturedStart(), it->capturedLength(), clock);
        }
    }

    return trimmed(result);
}

} // namespace penlow
