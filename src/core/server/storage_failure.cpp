/*
 * Builds the error for a refused presigned storage upload. It extracts a short error code from the
 * answer body, trying an XML <Code> element first, then JSON fields, and falls back to "unknown".
 */
#include "server/storage_failure.h"

#include "base/json.h"

#include <QRegularExpression>

namespace penlow {

namespace {

// Storage codes are short identifiers; anything else, a line end after one
// too, is not shown.
bool isCodeShaped(const QString& text) {
    // The anchored pattern must match the whole text: "AccessDenied" passes, while "Access Denied"
    // or a 65-character text fails.
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]{1,64}")));
    return shape.match(text).hasMatch();
}

QString storageCodeOf(const QByteArray& body) {
    // Oversized bodies are not decoded or searched at all.
    if (body.size() > StorageFailure::bodyLimit)
        return QStringLiteral("unknown");
    // The lazy capture and the surrounding \s* drop whitespace inside the element. Only the first
    // <Code> is considered.
    static const QRegularExpression xmlCode(QStringLiteral("<Code>\\s*([^<]*?)\\s*</Code>"));
    const auto match = xmlCode.match(QString::fromUtf8(body));
    if (match.hasMatch() && isCodeShaped(match.captured(1)))
        return match.captured(1);
    try {
        const JSON json = JSON::parse(body);
        // The candidates are tried in a fixed order: "error.code", then "code", then "error" as a
        // plain string. The first code-shaped string wins.
        for (const JSON* candidate : {&json["error"]["code"], &json["code"], &json["error"]}) {
            if (const auto text = candidate->string(); text && isCodeShaped(*text))
                return *text;
        }
    } catch (const DecodingError&) {
    }
    return QStringLiteral("unknown");
}

} // namespace

StorageFailure::StorageFailure(int status, const QByteArray& body, QString path)
    : Error(QStringLiteral(
          "The storage service refused this upload. Keep this app open; it retries by itself."))
    , m_status(status)
    , m_storageCode(storageCodeOf(body))
    , m_path(std::move(path)) {
}

bool StorageFailure::retryable() const {
    // A 403 or any other 4xx is not retried at once; only 408, 429 and 5xx are.
    return m_status == 408 || m_status == 429 || m_status >= 500;
}

QString StorageFailure::detailLine() const {
    // The two-argument arg fills %2 and %3 in one pass, so a "%" inside the code or path is not
    // read as a further placeholder.
    return QStringLiteral("HTTP %1 · %2 · %3").arg(m_status).arg(m_storageCode, m_path);
}

} // namespace penlow
