/*
 * Turns a non-2xx HTTP answer into an error that carries one sentence for the member. The public
 * constructor parses the body once, and the private one stores the code, message and agent hint
 * parsed from it, choosing the human line from the status and those words. `parse` reads only a
 * JSON error body of bounded size. `chooseHumanLine` prefers a server message that reads as a
 * sentence, then session codes, then a fixed line per status. `detailLine` and `isHostRefusal`
 * reuse the stored fields, and `signInRefusal` narrows a thrown exception to a 401 or 403 failure.
 */
#include "server/http_failure.h"

#include "base/json.h"
#include "server/detail_text.h"
#include "server/error_presentation.h"

#include <QRegularExpression>

namespace penlow {

const QString HTTPFailure::sessionIdleLine = QStringLiteral(
    "Your sign-in timed out after an hour of inactivity. Sign in again — your audio is safe.");
const QString HTTPFailure::signInLine =
    QStringLiteral("Your sign-in is no longer valid. Sign in again — your audio is safe.");
const QString HTTPFailure::serverUnavailableLine = QStringLiteral(
    "The server can't take audio right now. Keep this app open; it retries by itself.");
const QString HTTPFailure::fallbackLine =
    QStringLiteral("Something went wrong talking to the server. Details below.");

namespace {

const QString failureFieldSeparator = QStringLiteral(" · ");

// Candidates are tried in order, so a `code` or `message` field wins over the whole `error` value,
// which is taken only when it is itself a string.
std::optional<QString> firstString(std::initializer_list<const JSON*> candidates) {
    for (const JSON* candidate : candidates) {
        if (auto text = candidate->string())
            return text;
    }
    return std::nullopt;
}

// The code alone is split into letter runs first, so "not_host_user" gives ["not", "host", "user"]
// and matches. Otherwise code and message are joined, lowercased and stripped of '_' and '-', so
// "Only-the-host may end" matches "only the host".
bool isHostRefusalOf(const std::optional<QString>& code, const std::optional<QString>& message) {
    static const QRegularExpression nonLetters(QStringLiteral("[^\\p{L}]+"));
    const QStringList words =
        code.value_or(QString()).toLower().split(nonLetters, Qt::SkipEmptyParts);
    if (words.contains(QStringLiteral("host")))
        return true;
    QString text = code.value_or(QString()) + QLatin1Char(' ') + message.value_or(QString());
    text = text.toLower()
               .replace(QLatin1Char('_'), QLatin1Char(' '))
               .replace(QLatin1Char('-'), QLatin1Char(' '));
    static const char* const phrases[] = {
        "not host",         "not the host",  "not a host",   "host only",   "only the host",
        "only hosts",       "host required", "host session", "host access", "host role",
        "must be the host", "must be host",  "meeting host", "call host",
    };
    for (const char* phrase : phrases) {
        if (text.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

} // namespace

// Delegating lets the one parse feed both the base error's line and the stored fields.
HTTPFailure::HTTPFailure(int status, QString detail, QString path)
    : HTTPFailure(status, detail, std::move(path), parse(detail)) {
}

// The base is initialised before any member, so `chooseHumanLine` reads `parsed` before its fields
// are moved out.
HTTPFailure::HTTPFailure(int status, QString detail, QString path, Parsed parsed)
    : Error(chooseHumanLine(status, parsed))
    , m_status(status)
    , m_detail(std::move(detail))
    , m_code(std::move(parsed.code))
    , m_serverMessage(std::move(parsed.serverMessage))
    , m_agentHint(std::move(parsed.agentHint))
    , m_path(std::move(path)) {
}

HTTPFailure::Parsed HTTPFailure::parse(const QString& detail) {
    // An oversized body is not read, so the server message stays absent and `detailLine` shows the
    // capped raw body.
    if (detail.size() > parsedDetailLimit)
        return {};
    JSON body;
    try {
        body = JSON::parse(detail.toUtf8());
    } catch (const Error&) {
        // A body that is not JSON becomes the server message whole, and it can still be shown if
        // it reads as a sentence.
        return Parsed{std::nullopt, detail, std::nullopt};
    }
    // JSON that is not an object, such as an array or a number, yields no fields.
    if (body.kind() != JSON::Kind::object)
        return {};
    const JSON& error = body["error"];
    Parsed parsed;
    parsed.code = firstString({&error["code"], &error});
    parsed.serverMessage =
        firstString({&error["message"], &body["message"], &body["error_description"], &error});
    parsed.agentHint = error["details"]["agent"].string();
    return parsed;
}

QString HTTPFailure::chooseHumanLine(int status, const Parsed& parsed) {
    const auto& message = parsed.serverMessage;
    // A 4xx message such as "Recording already stopped." is shown as is. It must start uppercase,
    // end in a period and pass `isHumanText`.
    if (status >= 400 && status <= 499 && message && !message->isEmpty() &&
        message->front().isUpper() && message->endsWith(QLatin1Char('.')) &&
        ErrorPresentation::isHumanText(*message))
        return *message;
    if (parsed.code) {
        if (*parsed.code == QLatin1String("session_idle"))
            return sessionIdleLine;
        if (*parsed.code == QLatin1String("session_expired") ||
            *parsed.code == QLatin1String("session_revoked"))
            return signInLine;
    }
    switch (status) {
    case 400: {
        if (message && ErrorPresentation::isHumanText(*message)) {
            // Leading and trailing marks are dropped so that exactly one period ends the line. A
            // first sentence of "Bad call id!" gives "The server refused this request: Bad call
            // id."
            static const QRegularExpression marks(QStringLiteral("^[.!?]+|[.!?]+$"));
            const QString sentence = ErrorPresentation::firstSentence(*message).remove(marks);
            if (!sentence.isEmpty())
                return QStringLiteral("The server refused this request: ") + sentence +
                       QLatin1Char('.');
        }
        return QStringLiteral("The server refused this request. Check the call details and try "
                              "again.");
    }
    case 401:
        return signInLine;
    case 403:
        // A 403 that does not name the host role is filed as a sign-in problem.
        return isHostRefusalOf(parsed.code, parsed.serverMessage)
                   ? QStringLiteral("You are signed in, but not as the host of this call.")
                   : signInLine;
    case 404:
        return QStringLiteral("That call no longer exists on the server.");
    case 409:
        return QStringLiteral(
            "That already happened (the call was stopped elsewhere). Refreshing.");
    case 502:
    case 503:
        return serverUnavailableLine;
    default:
        return fallbackLine;
    }
}

bool HTTPFailure::isHostRefusal() const {
    return isHostRefusalOf(m_code, m_serverMessage);
}

bool HTTPFailure::retryable() const {
    return m_status == 408 || m_status == 429 || m_status >= 500;
}

QString HTTPFailure::detailLine() const {
    using detail_text::cappedBody;
    // A 404 with a plain body reads "HTTP 404 · unknown · <body> · /calls/7".
    QString line = QStringLiteral("HTTP ") + QString::number(m_status) + failureFieldSeparator +
                   (m_code ? cappedBody(*m_code) : QStringLiteral("unknown")) +
                   failureFieldSeparator + cappedBody(m_serverMessage.value_or(m_detail)) +
                   failureFieldSeparator + m_path;
    if (m_agentHint)
        line += QStringLiteral(" · agent: ") + cappedBody(*m_agentHint);
    return line;
}

std::optional<HTTPFailure> HTTPFailure::signInRefusal(const std::exception_ptr& error) {
    // A null pointer, any other exception, or a failure of another status all give no value.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const HTTPFailure& failure) {
        if (failure.needsSignIn())
            return failure;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace penlow
