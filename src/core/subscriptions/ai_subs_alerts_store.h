#pragma once

#include "async/wakeup.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace penlow {

/// Hands each alert line of the subscription tools to a notifier once: it
/// remembers in a file the lines that were current at the last pass and
/// notifies only lines that were not. Passes never overlap; a caller that
/// arrives during a pass waits for it to end.
class AISubsAlertsStore {
public:
    /// Posts one alert line; throwing leaves the line to be offered again.
    using Notifier = std::function<QCoro::Task<void>(QString line)>;

    /// `path` is the alert file (see `defaultPath`).
    explicit AISubsAlertsStore(QString path);
    AISubsAlertsStore(const AISubsAlertsStore&) = delete;
    AISubsAlertsStore& operator=(const AISubsAlertsStore&) = delete;

    /// `<home>/.ai-subs/.alerts-last`.
    static QString defaultPath(const QString& home);
    const QString& path() const { return m_path; }

    /// Notifies every non-empty line of `lines` that the last pass did not
    /// keep (each distinct line once, one at a time), then rewrites the file
    /// with the lines that were known or notified. A file that is not UTF-8
    /// text counts as empty. Throws the file system's error as PenlowError,
    /// else the last notifier error after the file is written. The store must
    /// outlive the call.
    QCoro::Task<void> notifyNew(QStringList lines, Notifier notifier);

private:
    void release();

    QString m_path;
    bool m_inFlight = false;
    std::vector<Wakeup> m_waiters;
};

} // namespace penlow
