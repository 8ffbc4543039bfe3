/*
 * Turns a failed open-call refresh into what the member sees, and reads server start times as
 * strict zoned timestamps.
 */
#include "server/open_call.h"

#include "base/timestamp.h"
#include "server/http_failure.h"

namespace penlow {

ErrorPresentation OpenCall::refreshFailure(const std::exception& error,
                                           const std::optional<ErrorPresentation>& diagnostic) {
    ErrorPresentation presentation = diagnostic ? *diagnostic : ErrorPresentation(error);
    // For a sign-in failure, the headline is replaced but the detail line of the chosen
    // presentation is kept.
    if (const auto* failure = dynamic_cast<const HTTPFailure*>(&error);
        failure && failure->needsSignIn())
        return ErrorPresentation(QStringLiteral("Couldn't check for open calls — sign in again."),
                                 presentation.detailLine());
    return presentation;
}

std::optional<QDateTime> OpenCall::parseTimestamp(const QString& text) {
    return penlow::parseTimestamp(text, TimestampZone::required);
}

} // namespace penlow
