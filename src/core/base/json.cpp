/*
 * Parses JSON bytes into the product's JSON value through the nlohmann SAX interface, and writes
 * values back out through nlohmann's serializer. During parsing, Builder keeps a stack of open
 * objects and arrays. Each finished value is attached to the top frame, or becomes the root when
 * the stack is empty. Serializing converts the value to nlohmann::json recursively, turning
 * integral doubles into integers. The accessors never throw on a wrong kind: they answer a shared
 * null, an empty container or nullopt.
 */
#include "base/json.h"

#include "base/error.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace penlow {

namespace {

// A function-local static, so operator[] can return a reference that outlives the call when a
// member is absent.
const JSON& nullValue() {
    static const JSON value;
    return value;
}

// Builds the product's JSON straight from the parser's events. Deeper
// nesting than `JSON::maxDepth` is refused before it is built, so nothing
// that walks a value recursively (conversion, comparison, destruction) ever
// meets one deep enough to exhaust the stack.
class Builder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return add(JSON()); }
    bool boolean(bool value) { return add(JSON(value)); }
    // Both integer callbacks store a double, so a parsed value holds only one kind of number, as
    // every JSON constructor does.
    bool number_integer(number_integer_t value) { return add(JSON(static_cast<double>(value))); }
    bool number_unsigned(number_unsigned_t value) { return add(JSON(static_cast<double>(value))); }
    bool number_float(number_float_t value, const string_t&) { return add(JSON(value)); }
    bool string(string_t& value) { return add(JSON(QString::fromStdString(value))); }
    // Returning false stops the parse, so sax_parse returns false and parse reports a failure.
    bool binary(binary_t&) { return false; }

    // The Frame's isObject flag tells close and add which of the two containers to fill.
    bool start_object(std::size_t) { return open(Frame{JSON::Object{}, {}, {}, true}); }
    bool key(string_t& name) {
        // The key waits in the top frame until its value arrives in add, which moves it into the
        // member map.
        m_frames.back().key = QString::fromStdString(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Frame{{}, JSON::Array{}, {}, false}); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) {
        // Only the position is kept. The parser's message and exception are dropped here, as fail
        // explains.
        m_errorPosition = position;
        return false;
    }

    // The parser's own message quotes the text it read, which may be a
    // presigned URL or a token; only the position is kept.
    [[noreturn]] void fail() const {
        // A refused depth is tested first, so its message wins over the position message.
        if (m_tooDeep)
            throw DecodingError(
                QStringLiteral("The data is nested more than %1 levels deep.").arg(JSON::maxDepth));
        throw DecodingError(
            QStringLiteral("The data is not valid JSON (at byte %1).").arg(m_errorPosition));
    }

    JSON take() { return std::move(m_root); }

private:
    struct Frame {
        JSON::Object members;
        JSON::Array elements;
        QString key;
        bool isObject;
    };

    bool open(Frame frame) {
        // The frame count is the current depth. With maxDepth 64, sixty-four "[" in a row are
        // accepted, and the sixty-fifth open is refused.
        if (m_frames.size() >= JSON::maxDepth) {
            m_tooDeep = true;
            return false;
        }
        m_frames.push_back(std::move(frame));
        return true;
    }

    bool close() {
        // The finished container is popped before add runs, so it lands in its parent frame, or
        // becomes the root when it was the outermost.
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        return add(frame.isObject ? JSON(std::move(frame.members))
                                  : JSON(std::move(frame.elements)));
    }

    bool add(JSON value) {
        if (m_frames.empty()) {
            m_root = std::move(value);
            return true;
        }
        Frame& top = m_frames.back();
        // insert_or_assign overwrites an earlier member with the same key, so the last duplicate
        // wins.
        if (top.isObject)
            top.members.insert_or_assign(std::move(top.key), std::move(value));
        else
            top.elements.push_back(std::move(value));
        return true;
    }

    std::vector<Frame> m_frames;
    JSON m_root;
    bool m_tooDeep = false;
    std::size_t m_errorPosition = 0;
};

// Integral values that a double holds exactly are written without a fraction,
// so a field such as a protocol version reads 2, not 2.0.
nlohmann::json numberToNlohmann(double number) {
    // Up to 2^53 every integer is exactly a double, which keeps the int64 conversion exact. For
    // example, 2.0 is written as 2, while 2.5 and 1e300 stay doubles.
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    // isfinite shuts out NaN and the infinities before trunc and the cast.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= exactLimit)
        return nlohmann::json(static_cast<std::int64_t>(number));
    return nlohmann::json(number);
}

