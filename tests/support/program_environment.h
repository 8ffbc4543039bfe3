#pragma once

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace penlow::test {

/// Whether the private display and session bus that scripts/test starts are
/// there, which a test of the whole program needs.
inline bool hasDisplayAndBus() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") && QDBusConnection::sessionBus().isConnected();
}

/// This process's environment with the program's home, settings, data, cache
/// and state moved into `home`, so that a run of it under test keeps its
/// files and keyring items there.
inline QProcessEnvironment environmentWithHome(const QDir& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QString::fromLatin1(name),
                           home.filePath(QString::fromLatin1(name).toLower()));
    environment.insert(QStringLiteral("HOME"), home.path());
    return environment;
}

/// Makes a private runtime folder (0700) in `home` and names it the
/// environment's XDG_RUNTIME_DIR, where the conductor's credential folders
/// go; its path.
inline QString addPrivateRuntime(QProcessEnvironment& environment, const QDir& home) {
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return runtime;
}

} // namespace penlow::test
