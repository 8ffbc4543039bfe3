#include "app/shell/leftover_sweep.h"

#include "base/private_file.h"
#include "infra/conductor_secret_files.h"
#include "siblings/handoff_expiry.h"
#include "siblings/session_handoff.h"
#include "siblings/zip_unpacker.h"

namespace penlow {

void LeftoverSweep::run(const QDateTime& startedAt) const {
    for (const QString& path : replacedFiles + archives)
        removeAbandonedCopies(path, startedAt);
    // Every staging folder from before this run is an install that never
    // ended: the sweep's hour is counted back from an hour after the start.
    if (!appsFolder.isEmpty())
        ZipUnpacker::sweep(appsFolder, startedAt.addSecs(ZipUnpacker::staleStagingSeconds));
    for (const QString& root : conductorRoots)
        ConductorSecretFiles::sweep(root);
    if (handoffs)
        handoffs->watch();
    for (const QString& root : otherHandoffRoots)
        SessionHandoff::sweep(root, startedAt);
}

} // namespace penlow
