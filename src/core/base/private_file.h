#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace penlow {

/// Creates `directory` and any missing parents with mode 0700; folders that
/// already exist keep their mode. Throws PenlowError.
void createPrivateDirectory(const QString& directory);

/// Replaces `path` with `bytes` atomically: a temporary file is created
/// beside it with mode 0600 before anything is written, synced, then renamed
/// onto `path`, so the file is never half-written nor readable by others.
/// The folder must exist. Throws PenlowError; the temporary file is removed
/// on failure.
void writePrivateFile(const QString& path, const QByteArray& bytes);

/// Writes all of `bytes` to the descriptor `fd`, going on after an
/// interrupted or partial write. Returns 0, or the errno that stopped it.
int writeAll(int fd, QByteArrayView bytes);

/// Removes the temporary copies of `path` that a writer killed midway left
/// beside it (`.<name>.XXXXXX`, the naming of `writePrivateFile` and of a
/// download in progress) when they were last changed before `olderThan`.
/// Only regular files go; no link is followed; failures are ignored.
void removeAbandonedCopies(const QString& path, const QDateTime& olderThan);

} // namespace penlow
