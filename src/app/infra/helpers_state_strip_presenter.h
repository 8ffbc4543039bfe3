#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class HelpersModel;

/// The strip at the foot of the infrastructure section: the one row the
/// helper setup needs shown, first case first: a failure with "Retry",
/// a missing Python 3 with the command that installs it and "Copy", or the
/// installation running.
class HelpersStateStripPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The infrastructure section makes its strip")
    Q_PROPERTY(bool showsError READ showsError NOTIFY changed)
    Q_PROPERTY(bool showsPython READ showsPython NOTIFY changed)
    Q_PROPERTY(bool showsInstalling READ showsInstalling NOTIFY changed)
    /// The row's text; empty for `Row::none`.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    /// What installs Python 3 here, for the member's terminal.
    Q_PROPERTY(QString pythonCommand READ pythonCommand CONSTANT)
    Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY copiedChanged)

public:
    /// The row shown: the first case that applies.
    enum class Row { none, error, python, installing };

    /// The Python command for this computer's package manager.
    explicit HelpersStateStripPresenter(HelpersModel& helpers, QObject* parent = nullptr);
    HelpersStateStripPresenter(HelpersModel& helpers, QString pythonCommand,
                               QObject* parent = nullptr);

    Row row() const;
    bool showsError() const { return row() == Row::error; }
    bool showsPython() const { return row() == Row::python; }
    bool showsInstalling() const { return row() == Row::installing; }
    QString message() const;
    QString pythonCommand() const { return m_pythonCommand; }
    /// "Copy", "Copied" once the command is on the clipboard.
    QString copyLabel() const { return m_copied ? tr("Copied") : tr("Copy"); }

    /// "Retry": installs the helpers again, which checks Python anew.
    Q_INVOKABLE void retry();
    /// Puts `pythonCommand` on the clipboard as plain text.
    Q_INVOKABLE void copyPythonCommand();

Q_SIGNALS:
    void changed();
    void copiedChanged();

private:
    HelpersModel& m_helpers;
    QString m_pythonCommand;
    bool m_copied = false;
};

} // namespace penlow
