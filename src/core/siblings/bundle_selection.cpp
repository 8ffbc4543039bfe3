#include "siblings/bundle_selection.h"

#include "base/error.h"
#include "siblings/zip_archive.h"

#include <QRegularExpression>

#include <algorithm>

namespace penlow {

namespace {

// An identifier that names a desktop entry file: dot-separated labels, no
// path of any kind.
// The whole text must match: a "$" alone would also let a final line end
// through, into the entry's file name.
bool isBundleIdentifier(const QString& identifier) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)+")));
    return pattern.match(identifier).hasMatch();
}

std::optional<SelectedBundle> identifiedBundle(const ZipArchive& archive,
                                               const QStringList& candidates,
                                               const QString& identifier) {
    // Each look inflates and parses an Info.plist: an archive of decoys gets
    // no more of them than an honest one could need.
    for (const QString& candidate :
         candidates.first(std::min<qsizetype>(candidates.size(), mostBundlesLookedAt))) {
        auto info = archive.bundle(candidate);
        if (info && info->identifier == identifier)
            return SelectedBundle{candidate, std::move(*info)};
    }
    return std::nullopt;
}

std::optional<SelectedBundle> onlyBundle(const ZipArchive& archive, const QStringList& candidates) {
    if (candidates.size() != 1)
        return std::nullopt;
    auto info = archive.bundle(candidates.front());
    if (!info || !isBundleIdentifier(info->identifier))
        return std::nullopt;
    return SelectedBundle{candidates.front(), std::move(*info)};
}

} // namespace

SelectedBundle selectBundle(const ZipArchive& archive, const CorvaneApp& app) {
    const QStringList candidates = archive.candidates();
    if (candidates.isEmpty())
        throw PenlowError(QStringLiteral("The ZIP contains no application."));
    auto selected = app.bundleID ? identifiedBundle(archive, candidates, *app.bundleID)
                                 : onlyBundle(archive, candidates);
    if (!selected && app.bundleID && candidates.size() > mostBundlesLookedAt)
        throw PenlowError(QStringLiteral("The ZIP contains more applications than an app's "
                                         "archive holds: the first ") +
                          QString::number(mostBundlesLookedAt) +
                          QStringLiteral(" were looked into, and none of them is ") +
                          *app.bundleID + u'.');
    if (!selected)
        throw PenlowError(QStringLiteral("The ZIP does not contain ") +
                          app.bundleID.value_or(app.name) + u'.');
    return std::move(*selected);
}

} // namespace penlow
