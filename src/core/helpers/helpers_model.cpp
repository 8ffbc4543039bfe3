/*
 * Tracks helper setup for the views: installIfNeeded runs the installer, then a Python check, and
 * the private setters emit a property's change signal only when its value really changes.
 */
#include "helpers/helpers_model.h"

#include "async/clock.h"
#include "base/error.h"
#include "helpers/helper_installer.h"
#include "helpers/helper_python.h"
#include "helpers/helper_runner.h"

#include <QProcessEnvironment>

namespace penlow {

HelpersModel::HelpersModel(HelperInstaller& installer, Clock& clock, QString pythonPath,
                           QObject* parent)
    : QObject(parent)
    , m_installer(installer)
    , m_clock(clock)
    , m_pythonPath(std::move(pythonPath)) {
}

HelpersModel::~HelpersModel() = default;

HelpersModel& HelpersModel::shared() {
    static SystemClock clock;
    static HelpersModel model(HelperInstaller::shared(), clock, HelperPython::defaultPath());
    return model;
}

QCoro::Task<void> HelpersModel::installIfNeeded() {
    // A second call while one runs returns at once and leaves the flags to the first.
    if (m_busy)
        co_return;
    setBusy(true);
    setReady(false);
    setError(QString());
    setPythonMissing(false);

    // failure stays null unless the installer threw, so isNull rather than isEmpty tells the
    // outcomes apart even when the description is empty.
    QString failure;
    try {
        co_await m_installer.installIfNeeded();
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!failure.isNull()) {
        setError(failure);
        setBusy(false);
        co_return;
    }
    Q_EMIT installed();

    // The environment as it is now, so a PATH change since launch is honoured.
    const HelperRunner python = makeHelperRunner(
        m_pythonPath, HelperInstaller::environment(QProcessEnvironment::systemEnvironment()),
        m_clock);
    if (co_await HelperPython::isAvailable(python))
        setReady(true);
    else
        setPythonMissing(true);
    setBusy(false);
}

void HelpersModel::setReady(bool ready) {
    if (m_ready == ready)
        return;
    m_ready = ready;
    Q_EMIT readyChanged();
}

void HelpersModel::setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void HelpersModel::setError(const QString& error) {
    // Nullness is compared too, because QString equality treats null and empty as equal; a switch
    // between them still emits errorChanged.
    if (m_error == error && m_error.isNull() == error.isNull())
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void HelpersModel::setPythonMissing(bool missing) {
    if (m_pythonMissing == missing)
        return;
    m_pythonMissing = missing;
    Q_EMIT pythonMissingChanged();
}

} // namespace penlow
