#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace penlow {

/// What an app bundle's `Contents/Info.plist` (an XML property list) says of
/// the bundle.
struct BundleInfo {
    /// `CFBundleIdentifier`.
    QString identifier;
    /// `CFBundleExecutable`: a plain file name in `Contents/MacOS`.
    QString executable;

    /// Reads the property list; none when it is not one, lacks either key, or
    /// names an executable that is not a plain file name.
    static std::optional<BundleInfo> parse(const QByteArray& plist);
};

} // namespace penlow
