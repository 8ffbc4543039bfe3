#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace penlow {

/// The product's JSON value: request bodies are built from it and answers are
/// read through its lenient accessors. Numbers are doubles; objects keep their
/// members sorted by key, so `serialized()` writes sorted keys.
class JSON {
public:
    using Object = std::map<QString, JSON>;
    using Array = std::vector<JSON>;
    enum class Kind { string, number, boolean, object, array, null };

    JSON() = default; ///< null
    JSON(std::nullptr_t) {}
    JSON(QString text);
    JSON(const char* text);
    JSON(double number);
    JSON(int number);
    JSON(long long number);
    JSON(bool value);
    JSON(Object members);
    JSON(Array elements);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    /// Member `key` of an object; null when absent or when this is no object.
    const JSON& operator[](const QString& key) const;
    const JSON& operator[](const char* key) const { return (*this)[QString::fromUtf8(key)]; }
    /// Elements of an array; empty for any other kind.
    const Array& array() const;
    /// Members of an object; empty for any other kind.
    const Object& object() const;
    std::optional<QString> string() const;
    /// A number; nil for any other kind (a Boolean is not a number).
    std::optional<double> number() const;
    std::optional<bool> boolean() const;

    /// The text of member `key` when it is a non-empty string; otherwise throws
    /// PenlowError naming the key.
    QString requiredString(const QString& key) const;

    /// Deepest nesting of objects and arrays that `parse` accepts.
    static constexpr std::size_t maxDepth = 64;

    /// Strict parse of one JSON text (any value at top level, UTF-8 only, at
    /// most `maxDepth` levels). Throws DecodingError, whose text never quotes
    /// the input.
    static JSON parse(const QByteArray& bytes);
    /// Compact UTF-8 text, keys sorted, integral numbers written as integers.
    QByteArray serialized() const;

    friend bool operator==(const JSON& a, const JSON& b);

private:
    std::variant<std::monostate, QString, double, bool, Object, Array> m_value;
};

} // namespace penlow
