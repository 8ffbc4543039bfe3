#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class HelpersModel;

/// The strip at the foot of the infrastructure section: the one row the
/// helper setup needs shown, first case first: a failure with "Retry",
/// a missing Python 3 with "Install…", or the installation running.
class HelpersStateStripPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The infrastructure section makes its strip")
    Q_PROPERTY(bool showsError READ showsError NOTIFY changed)
    Q_PROPERTY(bool showsPython READ showsPython NOTIFY changed)
    Q_PROPERTY(bool showsInstalling READ showsInstalling NOTIFY changed)
    /// The row's text; empty for `Row::none`.
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    /// The row shown: the first case that applies.
    enum class Row { none, error, python, installing };

    explicit HelpersStateStripPresenter(HelpersModel& helpers, QObject* parent = nullptr);

    Row row() const;
    bool showsError() const { return row() == Row::error; }
    bool showsPython() const { return row() == Row::python; }
    bool showsInstalling() const { return row() == Row::installing; }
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
