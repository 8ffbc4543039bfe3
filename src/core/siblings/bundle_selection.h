#pragma once

#include "siblings/bundle_info.h"
#include "siblings/corvane_app.h"

#include <QString>

namespace penlow {

class ZipArchive;

/// The bundle of an archive that is the app, and what its Info.plist says.
struct SelectedBundle {
    /// The bundle's path in the archive, one of `ZipArchive::candidates()`.
    QString candidate;
    BundleInfo info;
};

/// The most bundles `selectBundle` looks into for the one that is the app.
inline constexpr qsizetype mostBundlesLookedAt = 16;

/// Finds `app` among the bundles `archive` offers, in their order: for an app
/// with a bundle identifier, the first of the first `mostBundlesLookedAt`
/// whose Info.plist names exactly that one; for an app without, the only
/// bundle, when it names a well-formed identifier. Throws PenlowError "The ZIP
/// contains no application." when no entry lies in a bundle; when no bundle
/// looked into is the app, "The ZIP does not contain <the app's bundle
/// identifier, or its name>.", or a sentence saying it holds more bundles
/// than an app's archive does when some were left unlooked.
SelectedBundle selectBundle(const ZipArchive& archive, const CorvaneApp& app);

} // namespace penlow
