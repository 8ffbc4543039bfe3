#pragma once

#include <QString>

#include <optional>

namespace penlow {

/// The tunnel's log file as the onboarding helper names it, checked before
/// the desktop is asked to open it: the desktop's opener starts programs and
/// launchers, and the path comes from a tool's output.
class TunnelLog {
public:
    TunnelLog() = delete;

    /// The file to open for `path`: a leading "~" (alone or before "/")
    /// becomes `home`, links are resolved, and the result must be an absolute
    /// path to an existing regular file that nobody may execute and that is
    /// not a ".desktop" launcher. None otherwise, with the reason in the
    /// "infra" log.
    static std::optional<QString> openablePath(const QString& path, const QString& home);
};

} // namespace penlow
