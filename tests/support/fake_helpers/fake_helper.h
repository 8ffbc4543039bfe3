#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace penlow::test {

/// A chunk of output written after the main streams, in order.
struct FakeHelperChunk {
    QByteArray data{};
    /// Standard error instead of standard output.
    bool toStderr = false;
    /// Wait until this file exists before writing the chunk.
    QString waitFor{};
};

/// What the fake tool does when it runs. Standard error is written in full
/// before standard output; `chunks` follow both.
struct FakeHelperBehaviour {
    QByteArray stdout{};
    QByteArray stderr{};
    int exitCode = 0;
    /// Kill itself with this signal after writing (0: exit normally).
    int signal = 0;
    /// Wait until this file exists before writing anything.
    QString waitFor{};
    /// Sleep this long (real time) before writing anything. Prefer `waitFor`.
    int delayMs = 0;
    /// Start a sleeping grandchild, then never end.
    bool hang = false;
    /// Ignore SIGTERM, noting each one (see FakeHelper::ignoredTerms).
    bool ignoreTerm = false;
    std::vector<FakeHelperChunk> chunks{};
    /// After a run of this command without "--dry-run", later "status --json"
    /// runs print these bytes on standard output instead of their own.
    std::optional<QByteArray> nextStatus{};
};

/// A credential file named on a "setup" run's command line, as the run found
/// it when it started.
struct FakeCredentialFile {
    QString option;
    QString path;
    bool exists = false;
    bool isLink = false;
    QByteArray bytes;
    int mode = 0;
    int folderMode = 0;
};

/// One run of the fake tool, as it logged itself on start.
struct FakeHelperCall {
    QStringList arguments;
    QMap<QString, QString> environment;
    /// What standard input was opened on ("/dev/null" for the null device).
    QString stdinTarget;
    /// Whether a read of standard input met its end at once.
    bool stdinAtEOF = false;
    qint64 pid = 0;
    qint64 processGroup = 0;
    qint64 session = 0;
    /// The hanging grandchild's pid.
    std::optional<qint64> grandchild;
    /// The descriptors it had open when it started.
    QList<int> descriptors;
};

/// A copy of the fake helper tool at a path of the test's choosing, with the
/// behaviour the test sets and the log of its runs.
class FakeHelper {
public:
    /// Puts the tool at `<directory>/<name>` (mode 0755).
    FakeHelper(const QString& directory, const QString& name);
    /// Puts the tool in a temporary folder of its own.
    explicit FakeHelper(const QString& name = QStringLiteral("fake-tool"));
    ~FakeHelper();

    /// The tool's absolute path.
    QString path() const { return m_path; }
    /// What every run does unless its command has a behaviour of its own.
    void setBehaviour(const FakeHelperBehaviour& behaviour);
    /// What runs whose first non-option argument is `command` do; a
    /// `command` with blanks is a whole argument list ("status --json") and
    /// wins over its first word.
    void setBehaviour(const QString& command, const FakeHelperBehaviour& behaviour);
    /// The runs so far, in the order they started.
    std::vector<FakeHelperCall> calls() const;
    /// The credential files of every "setup" run so far.
    std::vector<FakeCredentialFile> credentialFiles() const;
    /// The pid of a run with `ignoreTerm` once for each SIGTERM it has
    /// ignored since it logged its start.
    QList<qint64> ignoredTerms() const;

    /// The fake tool's bytes, for tests that bundle it under other names.
    static QByteArray script();

private:
    void place(const QString& directory, const QString& name);
    void writeControl() const;

    std::unique_ptr<QTemporaryDir> m_ownDirectory;
    QString m_path;
    std::optional<FakeHelperBehaviour> m_default;
    QMap<QString, FakeHelperBehaviour> m_commands;
};

/// Whether `pid` is gone or only a zombie waiting to be reaped.
bool processEnded(qint64 pid);

} // namespace penlow::test
