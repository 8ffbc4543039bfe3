/*
 * Builds the version text shown in the popover and dashboard footers from the version string
 * compiled into the build, falling back to "dev".
 */
#include "app/update/app_version.h"

#include "app_build_config.h"

namespace penlow {

QString AppVersion::shortVersion(const std::optional<QVariant>& configured) {
    // A non-text value, such as an integer variant, counts as unusable.
    if (!configured || configured->typeId() != QMetaType::QString)
        return QStringLiteral("dev");
    const QString text = configured->toString();
    // Only spaces and tabs count as blank: a line break is kept as text.
    const bool blank = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    });
    return blank ? QStringLiteral("dev") : text;
}

QString AppVersion::shortVersion() {
    const QString configured = QStringLiteral(PENLOW_CONFIGURED_VERSION);
    // An empty compiled-in string becomes "no value", which gives "dev".
    return shortVersion(configured.isEmpty() ? std::nullopt : std::optional<QVariant>(configured));
}

QString AppVersion::label() {
    return QStringLiteral("Corvane ") + shortVersion();
}

QString AppVersion::label(const std::optional<QVariant>& configured) {
    return QStringLiteral("Corvane ") + shortVersion(configured);
}

} // namespace penlow
