/*
 * Decodes one feed row from parsed JSON and throws a DecodingError naming the first field that is
 * missing or of the wrong kind. The required texts are read in declaration order, so that error
 * names the earliest bad field.
 */
#include "notify/notify_feed_row.h"

#include "base/error.h"
#include "base/json.h"

namespace penlow {

namespace {

QString requiredText(const JSON& row, const char* key) {
    const std::optional<QString> text = row[key].string();
    if (!text)
        throw DecodingError(
            QStringLiteral("A notification feed row has no text \"%1\".").arg(QLatin1String(key)));
    return *text;
}

} // namespace

NotifyFeedRow NotifyFeedRow::fromJSON(const JSON& value) {
    if (value.kind() != JSON::Kind::object)
        throw DecodingError(QStringLiteral("A notification feed row is not an object."));
    NotifyFeedRow row;
    row.id = requiredText(value, "id");
    row.title = requiredText(value, "title");
    row.body = requiredText(value, "body");
    // A missing or null link leaves row.link empty. Any other non-text value is refused rather
    // than dropped.
    const JSON& link = value["link"];
    if (!link.isNull()) {
        row.link = link.string();
        if (!row.link)
            throw DecodingError(
                QStringLiteral("A notification feed row has a link that is not text."));
    }
    row.urgencyEffective = requiredText(value, "urgency_effective");
    row.createdAt = requiredText(value, "created_at");
    row.eventType = requiredText(value, "event_type");
    row.source = requiredText(value, "source");
    return row;
}

} // namespace penlow