nlohmann::json toNlohmann(const JSON& value) {
    switch (value.kind()) {
    case JSON::Kind::null:
        return nullptr;
    case JSON::Kind::boolean:
        return *value.boolean();
    case JSON::Kind::number:
        return numberToNlohmann(*value.number());
    case JSON::Kind::string:
        return value.string()->toStdString();
    case JSON::Kind::object: {
        nlohmann::json members = nlohmann::json::object();
        // nlohmann's default object is itself a sorted map, so the dumped keys come out ordered by
        // their UTF-8 bytes.
        for (const auto& [key, member] : value.object())
            members[key.toStdString()] = toNlohmann(member);
        return members;
    }
    case JSON::Kind::array: {
        nlohmann::json elements = nlohmann::json::array();
        for (const auto& element : value.array())
            elements.push_back(toNlohmann(element));
        return elements;
    }
    }
    // Every Kind returns inside the switch, so this is reached only for a value outside the enum.
    return nullptr;
}

} // namespace

JSON::JSON(QString text)
    : m_value(std::move(text)) {
}
JSON::JSON(const char* text)
    : m_value(QString::fromUtf8(text)) {
}
JSON::JSON(double number)
    : m_value(number) {
}
JSON::JSON(int number)
    : m_value(static_cast<double>(number)) {
}
JSON::JSON(long long number)
    : m_value(static_cast<double>(number)) {
}
JSON::JSON(bool value)
    : m_value(value) {
}
JSON::JSON(Object members)
    : m_value(std::move(members)) {
}
JSON::JSON(Array elements)
    : m_value(std::move(elements)) {
}

JSON::Kind JSON::kind() const {
    // The case numbers follow the variant's alternatives in order: 0 is monostate (null), then
    // QString, double, bool, Object and Array. Reordering the variant means changing this switch
    // with it.
    switch (m_value.index()) {
    case 1:
        return Kind::string;
    case 2:
        return Kind::number;
    case 3:
        return Kind::boolean;
    case 4:
        return Kind::object;
    case 5:
        return Kind::array;
    default:
        return Kind::null;
    }
}

// The returned reference points into this value's map, or at the shared null, and stays valid only
// while this value lives unchanged.
const JSON& JSON::operator[](const QString& key) const {
    if (const auto* members = std::get_if<Object>(&m_value)) {
        if (auto it = members->find(key); it != members->end())
            return it->second;
    }
    return nullValue();
}

const JSON::Array& JSON::array() const {
    static const Array empty;
    const auto* elements = std::get_if<Array>(&m_value);
    return elements ? *elements : empty;
}

const JSON::Object& JSON::object() const {
    static const Object empty;
    const auto* members = std::get_if<Object>(&m_value);
    return members ? *members : empty;
}

std::optional<QString> JSON::string() const {
    if (const auto* text = std::get_if<QString>(&m_value))
        return *text;
    return std::nullopt;
}

std::optional<double> JSON::number() const {
    if (const auto* number = std::get_if<double>(&m_value))
        return *number;
    return std::nullopt;
}

std::optional<bool> JSON::boolean() const {
    if (const auto* value = std::get_if<bool>(&m_value))
        return *value;
    return std::nullopt;
}

QString JSON::requiredString(const QString& key) const {
    // An absent member, a non-string and an empty string all count as missing.
    const auto text = (*this)[key].string();
    if (!text || text->isEmpty())
        throw PenlowError(QStringLiteral("The server response is missing ") + key +
                          QStringLiteral(" — check the server version and retry."));
    return *text;
}

JSON JSON::parse(const QByteArray& bytes) {
    Builder builder;
    bool parsed = false;
    try {
        // Any nlohmann exception is caught and treated like a false result, so fail reports it
        // without quoting the input.
        parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder);
    } catch (const nlohmann::json::exception&) {
    }
    if (!parsed)
        builder.fail();
    return builder.take();
}

QByteArray JSON::serialized() const {
    // Indent -1 gives compact output, and false keeps non-ASCII text as UTF-8. The strict handler
    // makes dump throw on invalid UTF-8 rather than replace it.
    const std::string text =
        toNlohmann(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return QByteArray::fromStdString(text);
}

bool operator==(const JSON& a, const JSON& b) {
    // Comparing the variants means the alternatives must match and containers compare element by
    // element. So 1 and true differ, being double and bool.
    return a.m_value == b.m_value;
}

} // namespace penlow
