#include "base/json.h"

#include "base/error.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace penlow {

namespace {

const JSON& nullValue() {
    static const JSON value;
    return value;
}

JSON fromNlohmann(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return JSON();
    case nlohmann::json::value_t::boolean:
        return JSON(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return JSON(static_cast<double>(value.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
        return JSON(static_cast<double>(value.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float:
        return JSON(value.get<double>());
    case nlohmann::json::value_t::string:
        return JSON(QString::fromStdString(value.get_ref<const std::string&>()));
    case nlohmann::json::value_t::object: {
        JSON::Object members;
        for (auto it = value.begin(); it != value.end(); ++it)
            members.insert_or_assign(QString::fromStdString(it.key()), fromNlohmann(it.value()));
        return JSON(std::move(members));
    }
    case nlohmann::json::value_t::array: {
        JSON::Array elements;
        elements.reserve(value.size());
        for (const auto& element : value)
            elements.push_back(fromNlohmann(element));
        return JSON(std::move(elements));
    }
    default:
        throw DecodingError(QStringLiteral("The data is not JSON."));
    }
}

// Integral values that a double holds exactly are written without a fraction,
// so a field such as a protocol version reads 2, not 2.0.
nlohmann::json numberToNlohmann(double number) {
    constexpr double exactLimit = 9007199254740992.0; // 2^53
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
    return nullptr;
}

} // namespace

JSON::JSON(QString text)
    : m_value(std::move(text)) {}
JSON::JSON(const char* text)
    : m_value(QString::fromUtf8(text)) {}
JSON::JSON(double number)
    : m_value(number) {}
JSON::JSON(int number)
    : m_value(static_cast<double>(number)) {}
JSON::JSON(long long number)
    : m_value(static_cast<double>(number)) {}
JSON::JSON(bool value)
    : m_value(value) {}
JSON::JSON(Object members)
    : m_value(std::move(members)) {}
JSON::JSON(Array elements)
    : m_value(std::move(elements)) {}

JSON::Kind JSON::kind() const {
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
    const auto text = (*this)[key].string();
    if (!text || text->isEmpty())
        throw PenlowError(QStringLiteral("The server response is missing ") + key +
                          QStringLiteral(" — check the server version and retry."));
    return *text;
}

JSON JSON::parse(const QByteArray& bytes) {
    try {
        return fromNlohmann(nlohmann::json::parse(bytes.begin(), bytes.end()));
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(QStringLiteral("The data is not valid JSON: ") +
                            QString::fromUtf8(error.what()));
    }
}

QByteArray JSON::serialized() const {
    const std::string text =
        toNlohmann(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return QByteArray::fromStdString(text);
}

bool operator==(const JSON& a, const JSON& b) { return a.m_value == b.m_value; }

} // namespace penlow
