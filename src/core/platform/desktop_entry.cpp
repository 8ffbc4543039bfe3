/*
 * Reads and writes freedesktop application entries through GLib's key-file parser. read and
 * isInstalledApplication both go through load, which returns an owned GKeyFile, or an empty
 * pointer along with GLib's message. read splits Exec with GLib's shell-style parser and then
 * strips field codes. application builds a fresh entry whose Exec line comes from quoted, so that
 * read gives back the exact program path. GLib allocations are released by unique_ptr deleters or
 * by explicit g_free calls.
 */
#include "platform/desktop_entry.h"

#include "base/error.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <glib.h>

#include <memory>

namespace penlow {

namespace {

constexpr char group[] = "Desktop Entry";

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// Takes ownership of the error so it is freed even though only its text is kept. A null error
// yields a fixed message.
QString takeMessage(GError* error) {
    std::unique_ptr<GError, ErrorFree> owned(error);
    return QString::fromUtf8(owned ? owned->message : "unknown error");
}

KeyFile load(const QString& path, QString* reason) {
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), QFile::encodeName(path).constData(), G_KEY_FILE_NONE,
                                   &error)) {
        *reason = takeMessage(error);
        return nullptr;
    }
    return file;
}

std::optional<QString> stringOf(GKeyFile* file, const char* key) {
    // No error is requested, so a missing group or key comes back as none.
    gchar* value = g_key_file_get_string(file, group, key, nullptr);
    if (!value)
        return std::nullopt;
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

// Field codes stand for files, URLs, the icon, the name or the entry; this
// program passes none of them, so each goes, and "%%" stays a "%".
std::optional<QString> withoutFieldCodes(const QString& argument) {
    // Example: a bare "%f" argument is dropped from the command entirely, "a%fb" becomes "ab",
    // "50%%" becomes "50%", and a lone trailing "%" is kept as is.
    static const QString codes = QStringLiteral("fFuUdDnNickvm");
    if (argument.size() == 2 && argument[0] == u'%' && codes.contains(argument[1]))
        return std::nullopt;
    QString result;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        if (argument[i] != u'%' || i + 1 == argument.size()) {
            result.append(argument[i]);
            continue;
        }
        ++i;
        if (argument[i] == u'%')
            result.append(u'%');
    }
    return result;
}

} // namespace

DesktopEntry::Launch DesktopEntry::read(const QString& path) {
    QString reason;
    const KeyFile file = load(path, &reason);
    // Every message starts with the entry's path. fail always throws, so the code after each check
    // runs only when that check passed.
    const auto fail = [&](const QString& why) {
        throw PenlowError(QStringLiteral("Could not start ") + path + QStringLiteral(": ") + why +
                          u'.');
    };
    if (!file)
        fail(reason);
    const auto exec = stringOf(file.get(), "Exec");
    if (!exec || exec->trimmed().isEmpty())
        fail(QStringLiteral("the entry has no Exec line"));
    gint count = 0;
    gchar** parts = nullptr;
    GError* error = nullptr;
    // Quotes and backslashes in Exec are resolved here, so each element of parts is one argument
    // before its field codes are stripped.
    if (!g_shell_parse_argv(exec->toUtf8().constData(), &count, &parts, &error))
        fail(takeMessage(error));
    Launch launch;
    for (gint i = 0; i < count; ++i) {
        if (auto argument = withoutFieldCodes(QString::fromUtf8(parts[i])))
            launch.command.append(*argument);
    }
    g_strfreev(parts);
    // An Exec made only of field codes, or whose first argument is empty after stripping, names no
    // program.
    if (launch.command.isEmpty() || launch.command.front().isEmpty())
        fail(QStringLiteral("the entry's Exec line names no program"));
    const auto workingDirectory = stringOf(file.get(), "Path");
    if (workingDirectory && !workingDirectory->isEmpty())
        launch.workingDirectory = *workingDirectory;
    return launch;
}

bool DesktopEntry::isInstalledApplication(const QString& path, const QStringList& searchPath) {
    QString reason;
    const KeyFile file = load(path, &reason);
    // An entry that fails to load counts as not installed instead of throwing, and the load reason
    // is discarded.
    if (!file || stringOf(file.get(), "Type") != QStringLiteral("Application"))
        return false;
    if (g_key_file_get_boolean(file.get(), group, "Hidden", nullptr))
        return false;
    const auto tryExec = stringOf(file.get(), "TryExec");
    if (!tryExec)
        return true;
    // A TryExec containing a slash is treated as a path and must be absolute. A relative one such
    // as "bin/app" is rejected rather than resolved against the current folder.
    if (tryExec->contains(u'/')) {
        const QFileInfo program(*tryExec);
        return program.isAbsolute() && program.isFile() && program.isExecutable();
    }
    return !QStandardPaths::findExecutable(*tryExec, searchPath).isEmpty();
}

QByteArray DesktopEntry::application(const QString& name, const QString& program) {
    const KeyFile file(g_key_file_new());
    g_key_file_set_string(file.get(), group, "Type", "Application");
    g_key_file_set_string(file.get(), group, "Name", name.toUtf8().constData());
    // Exec gets the quoted path so that spaces and special characters survive splitting. TryExec
    // holds the plain path because it is never split.
    g_key_file_set_string(file.get(), group, "Exec", quoted(program).toUtf8().constData());
    g_key_file_set_string(file.get(), group, "TryExec", program.toUtf8().constData());
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    const QByteArray text(data, static_cast<qsizetype>(length));
    g_free(data);
    return text;
}

// Example: run$1 becomes "run\$1" inside quotes and 100% becomes "100%%". Backslashes go before
// the four characters that stay special inside double quotes.
QString DesktopEntry::quoted(const QString& argument) {
    QString result = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            result.append(u'\\');
        result.append(c);
        // A literal percent sign is doubled, or it would read as a field code.
        if (c == u'%')
            result.append(u'%');
    }
    result.append(u'"');
    return result;
}

} // namespace penlow
