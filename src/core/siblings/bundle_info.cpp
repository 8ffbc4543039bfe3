/*
 * Reads the bundle identifier and executable name from an XML Info.plist. Each `string` in the
 * top-level `dict` is paired with the `key` just before it.
 */
#include "siblings/bundle_info.h"

#include <QXmlStreamReader>

namespace penlow {

namespace {

bool isPlainFileName(const QString& name) {
    // Rejects names that would stay in or climb out of Contents/MacOS, and names holding
    // separators or control characters.
    if (name.isEmpty() || name == u'.' || name == QStringLiteral(".."))
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace

std::optional<BundleInfo> BundleInfo::parse(const QByteArray& plist) {
    QXmlStreamReader xml(plist);
    // The root must be `plist` and its first child a `dict`; any other shape gives none.
    if (!xml.readNextStartElement() || xml.name() != QStringLiteral("plist") ||
        !xml.readNextStartElement() || xml.name() != QStringLiteral("dict"))
        return std::nullopt;
    // Only the top-level dictionary's string members matter here.
    std::optional<QString> identifier;
    std::optional<QString> executable;
    QString key;
    while (xml.readNextStartElement()) {
        if (xml.name() == QStringLiteral("key")) {
            key = xml.readElementText();
            continue;
        }
        if (xml.name() == QStringLiteral("string")) {
            const QString value = xml.readElementText();
            if (key == QStringLiteral("CFBundleIdentifier"))
                identifier = value;
            else if (key == QStringLiteral("CFBundleExecutable"))
                executable = value;
        } else {
            // Nested dicts and arrays are skipped whole, so their keys never reach the checks
            // above.
            xml.skipCurrentElement();
        }
        // Cleared after every value, so a key followed by a non-string, such as `<true/>`, is not
        // carried to a later string. When a key repeats, its last string wins.
        key.clear();
    }
    if (xml.hasError() || !identifier || identifier->isEmpty() || !executable ||
        !isPlainFileName(*executable))
        return std::nullopt;
    return BundleInfo{*identifier, *executable};
}

} // namespace penlow
