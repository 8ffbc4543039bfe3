#include "platform/defaults.h"

#include "base/error.h"
#include "base/log.h"
#include "base/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penlow {

PENLOW_LOGGING_CATEGORY(defaultsLog, "defaults")

namespace {

// JSON has no date type: a date is an object with this one member holding
// the ISO 8601 text, so that it never reads back as a text or a number.
const QString dateMember = QStringLiteral("$date");

JSON encodeDate(const QDateTime& value) {
    return JSON(JSON::Object{{dateMember, JSON(value.toUTC().toString(Qt::ISODateWithMs))}});
}

std::optional<QDateTime> decodeDate(const JSON& value) {
    const auto& members = value.object();
    if (members.size() != 1)
        return std::nullopt;
    const auto text = value[dateMember].string();
    if (!text)
        return std::nullopt;
    QDateTime date = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

} // namespace

Defaults::Defaults(QString filePath)
    : m_filePath(std::move(filePath)) {
    load();
}

// A file left readable or writable by others (an older version wrote with
// the umask) would let another local user read the member's settings or point
// them at a server of theirs. Only a regular file is narrowed, through a
// descriptor that refuses a link: chmod by path would follow a link planted
// there and change whatever it points at.
void Defaults::narrowPermissions() const {
    const QByteArray path = QFile::encodeName(m_filePath);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0 &&
        ::fchmod(fd, info.st_mode & 0700) != 0)
        qCWarning(defaultsLog, "Cannot make %s private: %s", path.constData(),
                  std::strerror(errno));
    ::close(fd);
}

QString Defaults::standardFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Corvane/CorvanePenlow.json");
}

void Defaults::load() {
    narrowPermissions();
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(defaultsLog, "Cannot read %s: %s", qUtf8Printable(m_filePath),
                  qUtf8Printable(file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    try {
        const JSON parsed = JSON::parse(bytes);
        if (parsed.kind() == JSON::Kind::object) {
            m_values = parsed.object();
            return;
        }
    } catch (const DecodingError&) {
    }
    // Keep the damaged file for inspection rather than overwrite it with the
    // next change, and start from nothing.
    const QString aside = m_filePath + QStringLiteral(".corrupt");
    QFile::remove(aside);
    if (QFile::rename(m_filePath, aside))
        qCWarning(defaultsLog, "Settings file was not a JSON object; moved it to %s",
                  qUtf8Printable(aside));
    else
        qCWarning(defaultsLog, "Settings file was not a JSON object and could not be moved aside");
}

void Defaults::writeLocked() const {
    try {
        createPrivateDirectory(QFileInfo(m_filePath).absolutePath());
        writePrivateFile(m_filePath, JSON(m_values).serialized() + '\n');
    } catch (const PenlowError& error) {
        qCWarning(defaultsLog, "%s", qUtf8Printable(error.localizedDescription()));
    }
}

JSON Defaults::valueLocked(const QString& key) const {
    const auto it = m_values.find(key);
    return it == m_values.end() ? JSON() : it->second;
}

void Defaults::put(const QString& key, JSON value) {
    std::lock_guard lock(m_mutex);
    if (value.isNull())
        m_values.erase(key);
    else
        m_values.insert_or_assign(key, std::move(value));
    writeLocked();
}

std::optional<QString> Defaults::string(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return valueLocked(key).string();
}

std::optional<bool> Defaults::boolean(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return valueLocked(key).boolean();
}

std::optional<double> Defaults::number(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return valueLocked(key).number();
}

std::optional<JSON::Array> Defaults::array(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const JSON value = valueLocked(key);
    if (value.kind() != JSON::Kind::array)
        return std::nullopt;
    return value.array();
}

std::optional<QStringList> Defaults::stringArray(const QString& key) const {
    const auto elements = array(key);
    if (!elements)
        return std::nullopt;
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(elements->size()));
    for (const auto& element : *elements) {
        const auto text = element.string();
        if (!text)
            return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

std::optional<QDateTime> Defaults::date(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return decodeDate(valueLocked(key));
}

bool Defaults::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.count(key) != 0;
}

void Defaults::setString(const QString& key, const QString& value) {
    put(key, JSON(value));
}

void Defaults::setBoolean(const QString& key, bool value) {
    put(key, JSON(value));
}

// JSON cannot hold NaN or infinities; such a value would come back as null.
void Defaults::setNumber(const QString& key, double value) {
    put(key, std::isfinite(value) ? JSON(value) : JSON());
}

void Defaults::setArray(const QString& key, const JSON::Array& value) {
    put(key, JSON(value));
}

void Defaults::setStringArray(const QString& key, const QStringList& value) {
    JSON::Array elements;
    elements.reserve(static_cast<std::size_t>(value.size()));
    for (const auto& text : value)
        elements.emplace_back(text);
    put(key, JSON(std::move(elements)));
}

void Defaults::setDate(const QString& key, const QDateTime& value) {
    put(key, value.isValid() ? encodeDate(value) : JSON());
}

void Defaults::remove(const QString& key) {
    put(key, JSON());
}

} // namespace penlow
