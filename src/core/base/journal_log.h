#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace penlow::journal_log {

/// Where the systemd journal listens when it runs.
inline constexpr char socketPath[] = "/run/systemd/journal/socket";

/// Whether a journal listens at `path`: a socket is there.
bool runsAt(const QString& path);

/// The fields of the journal entry for one message: MESSAGE, PRIORITY (the
/// syslog level of `type`), SYSLOG_IDENTIFIER=CorvanePenlow and QT_CATEGORY.
QList<QByteArray> fields(QtMsgType type, const char* category, const QString& message);

/// Installs the process's one message handler, before anything logs: every
/// message goes to the journal when it runs at `journalSocket`, else to
/// standard error as Qt would format it. Debian's Qt has no journal backend.
/// Whether the journal receives them.
bool install(const QString& journalSocket = QString::fromLatin1(socketPath));

} // namespace penlow::journal_log
