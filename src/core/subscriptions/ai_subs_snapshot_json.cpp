// The snapshot's JSON form. Decoding reads the document through nlohmann
// directly rather than through penlow::JSON: JSON keeps every number as a
// double, which cannot hold every 64-bit "used_pct" exactly nor tell whether
// such a value fits the 64-bit range. Encoding writes members in the format's
// key order (JSON sorts keys) and uses JSON for each string and number.

#include "subscriptions/ai_subs_snapshot.h"

#include "base/error.h"
#include "base/json.h"
#include "base/json_whole_number.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace penlow {

namespace {

using Node = nlohmann::json;

// Where in the document a value sits, for the error text.
class Path {
public:
    // An empty path stands for the document root.
    Path() = default;
    // Joins with a dot except at the root: root.member("seats") is "seats", then element(2) gives
    // "seats[2]", then member("id") gives "seats[2].id".
    Path member(const QString& key) const {
        return Path(m_text.isEmpty() ? key : m_text + u'.' + key);
    }
    // Indexes are appended without a dot, straight after the key.
    Path element(std::size_t index) const {
        return Path(m_text + u'[' + QString::number(index) + u']');
    }
    const QString& text() const { return m_text; }

private:
    // Private, so every path starts from the default root and grows only through member and
    // element.
    explicit Path(QString text)
        : m_text(std::move(text)) {}
    QString m_text;
};

// Always throws; at the root the message says "the document", otherwise e.g. "…could not be read:
// seats[0].id is missing."
[[noreturn]] void fail(const Path& path, const QString& problem) {
    const QString where = path.text().isEmpty() ? QStringLiteral("the document") : path.text();
    throw DecodingError(QStringLiteral("The subscription reading could not be read: ") + where +
                        QStringLiteral(" ") + problem + u'.');
}

// The member `key`, or nothing when it is missing or null.
const Node* present(const Node& object, const char* key) {
    // A null member is treated like a missing one, so optional members set to null decode as
    // absent and required ones fail as missing.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The error path names the missing key itself, not the object that should hold it.
const Node& required(const Node& object, const char* key, const Path& path) {
    const Node* node = present(object, key);
    if (!node)
        fail(path.member(key), QStringLiteral("is missing"));
    return *node;
}

QString readString(const Node& node, const Path& path) {
    if (!node.is_string())
        fail(path, QStringLiteral("should be a string"));
    // nlohmann keeps strings as UTF-8 std::string, which fromStdString decodes.
    return QString::fromStdString(node.get_ref<const std::string&>());
}

double readNumber(const Node& node, const Path& path) {
    // Unsigned is checked first because is_number_integer is also true for unsigned values, and
    // reading a large unsigned one as int64 would overflow. Integers beyond 2^53 are rounded when
    // converted to double.
    if (node.is_number_unsigned())
        return static_cast<double>(node.get<std::uint64_t>());
    if (node.is_number_integer())
        return static_cast<double>(node.get<std::int64_t>());
    if (node.is_number_float())
        return node.get<double>();
    // fail is [[noreturn]], so no return is needed after it.
    fail(path, QStringLiteral("should be a number"));
}

std::int64_t readInteger(const Node& node, const Path& path) {
    // wholeNumber yields either an int64 or a fault. Too large gets its own message, and any other
    // fault gets the generic one.
    const auto number = wholeNumber(node);
    if (const auto* value = std::get_if<std::int64_t>(&number))
        return *value;
    fail(path, std::get<WholeNumberFault>(number) == WholeNumberFault::tooLarge
                   ? QStringLiteral("does not fit a 64-bit integer")
                   : QStringLiteral("should be a whole number"));
}

// Only JSON booleans are accepted; 0, 1 or "true" fail.
bool readBool(const Node& node, const Path& path) {
    if (!node.is_boolean())
        fail(path, QStringLiteral("should be true or false"));
    return node.get<bool>();
}

const Node& readArray(const Node& node, const Path& path) {
    if (!node.is_array())
        fail(path, QStringLiteral("should be an array"));
    return node;
}

const Node& readObject(const Node& node, const Path& path) {
    if (!node.is_object())
        fail(path, QStringLiteral("should be an object"));
    return node;
}

template <typename Enum, typename FromRaw>
Enum readEnum(const Node& node, const Path& path, FromRaw fromRaw, Enum unknown) {
    return fromRaw(readString(node, path)).value_or(unknown);
}

// Readers of one member: required ones throw when it is missing or null,
// optional ones give nothing then.
struct Members {
    // Refers to a node inside the parsed document, so a Members value must not outlive that
    // document.
    const Node& object;
    Path path;

    // The constructor already rejects non-objects, so every reader below can rely on `object`
    // being one.
    Members(const Node& node, Path where)
        : object(readObject(node, where))
        , path(std::move(where)) {}

    QString string(const char* key) const {
        return readString(required(object, key, path), path.member(key));
    }
    bool boolean(const char* key) const {
        return readBool(required(object, key, path), path.member(key));
    }
    // The member read by `read`, or nothing when it is missing or null.
    template <typename Read>
    auto ifPresent(const char* key, Read read) const
        -> std::optional<decltype(read(std::declval<const Node&>(), path))> {
        const Node* node = present(object, key);
        if (!node)
            return std::nullopt;
        // A member that is present but of the wrong type still fails, with that member's path.
        return read(*node, path.member(key));
    }
    std::optional<QString> optionalString(const char* key) const {
        return ifPresent(key, readString);
    }
    std::optional<double> optionalNumber(const char* key) const {
        return ifPresent(key, readNumber);
    }
    std::optional<std::int64_t> optionalInteger(const char* key) const {
        return ifPresent(key, readInteger);
    }
    std::optional<bool> optionalBoolean(const char* key) const { return ifPresent(key, readBool); }
    std::optional<AISubsStatus> optionalStatus(const char* key) const {
        return ifPresent(key, [](const Node& node, const Path& where) {
            // Status text that names no case reads as unknown instead of failing.
            return readEnum(node, where, aiSubsStatusFromRawValue, AISubsStatus::unknown);
        });
    }
    // Raw access for members that need their own reading, such as nested objects and enums.
    const Node* optionalNode(const char* key) const { return present(object, key); }
    const Node& node(const char* key) const { return required(object, key, path); }

    template <typename Element, typename ReadOne>
    std::vector<Element> array(const Node& node, const Path& where, ReadOne readOne) const {
        std::vector<Element> elements;
        const Node& items = readArray(node, where);
        elements.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            elements.push_back(readOne(items[i], where.element(i)));
        return elements;
    }
    template <typename Element, typename ReadOne>
    std::vector<Element> array(const char* key, ReadOne readOne) const {
        return array<Element>(node(key), path.member(key), readOne);
    }
};

AISubsSnapshot::Window readWindow(const Node& node, const Path& path) {
    const Members m(node, path);
    AISubsSnapshot::Window window;
    // kind is required, but an unrecognised kind reads as unknown.
    window.kind = readEnum(m.node("kind"), path.member("kind"), aiSubsWindowKindFromRawValue,
                           AISubsWindowKind::unknown);
    window.label = m.string("label");
    // used_pct goes through readInteger, so 12.5 fails as not whole and values beyond int64 fail
    // as too large. The other numeric members accept fractions.
    window.usedPct = m.optionalInteger("used_pct");
    window.resetsAt = m.optionalString("resets_at");
    window.remaining = m.optionalNumber("remaining");
    window.currency = m.optionalString("currency");
    window.resetsInSeconds = m.optionalNumber("resets_in_s");
    window.remainingPct = m.optionalNumber("remaining_pct");
    return window;
}

AISubsSnapshot::Seat readSeat(const Node& node, const Path& path) {
    const Members m(node, path);
    AISubsSnapshot::Seat seat;
    seat.id = m.string("id");
    seat.provider = readEnum(m.node("provider"), path.member("provider"),
                             aiSubsProviderFromRawValue, AISubsProvider::unknown);
    seat.providerLabel = m.string("provider_label");
    seat.account = m.string("account");
    seat.email = m.optionalString("email");
    seat.plan = m.optionalString("plan");
    seat.role = m.optionalString("role");
    seat.live = m.boolean("live");
    // windows is required as an array, though it may be empty.
    seat.windows = m.array<AISubsSnapshot::Window>("windows", readWindow);
    {
        // advice is a required object whose verb and reason are required and whose fix is
        // optional.
        const Members advice(m.node("advice"), path.member("advice"));
        seat.advice.verb = readEnum(advice.node("verb"), advice.path.member("verb"),
                                    aiSubsAdviceVerbFromRawValue, AISubsAdviceVerb::unknown);
        seat.advice.reason = advice.string("reason");
        seat.advice.fix = advice.optionalString("fix");
    }
    seat.note = m.string("note");
    // error may be missing or null; when present, both code and message are required.
    if (const Node* error = m.optionalNode("error")) {
        const Members e(*error, path.member("error"));
        seat.error = AISubsSnapshot::SeatError{e.string("code"), e.string("message")};
    }
    seat.shortName = m.optionalString("short");
    seat.binding = m.optionalString("binding");
    seat.bindingPct = m.optionalNumber("binding_pct");
    seat.status = m.optionalStatus("status");
    seat.label = m.optionalString("label");
    seat.stale = m.optionalBoolean("stale");
    seat.staleSince = m.optionalString("stale_since");
    seat.renewsAt = m.optionalString("renews_at");
    seat.renewsSource = m.optionalString("renews_source");
    seat.fetchedAt = m.optionalString("fetched_at");
    // links may be absent; when present it must be an object, though both of its members are
    // optional.
    if (const Node* links = m.optionalNode("links")) {
        const Members l(*links, path.member("links"));
        seat.links = AISubsSnapshot::Links{l.optionalString("usage"), l.optionalString("billing")};
    }
    return seat;
}

AISubsSnapshot::TimelineEntry readTimelineEntry(const Node& node, const Path& path) {
    const Members m(node, path);
    // All three members are required strings, taken in the struct's field order.
    return {m.string("seat"), m.string("label"), m.string("resets_at")};
}

AISubsSnapshot::AlertDetail readAlertDetail(const Node& node, const Path& path) {
    const Members m(node, path);
    AISubsSnapshot::AlertDetail detail;
    detail.seat = m.string("seat");
    detail.title = m.optionalString("title");
    detail.shortName = m.optionalString("short");
    detail.human = m.string("human");
    detail.fix = m.optionalString("fix");
    detail.status = m.optionalStatus("status");
    return detail;
}

// --- writing ---------------------------------------------------------------

QByteArray text(const QString& value) {
    // JSON serialization supplies the quotes and escaping.
    return JSON(value).serialized();
}
QByteArray integer(std::int64_t value) {
    // Written as decimal text directly, so every 64-bit value survives exactly, which a double
    // would not guarantee.
    return QByteArray::number(qlonglong(value));
}

class ObjectWriter {
public:
    // m_out holds only "{" until the first member is added, so a size of 1 means no comma is
    // needed. Keys are not checked for duplicates.
    ObjectWriter& add(const QString& key, const QByteArray& value) {
        m_out += m_out.size() == 1 ? "" : ",";
        m_out += text(key);
        m_out += ':';
        m_out += value;
        return *this;
    }
    ObjectWriter& add(const QString& key, const QString& value) { return add(key, text(value)); }
    ObjectWriter& add(const QString& key, bool value) {
        return add(key, QByteArray(value ? "true" : "false"));
    }
    ObjectWriter& add(const QString& key, const std::optional<QString>& value) {
        return value ? add(key, *value) : *this;
    }
    ObjectWriter& add(const QString& key, const std::optional<bool>& value) {
        return value ? add(key, *value) : *this;
    }
    // A number that JSON cannot carry (not finite) is left out like an absent one.
    ObjectWriter& add(const QString& key, const std::optional<double>& value) {
        // NaN or infinity is left out, so decoding later reads that member as absent.
        return value && std::isfinite(*value) ? add(key, JSON(*value).serialized()) : *this;
    }
    ObjectWriter& add(const QString& key, const std::optional<std::int64_t>& value) {
        return value ? add(key, integer(*value)) : *this;
    }
    ObjectWriter& add(const QString& key, const std::optional<AISubsStatus>& value) {
        return value ? add(key, rawValue(*value)) : *this;
    }
    // Returns a closed copy and leaves m_out as it was.
    QByteArray finish() { return m_out + '}'; }

private:
    QByteArray m_out = "{";
};

// Elements are joined by commas; an empty range gives "[]".
template <typename Range, typename WriteOne>
QByteArray arrayOf(const Range& items, WriteOne writeOne) {
    QByteArray out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ',';
        first = false;
        out += writeOne(item);
    }
    return out + ']';
}

QByteArray writeWindow(const AISubsSnapshot::Window& window) {
    // Optional members that are unset are skipped by the optional overloads, so they are absent
    // from the output rather than written as null.
    return ObjectWriter()
        .add("kind", rawValue(window.kind))
        .add("label", window.label)
        .add("used_pct", window.usedPct)
        .add("resets_at", window.resetsAt)
        .add("remaining", window.remaining)
        .add("currency", window.currency)
        .add("resets_in_s", window.resetsInSeconds)
        .add("remaining_pct", window.remainingPct)
        .finish();
}

QByteArray writeSeat(const AISubsSnapshot::Seat& seat) {
    ObjectWriter out;
    out.add("id", seat.id)
        .add("provider", rawValue(seat.provider))
        .add("provider_label", seat.providerLabel)
        .add("account", seat.account)
        .add("email", seat.email)
        .add("plan", seat.plan)
        .add("role", seat.role)
        .add("live", seat.live)
        .add("windows", arrayOf(seat.windows, writeWindow))
        .add("advice", ObjectWriter()
                           .add("verb", rawValue(seat.advice.verb))
                           .add("reason", seat.advice.reason)
                           .add("fix", seat.advice.fix)
                           .finish())
        .add("note", seat.note);
    // error and links are written only when set, as nested objects.
    if (seat.error)
        out.add("error", ObjectWriter()
                             .add("code", seat.error->code)
                             .add("message", seat.error->message)
                             .finish());
    out.add("short", seat.shortName)
        .add("binding", seat.binding)
        .add("binding_pct", seat.bindingPct)
        .add("status", seat.status)
        .add("label", seat.label)
        .add("stale", seat.stale)
        .add("stale_since", seat.staleSince)
        .add("renews_at", seat.renewsAt)
        .add("renews_source", seat.renewsSource)
        .add("fetched_at", seat.fetchedAt);
    if (seat.links)
        out.add("links", ObjectWriter()
                             .add("usage", seat.links->usage)
                             .add("billing", seat.links->billing)
                             .finish());
    return out.finish();
}

QByteArray writeTimelineEntry(const AISubsSnapshot::TimelineEntry& entry) {
    return ObjectWriter()
        .add("seat", entry.seat)
        .add("label", entry.label)
        .add("resets_at", entry.resetsAt)
        .finish();
}

QByteArray writeAlertDetail(const AISubsSnapshot::AlertDetail& detail) {
    return ObjectWriter()
        .add("seat", detail.seat)
        .add("title", detail.title)
        .add("short", detail.shortName)
        .add("human", detail.human)
        .add("fix", detail.fix)
        .add("status", detail.status)
        .finish();
}

} // namespace

