#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

namespace penlow {

/// What a timestamp that names no zone means.
enum class TimestampZone {
    /// Without "Z" or an offset the text is no timestamp.
    required,
    /// Without "Z" or an offset the time is read as UTC.
    utcWhenAbsent,
};

/// Reads an RFC 3339 internet date-time: "YYYY-MM-DD", "T", "HH:MM:SS", an
/// optional fraction of any length, then "Z" or an offset "+HH:MM" / "-HH:MM"
/// (lower-case "t" and "z" too, as RFC 3339 allows). ASCII digits only, every
/// field within its calendar range, no leap second, nothing before or after.
/// The fraction is cut (never rounded) to the millisecond. Returns the instant
/// in UTC, or none when the text is no such timestamp.
std::optional<QDateTime> parseTimestamp(QStringView text,
                                        TimestampZone zone = TimestampZone::required);

} // namespace penlow
