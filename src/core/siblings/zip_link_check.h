#pragma once

#include "siblings/zip_archive.h"
#include "siblings/zip_path_tree.h"

#include <vector>

namespace penlow {

/// Checks that each link of an archive, followed through the archive's other
/// links as the system follows it, ends inside its own app's folder (a link
/// outside any app stays inside the archive), and that resolving it follows
/// at most as many links as the system does. Each link is resolved once, so
/// the check costs the length of the links' targets, not that of every
/// chain through them. `entries` are the archive's, their links' targets
/// read; `nodes` holds each entry's node in `tree`. Throws PenlowError
/// `ZipRefusal::tooManyLinks()` for a chain of more links than the system
/// follows, else `ZipRefusal::linkOrSpecial()`.
void checkLinks(const std::vector<ZipArchive::Entry>& entries, const ZipPathTree& tree,
                const std::vector<qsizetype>& nodes);

} // namespace penlow
