#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace penlow {

/// The application's small persisted settings: typed values (text, Boolean,
/// number, array, date) under text keys, kept in one JSON file and rewritten
/// atomically on every change. One instance per process, passed to whoever
/// needs it. A value stored under a key with another type reads as absent.
/// Safe to use from any thread.
class Defaults {
public:
    /// The store kept in `filePath`. A missing file is an empty store; a file
    /// that is not a JSON object is moved aside (same name plus ".corrupt")
    /// and the store starts empty. A file that others may read or write is
    /// made private to the member first. Changes are written as a private
    /// file (mode 0600, missing folders 0700) that replaces what is at
    /// `filePath`, a symbolic link included, rather than writing through it.
    explicit Defaults(QString filePath);
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    /// $XDG_CONFIG_HOME/Corvane/CorvanePenlow.json, with ~/.config when the
    /// variable is unset or not an absolute path.
    static QString standardFilePath();

    const QString& filePath() const { return m_filePath; }

    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    /// Any array, whatever its elements.
    std::optional<JSON::Array> array(const QString& key) const;
    /// An array whose elements are all texts; absent when one is not.
    std::optional<QStringList> stringArray(const QString& key) const;
    /// A date, to the millisecond, in UTC.
    std::optional<QDateTime> date(const QString& key) const;
    bool contains(const QString& key) const;

    void setString(const QString& key, const QString& value);
    void setBoolean(const QString& key, bool value);
    void setNumber(const QString& key, double value);
    void setArray(const QString& key, const JSON::Array& value);
    void setStringArray(const QString& key, const QStringList& value);
    /// An invalid date removes the key.
    void setDate(const QString& key, const QDateTime& value);
    void remove(const QString& key);

private:
    JSON valueLocked(const QString& key) const;
    void put(const QString& key, JSON value);
    void load();
    void narrowPermissions() const;
    void writeLocked() const;

    QString m_filePath;
    mutable std::mutex m_mutex;
    JSON::Object m_values;
};

} // namespace penlow
