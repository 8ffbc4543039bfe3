#pragma once

#include <QObject>

class QSocketNotifier;

namespace penlow {

/// SIGINT and SIGTERM as a signal on the main thread: the tray application
/// quits as the member's "Quit" does, without a question it cannot ask.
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
