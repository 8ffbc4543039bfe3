#pragma once

#include "helpers/helper_runner.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace penlow {

/// The Python 3 check the helper tools need, and what the member is told
/// when there is none.
class HelperPython {
public:
    HelperPython() = delete;

    /// Where the check looks for the interpreter.
    static QString defaultPath() { return QStringLiteral("/usr/bin/python3"); }
    /// The hint shown while Python 3 is missing.
    static QString missing();
    /// Runs `runner` with "--version"; true only when it exits with 0. Never
    /// throws: a tool that cannot start counts as missing.
    static QCoro::Task<bool> isAvailable(HelperRunner runner);
    /// The command that installs Python 3 with the first package manager
    /// `hasProgram` finds ("sudo apt install python3" when it finds none):
    /// nothing here could install it, so the member runs it in a terminal.
    static QString installCommand(const std::function<bool(const QString&)>& hasProgram);
    /// `hasProgram` for this computer: the program is on the search path.
    static bool onSearchPath(const QString& program);
};

} // namespace penlow
