#include "server/open_call.h"

#include "server/http_failure.h"

#include <QRegularExpression>

namespace penlow {

ErrorPresentation OpenCall::refreshFailure(const std::exception& error,
                                           const std::optional<ErrorPresentation>& diagnostic) {
    ErrorPresentation presentation = diagnostic ? *diagnostic : ErrorPresentation(error);
    if (const auto* failure = dynamic_cast<const HTTPFailure*>(&error);
        failure && failure->needsSignIn())
        return ErrorPresentation(QStringLiteral("Couldn't check for open calls — sign in again."),
                                 presentation.detailLine());
    return presentation;
}

std::optional<QDateTime> OpenCall::parseTimestamp(const QString& text) {
    // Qt's ISO parser alone takes dates without a time or a zone (and reads
    // them as local time); the pattern demands the full internet form first.
    static const QRegularExpression internetDateTime(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?(?:[Zz]|[+-]\\d{2}:\\d{2})$"));
    if (!internetDateTime.match(text).hasMatch())
        return std::nullopt;
    QString normalized = text.toUpper();
    const QDateTime parsed = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

} // namespace penlow
