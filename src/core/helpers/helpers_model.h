#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace penlow {

class Clock;
class HelperInstaller;

/// Where the helper setup stands, for the views: it installs the tools, then
/// checks that Python 3 answers. Lives on the main thread.
class HelpersModel : public QObject {
    Q_OBJECT
    /// The tools are installed and Python 3 answered.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    /// An install or a Python step is running.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    /// The text of the last failure; null when there is none.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    /// The tools are installed but the Python check failed.
    Q_PROPERTY(bool pythonMissing READ pythonMissing NOTIFY pythonMissingChanged)

public:
    /// `clock` times out a hung Python check; `pythonPath` is the interpreter
    /// the check runs.
    HelpersModel(HelperInstaller& installer, Clock& clock, QString pythonPath,
                 QObject* parent = nullptr);
    ~HelpersModel() override;

    /// The process-wide model, on the shared installer and the system clock.
    static HelpersModel& shared();

    bool ready() const { return m_ready; }
    bool busy() const { return m_busy; }
    const QString& error() const { return m_error; }
    bool pythonMissing() const { return m_pythonMissing; }

    /// Installs the tools, then checks Python. A call while busy returns at
    /// once. Never throws: failures land in `error` and `pythonMissing`.
    QCoro::Task<void> installIfNeeded();

Q_SIGNALS:
    void readyChanged();
    void busyChanged();
    void errorChanged();
    void pythonMissingChanged();
    /// The tools were just installed or brought up to date, so whoever
    /// resolved them before can look again. Sent before the Python check.
    void installed();

private:
    void setReady(bool ready);
    void setBusy(bool busy);
    void setError(const QString& error);
    void setPythonMissing(bool missing);

    HelperInstaller& m_installer;
    Clock& m_clock;
    QString m_pythonPath;
    bool m_ready = false;
    bool m_busy = false;
    QString m_error;
    bool m_pythonMissing = false;
};

} // namespace penlow
