#include "helpers/helper_python.h"

#include "base/error.h"

namespace penlow {

QString HelperPython::missing() {
    return QStringLiteral("Python 3 is missing — install python3 with your package manager");
}

QCoro::Task<bool> HelperPython::isAvailable(HelperRunner runner) {
    try {
        const QStringList arguments{QStringLiteral("--version")};
        const HelperOutput output = co_await runner(arguments);
        co_return output.exitCode == 0;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> HelperPython::installCommandLineTools() {
    throw PenlowError(QStringLiteral("Python 3 cannot be installed from here — install python3 "
                                     "with your package manager, then check the helpers again."));
    co_return;
}

} // namespace penlow
