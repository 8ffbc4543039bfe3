/*
 * Keeps one AISubsSnapshot in a file under the given data folder so that a reading survives a
 * restart. load reads the whole file and decodes it, and turns an open, read or decode failure, or
 * an unusable reading, into an empty result. save writes only usable readings and creates the
 * folder first, so an unusable reading never replaces one already on disk.
 */
#include "subscriptions/ai_subs_snapshot_store.h"

#include "base/error.h"
#include "base/private_file.h"

#include <QFile>
#include <QFileInfo>

namespace penlow {

AISubsSnapshotStore::AISubsSnapshotStore(const QString& applicationSupportDirectory)
    : m_path(applicationSupportDirectory + QStringLiteral("/Corvane/last-subs.json")) {
}

std::optional<AISubsSnapshot> AISubsSnapshotStore::load() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    try {
        AISubsSnapshot snapshot = AISubsSnapshot::decode(bytes);
        if (!snapshot.hasUsableReading())
            return std::nullopt;
        return snapshot;
    } catch (const Error&) {
        return std::nullopt;
    }
}

void AISubsSnapshotStore::save(const AISubsSnapshot& snapshot) const {
    if (!snapshot.hasUsableReading())
        return;
    const QByteArray bytes = snapshot.encoded();
    createPrivateDirectory(QFileInfo(m_path).path());
    writePrivateFile(m_path, bytes);
}

} // namespace penlow
