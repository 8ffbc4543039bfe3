#pragma once

#include "server/error_presentation.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>
#include <vector>

namespace penlow {

/// A call of this application that is still open on the meet server.
struct OpenCall {
    QString id;                         ///< the meeting id
    QString title;                      ///< the meeting title
    QString counterpart;                ///< "Unknown counterpart" when the server gave none
    std::optional<QDateTime> startedAt; ///< UTC, when the server gave a valid time

    friend bool operator==(const OpenCall&, const OpenCall&) = default;

    /// What to show when refreshing the list failed: `diagnostic` when given,
    /// else the error's own presentation; a 401 or 403 says to sign in again.
    static ErrorPresentation refreshFailure(const std::exception& error,
                                            const std::optional<ErrorPresentation>& diagnostic);

    /// A strict RFC 3339 date-time (date, time and zone all required,
    /// optional fraction), as UTC; none for anything else.
    static std::optional<QDateTime> parseTimestamp(const QString& text);
};

/// The member's open calls as the server listed them.
struct OpenCallList {
    /// Every live hosted call of this application that could be read, in
    /// the server's order.
    std::vector<OpenCall> calls;
    /// What to tell the member when the server sent one of those calls
    /// without its id or title: it is missing from `calls`, so the member
    /// can neither see nor stop it.
    std::optional<ErrorPresentation> incomplete;

    friend bool operator==(const OpenCallList&, const OpenCallList&) = default;
};

} // namespace penlow
