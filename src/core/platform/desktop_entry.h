#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace penlow {

/// What this program reads and writes of freedesktop desktop entries (the
/// `.desktop` files the menus list and programs are started from).
class DesktopEntry {
public:
    /// The fields of an application entry that starting it needs.
    struct Launch {
        /// `Exec` split into the program and its arguments, field codes
        /// removed ("%%" is a plain "%").
        QStringList command;
        /// `Path`, when the entry names a working folder.
        std::optional<QString> workingDirectory;
    };

    /// Reads `path` as an application entry. Throws PenlowError when it is
    /// not one or its `Exec` cannot be split.
    static Launch read(const QString& path);

    /// Whether the entry at `path` offers an application that is there: a
    /// readable entry of `Type=Application`, not `Hidden`, whose `TryExec`
    /// program (when it names one) exists and is executable; a bare program
    /// name is looked up in `searchPath` (empty: this process's PATH).
    static bool isInstalledApplication(const QString& path, const QStringList& searchPath);

    /// The text of an application entry named `name` that starts the program
    /// at the absolute path `program` with no arguments and tries it first.
    static QByteArray application(const QString& name, const QString& program);

    /// `argument` quoted for an `Exec` line, so that reading it back gives
    /// exactly `argument`.
    static QString quoted(const QString& argument);
};

} // namespace penlow
