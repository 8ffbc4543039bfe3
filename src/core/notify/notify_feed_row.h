#pragma once

#include <QString>

#include <optional>

namespace penlow {

class JSON;

/// One item of the member's notification feed, as the service sends it.
struct NotifyFeedRow {
    QString id;
    QString title;
    QString body;
    /// Absent when the service sent no link or null.
    std::optional<QString> link;
    /// "digest" items are never shown; "interrupt" items play a sound.
    QString urgencyEffective;
    /// The ISO 8601 text as sent; the feed model parses it.
    QString createdAt;
    QString eventType;
    QString source;

    /// Reads one row of a feed answer; unknown keys are ignored. Throws
    /// DecodingError when a required key is missing or of another type, or
    /// when "link" is neither text nor null.
    static NotifyFeedRow fromJSON(const JSON& value);

    friend bool operator==(const NotifyFeedRow&, const NotifyFeedRow&) = default;
};

} // namespace penlow
