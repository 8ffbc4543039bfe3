/*
 * Drives a fake command-line tool through files that sit beside its copy. Placing the tool writes
 * the script bytes to the chosen path and makes it executable. Each setBehaviour call rewrites a
 * "<path>.json" control file with the default behaviour and the per-command ones. The runs leave
 * line-per-record logs in "<path>.log", "<path>.files.log" and "<path>.terms.log", which calls(),
 * credentialFiles() and ignoredTerms() parse back. Byte fields travel as base64, so any output
 * bytes survive being put in JSON text.
 */
#include "fake_helper.h"

#include "fake_helper_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace penlow::test {

namespace {

// Fields left at their zero or empty default are left out, so the JSON holds only what the test
// set; "stdout", "stderr" and "exit" are always written. Base64 text is plain ASCII, which is why
// fromLatin1 is enough.
QJsonObject toJson(const FakeHelperBehaviour& behaviour) {
    QJsonObject object;
    object.insert(QStringLiteral("stdout"), QString::fromLatin1(behaviour.stdout.toBase64()));
    object.insert(QStringLiteral("stderr"), QString::fromLatin1(behaviour.stderr.toBase64()));
    object.insert(QStringLiteral("exit"), behaviour.exitCode);
    if (behaviour.signal)
        object.insert(QStringLiteral("signal"), behaviour.signal);
    if (!behaviour.waitFor.isEmpty())
        object.insert(QStringLiteral("wait_for"), behaviour.waitFor);
    if (behaviour.delayMs)
        object.insert(QStringLiteral("delay_ms"), behaviour.delayMs);
    if (behaviour.hang)
        object.insert(QStringLiteral("hang"), true);
    if (behaviour.ignoreTerm)
        object.insert(QStringLiteral("ignore_term"), true);
    // Chunks keep the order of the vector, and the "chunks" key is left out when there are none.
    QJsonArray chunks;
    for (const FakeHelperChunk& chunk : behaviour.chunks) {
        QJsonObject entry;
        entry.insert(QStringLiteral("data"), QString::fromLatin1(chunk.data.toBase64()));
        entry.insert(QStringLiteral("stream"),
                     chunk.toStderr ? QStringLiteral("stderr") : QStringLiteral("stdout"));
        if (!chunk.waitFor.isEmpty())
            entry.insert(QStringLiteral("wait_for"), chunk.waitFor);
        chunks.append(entry);
    }
    if (!chunks.isEmpty())
        object.insert(QStringLiteral("chunks"), chunks);
    // An engaged optional writes "next_status" even for empty bytes, so "print nothing" stays
    // distinct from "not set".
    if (behaviour.nextStatus)
        object.insert(QStringLiteral("next_status"),
                      QString::fromLatin1(behaviour.nextStatus->toBase64()));
    return object;
}

// Truncate matters because the control file is rewritten many times: a shorter file would
// otherwise keep the tail of the previous one. Failing to open or a short write throws.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The records of a log the fake writes, one JSON object a line; none when
// it has not written the log.
std::vector<QJsonObject> loggedRecords(const QString& path) {
    // A log that is missing or unreadable gives no records. Blank lines, such as the one after the
    // final newline, are skipped. A line that is not a JSON object becomes an empty object, whose
    // fields then read as defaults.
    std::vector<QJsonObject> records;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            records.push_back(QJsonDocument::fromJson(line).object());
    return records;
}

} // namespace

// Reads from the path compiled in as PENLOW_FAKE_HELPER_SCRIPT, and throws when it can't. Both
// constructors go through place(), so either of them throws in that case too.
QByteArray FakeHelper::script() {
    QFile file(QStringLiteral(PENLOW_FAKE_HELPER_SCRIPT));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the fake helper script");
    return file.readAll();
}

FakeHelper::FakeHelper(const QString& directory, const QString& name) {
    place(directory, name);
}

// The helper owns this temporary directory, so the tool's copy and its logs go away when the
// helper is destroyed.
FakeHelper::FakeHelper(const QString& name)
    : m_ownDirectory(std::make_unique<QTemporaryDir>()) {
    place(m_ownDirectory->path(), name);
}

// Only the script is written here. No control file exists until the first setBehaviour call.
void FakeHelper::place(const QString& directory, const QString& name) {
    m_path = directory + QLatin1Char('/') + name;
    writeFile(m_path, script());
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::ExeOther);
}