AISubsSnapshot AISubsSnapshot::decode(const QByteArray& json) {
    Node document;
    try {
        // Parses the raw bytes; a syntax error throws parse_error, which carries the byte offset.
        document = Node::parse(json.begin(), json.end());
    } catch (const nlohmann::json::parse_error& error) {
        // The parser's own message quotes what it read; the position is enough.
        throw DecodingError(
            QStringLiteral("The subscription reading is not valid JSON (at byte %1).")
                .arg(error.byte));
    } catch (const nlohmann::json::exception&) {
        // Any other library exception while parsing gets a message without a position.
        throw DecodingError(QStringLiteral("The subscription reading is not valid JSON."));
    }
    const Path root;
    // The root must be an object; Members throws for anything else.
    const Members m(document, root);
    AISubsSnapshot snapshot;
    snapshot.fetchedAt = m.string("fetched_at");
    snapshot.seats = m.array<Seat>("seats", readSeat);
    snapshot.alerts = QStringList();
    // alerts is required, and each element must be a string.
    for (QString& line : m.array<QString>("alerts", readString))
        snapshot.alerts.append(std::move(line));
    {
        const Path where = root.member("next");
        // next is required as an object, and each of its values must be a string.
        const Node& next = readObject(m.node("next"), where);
        for (auto it = next.begin(); it != next.end(); ++it) {
            // The error path uses the role as the key, e.g. "next.reviewer".
            const Path entry = where.member(QString::fromStdString(it.key()));
            snapshot.next.insert_or_assign(QString::fromStdString(it.key()),
                                           readString(it.value(), entry));
        }
    }
    snapshot.timeline = m.array<TimelineEntry>("timeline", readTimelineEntry);
    snapshot.summary = m.optionalString("summary");
    // A missing or null alerts_detail leaves the member unset, which stays distinct from an empty
    // array.
    if (const Node* details = m.optionalNode("alerts_detail"))
        snapshot.alertsDetail =
            m.array<AlertDetail>(*details, root.member("alerts_detail"), readAlertDetail);
    return snapshot;
}

QByteArray AISubsSnapshot::encoded() const {
    ObjectWriter out;
    // Root keys are written in the order fetched_at, seats, alerts, next, timeline, summary,
    // alerts_detail.
    out.add("fetched_at", fetchedAt)
        .add("seats", arrayOf(seats, writeSeat))
        .add("alerts", arrayOf(alerts, text));
    ObjectWriter roles;
    // std::map iterates in key order, so roles come out sorted by QString comparison.
    for (const auto& [role, seat] : next)
        roles.add(role, seat);
    out.add("next", roles.finish())
        .add("timeline", arrayOf(timeline, writeTimelineEntry))
        .add("summary", summary);
    // When set but empty, it is written as "[]", so unset and empty both survive an encode and
    // decode round trip.
    if (alertsDetail)
        out.add("alerts_detail", arrayOf(*alertsDetail, writeAlertDetail));
    return out.finish();
}

} // namespace penlow
