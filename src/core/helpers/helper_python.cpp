/*
 * Checks for Python 3 and suggests how to install it. `isAvailable` asks a runner whether the
 * interpreter answers, and `installCommand` picks a package-manager command, with `onSearchPath`
 * as the real-machine probe.
 */
#include "helpers/helper_python.h"

#include <QStandardPaths>

namespace penlow {

QString HelperPython::missing() {
    return QStringLiteral("Python 3 is missing — install python3 with your package manager");
}

QCoro::Task<bool> HelperPython::isAvailable(HelperRunner runner) {
    try {
        const QStringList arguments{QStringLiteral("--version")};
        const HelperOutput output = co_await runner(arguments);
        // Any non-zero exit means missing, and so does any exception from starting the tool, which
        // the catch below turns into false.
        co_return output.exitCode == 0;
    } catch (...) {
        co_return false;
    }
}

QString HelperPython::installCommand(const std::function<bool(const QString&)>& hasProgram) {
    struct Manager {
        const char* program;
        const char* command;
    };
    // The package is "python3" everywhere but on Arch, whose "python" is 3.
    static constexpr Manager managers[] = {
        {"apt-get", "sudo apt install python3"},   {"dnf", "sudo dnf install python3"},
        {"zypper", "sudo zypper install python3"}, {"pacman", "sudo pacman -S python"},
        {"apk", "sudo apk add python3"},
    };
    // The first manager found wins, so a machine with both apt-get and dnf gets the apt command.
    for (const Manager& manager : managers)
        if (hasProgram(QString::fromLatin1(manager.program)))
            return QString::fromLatin1(manager.command);
    // When no manager is found, the apt command is the answer.
    return QString::fromLatin1(managers[0].command);
}

bool HelperPython::onSearchPath(const QString& program) {
    // Searches the directories in the process's PATH, so the answer depends on this process's own
    // environment.
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace penlow