FakeHelper::~FakeHelper() = default;

// Replaces any earlier default and rewrites the whole control file at once.
void FakeHelper::setBehaviour(const FakeHelperBehaviour& behaviour) {
    m_default = behaviour;
    writeControl();
}

// A second behaviour for the same command string replaces the first, because QMap::insert
// overwrites.
void FakeHelper::setBehaviour(const QString& command, const FakeHelperBehaviour& behaviour) {
    m_commands.insert(command, behaviour);
    writeControl();
}

// "commands" is always written, even as an empty object, while "default" is written only once a
// default has been set.
void FakeHelper::writeControl() const {
    QJsonObject control;
    if (m_default)
        control.insert(QStringLiteral("default"), toJson(*m_default));
    QJsonObject commands;
    for (auto it = m_commands.begin(); it != m_commands.end(); ++it)
        commands.insert(it.key(), toJson(it.value()));
    control.insert(QStringLiteral("commands"), commands);
    writeFile(m_path + QStringLiteral(".json"), QJsonDocument(control).toJson());
}

// Each record's fields map straight onto FakeHelperCall. A missing field falls back to an empty,
// zero or false value. grandchild is set only when the record holds a number, so a field that is
// absent or null leaves it empty.
std::vector<FakeHelperCall> FakeHelper::calls() const {
    std::vector<FakeHelperCall> result;
    for (const QJsonObject& record : loggedRecords(m_path + QStringLiteral(".log"))) {
        FakeHelperCall call;
        for (const QJsonValue& argument : record.value(QStringLiteral("argv")).toArray())
            call.arguments << argument.toString();
        const QJsonObject environment = record.value(QStringLiteral("env")).toObject();
        for (auto it = environment.begin(); it != environment.end(); ++it)
            call.environment.insert(it.key(), it.value().toString());
        call.stdinTarget = record.value(QStringLiteral("stdin")).toString();
        call.stdinAtEOF = record.value(QStringLiteral("stdin_eof")).toBool();
        call.pid = record.value(QStringLiteral("pid")).toInteger();
        call.processGroup = record.value(QStringLiteral("pgid")).toInteger();
        call.session = record.value(QStringLiteral("sid")).toInteger();
        if (record.value(QStringLiteral("grandchild")).isDouble())
            call.grandchild = record.value(QStringLiteral("grandchild")).toInteger();
        for (const QJsonValue& fd : record.value(QStringLiteral("fds")).toArray())
            call.descriptors << fd.toInt();
        result.push_back(std::move(call));
    }
    return result;
}

// exists follows whether the "bytes" key is present, not what it holds, so an existing empty file
// gives exists true with empty bytes.
std::vector<FakeCredentialFile> FakeHelper::credentialFiles() const {
    std::vector<FakeCredentialFile> result;
    for (const QJsonObject& record : loggedRecords(m_path + QStringLiteral(".files.log"))) {
        FakeCredentialFile file;
        file.option = record.value(QStringLiteral("option")).toString();
        file.path = record.value(QStringLiteral("path")).toString();
        file.isLink = record.value(QStringLiteral("link")).toBool();
        file.exists = record.contains(QStringLiteral("bytes"));
        file.bytes =
            QByteArray::fromBase64(record.value(QStringLiteral("bytes")).toString().toLatin1());
        file.mode = record.value(QStringLiteral("mode")).toInt();
        file.folderMode = record.value(QStringLiteral("folder_mode")).toInt();
        result.push_back(std::move(file));
    }
    return result;
}

// These lines are bare pids rather than JSON, so loggedRecords is not used. Empty lines are
// skipped.
QList<qint64> FakeHelper::ignoredTerms() const {
    QList<qint64> pids;
    QFile log(m_path + QStringLiteral(".terms.log"));
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.isEmpty())
                pids << line.toLongLong();
    return pids;
}

// Reads the Linux /proc stat file. When that file can't be opened, the process counts as gone.
bool processEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // The state follows the parenthesised command name: "pid (comm) S ...".
    const QByteArray text = stat.readAll();
    // The last ')' is used because the command name may itself contain ')'. For "42 (a) b) Z 1",
    // close points just before " Z", so mid(close + 2, 1) is "Z". Any state other than Z counts as
    // still running.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

} // namespace penlow::test
