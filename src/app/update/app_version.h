#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace penlow {

/// The version text of this build, as the popover and dashboard footers show it.
class AppVersion {
public:
    /// The version configured into the build, or "dev" when it is absent, not
    /// a text, or only spaces and tabs. A usable version is returned as
    /// configured, surrounding spaces included.
    static QString shortVersion(const std::optional<QVariant>& configured);
    /// `shortVersion` of this build's configured version.
    static QString shortVersion();
    /// "Corvane " followed by `shortVersion()`.
    static QString label();
    /// "Corvane " followed by `shortVersion(configured)`.
    static QString label(const std::optional<QVariant>& configured);
};

} // namespace penlow
