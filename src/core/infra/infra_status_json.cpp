// Decoding reads the document through nlohmann directly rather than through
// penlow::JSON, which keeps numbers as doubles and so cannot tell a 64-bit
// port from a rounded one.

#include "infra/infra_status.h"

#include "base/error.h"
#include "base/json_whole_number.h"

#include <nlohmann/json.hpp>


namespace penlow {

namespace {

using Node = nlohmann::json;

// Far deeper than any reading; a deeper document is refused while it is
// parsed, before anything could recurse over it.
constexpr int maxDepth = 64;

// Every decoding problem ends here as one DecodingError, and an empty path names the whole
// document. For example, path "orgs[0].conductor.state" with "is not a known state" gives "The
// infrastructure reading could not be read: orgs[0].conductor.state is not a known state."
[[noreturn]] void fail(const QString& path, const QString& problem) {
    throw DecodingError(QStringLiteral("The infrastructure reading could not be read: ") +
                        (path.isEmpty() ? QStringLiteral("the document") : path) + u' ' + problem +
                        u'.');
}

// For example, path "supervisor" and key "label" give "supervisor.label". At the top level the key
// stands alone.
QString member(const QString& path, const char* key) {
    const QString name = QString::fromLatin1(key);
    return path.isEmpty() ? name : path + u'.' + name;
}

// Reads the members of one object; the path names it in error texts.
class Members {
public:
    Members(const Node& node, QString path)
        : m_node(node)
        , m_path(std::move(path)) {
        // A value of the wrong type is reported at this object's own path, before any of its keys
        // are read.
        if (!node.is_object())
            fail(m_path, QStringLiteral("should be an object"));
    }

    const QString& path() const { return m_path; }

    // The member, or nothing when it is absent or null.
    const Node* optional(const char* key) const {
        // A JSON null counts as absent, so an optional key holding null reads as none and a
        // required one as missing.
        const auto it = m_node.find(key);
        if (it == m_node.end() || it->is_null())
            return nullptr;
        return &*it;
    }
    const Node& required(const char* key) const {
        const Node* node = optional(key);
        if (!node)
            fail(member(m_path, key), QStringLiteral("is missing"));
        return *node;
    }

    QString string(const char* key) const { return text(required(key), key); }
    std::optional<QString> optionalString(const char* key) const {
        const Node* node = optional(key);
        return node ? std::optional(text(*node, key)) : std::nullopt;
    }
    // No coercion is done, so "true" as a string or 1 is refused.
    bool boolean(const char* key) const {
        const Node& node = required(key);
        if (!node.is_boolean())
            fail(member(m_path, key), QStringLiteral("should be true or false"));
        return node.get<bool>();
    }
    // Whole numbers go through wholeNumber, which reports a too-large value apart from a non-whole
    // one, so each gets its own message.
    std::int64_t integer(const char* key) const { return whole(required(key), key); }
    std::optional<std::int64_t> optionalInteger(const char* key) const {
        const Node* node = optional(key);
        return node ? std::optional(whole(*node, key)) : std::nullopt;
    }
    InfraStatus::State state(const char* key) const {
        // A state must be one of the exact raw texts, and anything else fails at this key's path.
        const auto state = infraStateFromRawValue(string(key));
        if (!state)
            fail(member(m_path, key), QStringLiteral("is not a known state"));
        return *state;
    }

private:
    // The node must be checked before get_ref, which requires it to hold a string. The bytes are
    // then taken as UTF-8.
    QString text(const Node& node, const char* key) const {
        if (!node.is_string())
            fail(member(m_path, key), QStringLiteral("should be a string"));
        return QString::fromStdString(node.get_ref<const std::string&>());
    }
    std::int64_t whole(const Node& node, const char* key) const {
        const auto number = wholeNumber(node);
        if (const auto* value = std::get_if<std::int64_t>(&number))
            return *value;
        // fail never returns, so no value is needed after it.
        fail(member(m_path, key), std::get<WholeNumberFault>(number) == WholeNumberFault::tooLarge
                                      ? QStringLiteral("does not fit a 64-bit integer")
                                      : QStringLiteral("should be a whole number"));
    }

    // A reference into the parsed document, so a Members must not outlive the node it reads.
    const Node& m_node;
    QString m_path;
};

// The conductor and tunnel objects are required even when all their other fields are absent. Their
// error paths nest under the entry's path, as in "orgs[1].tunnel.state", and port may be absent or
// null.
InfraStatus::Organisation readOrganisation(const Node& node, const QString& path) {
    const Members m(node, path);
    InfraStatus::Organisation org;
    org.slug = m.string("slug");
    org.orgURL = m.string("org_url");
    const auto mode = infraModeFromRawValue(m.string("mode"));
    if (!mode)
        fail(member(path, "mode"), QStringLiteral("is not a known mode"));
    org.mode = *mode;
    org.port = m.optionalInteger("port");
    {
        const Members c(m.required("conductor"), member(path, "conductor"));
        org.conductor.state = c.state("state");
        org.conductor.healthURL = c.optionalString("health_url");
        org.conductor.openURL = c.optionalString("open_url");
        org.conductor.db = c.optionalString("db");
        org.conductor.config = c.optionalString("config");
    }
    {
        const Members t(m.required("tunnel"), member(path, "tunnel"));
        org.tunnel.state = t.state("state");
        org.tunnel.label = t.optionalString("label");
        org.tunnel.plist = t.optionalString("plist");
        org.tunnel.log = t.optionalString("log");
    }
    return org;
}

} // namespace

InfraStatus InfraStatus::decode(const QByteArray& json) {
    Node document;
    try {
        // The callback refuses nesting deeper than 64 while parsing. Its DecodingError passes out
        // unchanged, because only nlohmann exceptions are caught below. Text after the value makes
        // parsing fail, so exactly one value is accepted.
        document = Node::parse(json.begin(), json.end(), [](int depth, Node::parse_event_t, Node&) {
            if (depth > maxDepth)
                throw DecodingError(
                    QStringLiteral("The infrastructure reading is nested too deeply."));
            return true;
        });
    } catch (const nlohmann::json::parse_error& error) {
        // The parser's own message quotes what it read; the position is enough.
        throw DecodingError(
            QStringLiteral("The infrastructure reading is not valid JSON (at byte %1).")
                .arg(error.byte));
    } catch (const nlohmann::json::exception&) {
        // Other library errors, such as invalid UTF-8 text, get a message with no position.
        throw DecodingError(QStringLiteral("The infrastructure reading is not valid JSON."));
    }

    // A top-level value that is not an object fails here as "the document should be an object".
    const Members m(document, QString());
    InfraStatus status;
    {
        const Members s(m.required("supervisor"), QStringLiteral("supervisor"));
        status.supervisor.loaded = s.boolean("loaded");
        status.supervisor.label = s.string("label");
        status.supervisor.detail = s.optionalString("detail");
    }
    // The next port is required even when there are no organisations.
    status.nextPort = m.integer("next_port");
    const Node& orgs = m.required("orgs");
    if (!orgs.is_array())
        fail(QStringLiteral("orgs"), QStringLiteral("should be an array"));
    status.orgs.reserve(orgs.size());
    // Entries are read in order and the first bad one stops the decode. Indices are zero-based, as
    // in "orgs[2].slug".
    for (std::size_t i = 0; i < orgs.size(); ++i)
        status.orgs.push_back(readOrganisation(orgs[i], QStringLiteral("orgs[%1]").arg(i)));
    return status;
}

} // namespace penlow
