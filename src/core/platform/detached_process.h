#pragma once

#include <QString>
#include <QStringList>

namespace penlow {

/// Starts `program` (an absolute path) with `arguments` in `workingDirectory`,
/// fully apart from this process: a session of its own, standard input,
/// output and error on the null device, this process's environment, every
/// signal at its default and none blocked, and no child left for this
/// process to reap. Returns once the program has been
/// executed. Throws PenlowError "Could not start <program>: <reason>." when
/// it could not be (missing, not executable, no such folder).
void startDetachedProcess(const QString& program, const QStringList& arguments,
                          const QString& workingDirectory);

} // namespace penlow
