#pragma once

#include "helpers/helper_runner.h"

#include <QCoro/QCoroTask>
#include <QString>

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
    /// This computer has no installer the program could start for Python:
    /// always throws PenlowError telling the member to use the package
    /// manager.
    static QCoro::Task<void> installCommandLineTools();
};

} // namespace penlow
