#pragma once

#include <QObject>

class QSocketNotifier;

namespace penlow {

/// SIGINT and SIGTERM as a signal on the main thread: the tray application
/// quits as the member's "Quit" does, without a question it cannot ask.
/// Until it goes, a signal never ends the program by itself: its owner keeps
/// it as long as an ending must not be cut short.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void received();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace penlow
