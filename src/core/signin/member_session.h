#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace penlow {

/// A signed-in member of one organisation.
struct MemberSession {
    /// The session token; member sessions begin with "cses_".
    QString token;
    /// The member's e-mail address, when the service gave one.
    std::optional<QString> email;
    /// Wall-clock instant after which the session is no longer used.
    QDateTime expiresAt;

    /// Whether `token` has the member-session prefix "cses_".
    static bool isMemberToken(const QString& token);

    /// The stored form, shared with sibling applications: an object with
    /// "token", "email" (left out when there is none) and "expiresAt" as
    /// seconds, with fraction, since 2001-01-01 00:00:00 UTC.
    JSON encoded() const;
    /// Reads the stored form; other members are ignored, a missing or null
    /// "email" is none. Throws DecodingError for anything else.
    static MemberSession decoded(const JSON& json);

    friend bool operator==(const MemberSession& a, const MemberSession& b) = default;
};

} // namespace penlow
