#pragma once

#include "async/cancellation.h"

#include <QObject>

class QSocketNotifier;

namespace penlow {

/// Turns SIGINT and SIGTERM into a flag the main thread reads: the first
/// signal asks the capture to end like its deadline does; a second one ends
/// the process at once with status 1.
class InterruptWatch : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatch(QObject* parent = nullptr);
    ~InterruptWatch() override;

    /// Whether a first signal has arrived.
    bool interrupted() const { return m_interrupted; }
    /// Cancelled, on the main thread, when the first signal arrives.
    CancellationToken interruption() const { return m_interruption.token(); }

private:
    void onSignal();

    QSocketNotifier* m_notifier = nullptr;
    bool m_interrupted = false;
    CancellationSource m_interruption;
};

} // namespace penlow
