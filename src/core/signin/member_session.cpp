/*
 * Converts a member session to and from its stored JSON object. The expiry is kept as fractional
 * seconds counted from the reference date, not from the Unix epoch, and every decoding failure is
 * reported as one DecodingError with a common prefix.
 */
#include "signin/member_session.h"

#include "base/error.h"

#include <cmath>

namespace penlow {

namespace {

// The stored dates count from the reference date of sibling applications.
constexpr qint64 referenceDateMSecs = 978'307'200'000; // 2001-01-01T00:00:00Z

// Every decoding failure goes through here, so each message has the same prefix and ends with a
// full stop.
[[noreturn]] void malformed(const char* what) {
    throw DecodingError(QStringLiteral("The stored member session is not valid: ") +
                        QString::fromLatin1(what) + QLatin1Char('.'));
}

} // namespace

bool MemberSession::isMemberToken(const QString& token) {
    return token.startsWith(QLatin1String("cses_"));
}

JSON MemberSession::encoded() const {
    JSON::Object members;
    members.emplace(QStringLiteral("token"), JSON(token));
    if (email)
        members.emplace(QStringLiteral("email"), JSON(*email));
    // Shifts the Unix-epoch milliseconds onto the reference date: an expiry exactly at the
    // reference date is stored as 0.0, and one second later as 1.0.
    const qint64 msecs = expiresAt.toMSecsSinceEpoch() - referenceDateMSecs;
    members.emplace(QStringLiteral("expiresAt"), JSON(static_cast<double>(msecs) / 1000.0));
    return JSON(std::move(members));
}

MemberSession MemberSession::decoded(const JSON& json) {
    if (json.kind() != JSON::Kind::object)
        malformed("not an object");
    MemberSession session;
    const auto token = json["token"].string();
    if (!token)
        malformed("token is missing");
    session.token = *token;

    const JSON& email = json["email"];
    // Only a text or a null value is accepted; a number, array or object under "email" fails
    // decoding instead of being dropped.
    if (auto text = email.string())
        session.email = *text;
    else if (!email.isNull())
        malformed("email is not a text");

    const auto seconds = json["expiresAt"].number();
    // Far beyond any real expiry, and beyond what a date can hold.
    constexpr double limit = 1e12;
    // Rejects NaN, infinities and huge values before they are scaled, so the millisecond count
    // stays well inside qint64. A present but out-of-range value gets the same "missing" message.
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > limit)
        malformed("expiresAt is missing");
    // Rounds to the nearest millisecond, so a stored 0.0004 s reads back as 0 ms and 0.0006 s as 1
    // ms.
    session.expiresAt = QDateTime::fromMSecsSinceEpoch(
        referenceDateMSecs + static_cast<qint64>(std::llround(*seconds * 1000.0)), Qt::UTC);
    return session;
}

} // namespace penlow
