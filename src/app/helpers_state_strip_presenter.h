#pragma once

#include <QObject>
#include <QString>

namespace penlow {

class HelpersModel;

/// The strip at the foot of the infrastructure section: the one row the
/// helper setup needs shown, first case first: a failure with "Retry",
/// a missing Python 3 with "Install…", or the installation running.
class HelpersStateStripPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(Row row READ row NOTIFY changed)
    /// The row's text; empty for `Row::none`.
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    enum class Row { none, error, python, installing };
    Q_ENUM(Row)

    explicit HelpersStateStripPresenter(HelpersModel& helpers, QObject* parent = nullptr);

    Row row() const;
    QString message() const;

    /// "Retry": installs the helpers again, which checks Python anew.
    Q_INVOKABLE void retry();
    /// "Install…": asks for Python 3 to be installed.
    Q_INVOKABLE void installPython();

Q_SIGNALS:
    void changed();

private:
    HelpersModel& m_helpers;
};

} // namespace penlow
