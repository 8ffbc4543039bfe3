/*
 * Drives one conductor setup run for the window model. run() checks the input, sweeps stale
 * credential folders, writes this run's credential files and starts the helper with a line sink
 * that feeds acceptLine and receive. It then judges the result with checkOutcome and, after a real
 * run, awaits refresh and readAddress. The run's resources sit in m_runFiles and m_runGroup, which
 * endRun and the destructor tear down. Each published property changes only through its setter,
 * which signals only on a real change, and each co_await in run and readAddress is followed by a
 * QPointer check, since the model may be destroyed while suspended.
 */
#include "infra/conductor_setup_model.h"

#include "base/error.h"
#include "helpers/helper_installer.h"
#include "helpers/helper_run_group.h"
#include "infra/conductor_redaction.h"
#include "infra/conductor_secret_files.h"
#include "infra/infra_status.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace penlow {

namespace {

// Whitespace-only text counts as nothing, so a helper that prints only blanks or newlines falls
// through to the next source of a message.
bool visible(const QString& text) {
    return !text.trimmed().isEmpty();
}

QStringList setupArguments(const Org& org, const QString& slug, qint64 port,
                           const QStringList& credentials, bool dryRun) {
    // The credential arguments from ConductorSecretFiles come after the port. "--dry-run" is added
    // only when asked, and "--json" always comes last so the helper emits one step record per
    // line.
    QStringList arguments{QStringLiteral("setup"),     slug,
                          QStringLiteral("--org-url"), org.url().toString(QUrl::FullyEncoded),
                          QStringLiteral("--port"),    QString::number(port)};
    arguments << credentials;
    if (dryRun)
        arguments << QStringLiteral("--dry-run");
    arguments << QStringLiteral("--json");
    return arguments;
}

QStringList readingArguments() {
    return {QStringLiteral("status"), QStringLiteral("--json")};
}

// The line sink: a plain function, so nothing it uses lives in a closure
// that could go before the coroutine ends.
QCoro::Task<void> deliver(QPointer<ConductorSetupModel> model,
                          std::function<void(ConductorSetupModel*)> accept) {
    // If the model has gone while the helper was still writing, the line is dropped instead of
    // touching a dead object.
    if (model)
        accept(model.data());
    co_return;
}

} // namespace

ConductorSetupModel::ConductorSetupModel(InfraLocator locate, QString tempRoot, QObject* parent)
    : QObject(parent)
    , m_locate(std::move(locate))
    , m_tempRoot(std::move(tempRoot)) {
}

ConductorSetupModel::~ConductorSetupModel() {
    // Nobody is left to see the run: it ends with its model.
    endRun();
}

QString ConductorSetupModel::defaultTempRoot(const QProcessEnvironment& environment) {
    // tempRoots never returns an empty list (both of its branches return at least the disk root),
    // so constFirst is always valid.
    return tempRoots(environment).constFirst();
}

QStringList ConductorSetupModel::tempRoots(const QProcessEnvironment& environment) {
    const QString disk = HelperInstaller::applicationSupportDirectory(
                             HelperInstaller::homeDirectory(), environment) +
                         QStringLiteral("/Corvane/tmp");
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    // The runtime folder is used only when it is an absolute path, a real directory (lstat does
    // not follow a link), owned by the effective user, and with no group or other bits. For
    // example, mode 0700 gives 0700 & 077 = 0 and passes, while 0755 leaves 055 and falls back to
    // the disk root alone.
    if (runtime.startsWith(u'/')) {
        struct stat info {};
        if (::lstat(QFile::encodeName(runtime).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
            return {runtime + QStringLiteral("/corvane-penlow/conductor"), disk};
    }
    return {disk};
}

void ConductorSetupModel::reset() {
    // Clearing the state under a running run would erase the steps the helper is still streaming.
    if (m_isRunning)
        return;
    setSteps({});
    setFailure(QString());
    setOpenURL(std::nullopt);
    setSucceeded(false);
    setWasDryRun(false);
}

QCoro::Task<void> ConductorSetupModel::run(Org org, QString slug, qint64 port,
                                           QMap<ConductorSecret, QString> secrets, bool dryRun,
                                           std::function<QCoro::Task<void>()> refresh) {
    if (m_isRunning)
        co_return;
    reset();
    // An empty locator counts as not installed. Locating at each run picks up a helper installed
    // after construction.
    const std::optional<InfraRunner> located = m_locate ? m_locate() : std::nullopt;
    if (!located) {
        setFailure(InfraCLI::notInstalled());
        co_return;
    }
    // The slug and port are checked before anything is written, so bad input leaves no credential
    // folder. Port 0 or 65536 is refused.
    if (!InfraCLI::isValidSlug(slug) || port < 1 || port > 65535) {
        setFailure(QStringLiteral("Enter a lowercase slug and a port between 1 and 65535."));
        co_return;
    }
    setRunning(true);
    setWasDryRun(dryRun);

    QPointer<ConductorSetupModel> self(this);
    const InfraRunner runner = *located;
    // The redaction is shared, so each copy of the line sink keeps it alive for as long as the
    // runner holds the sink.
    const auto redaction = std::make_shared<const ConductorRedaction>(secrets);
    // What an earlier run left behind when the program ended under it.
    ConductorSecretFiles::sweep(m_tempRoot);
    try {
        m_runFiles = std::make_unique<ConductorSecretFiles>(secrets, m_tempRoot);
    } catch (const std::exception& error) {
        // The constructor's message may carry a credential value, so it is redacted before it is
        // shown.
        setFailure(redaction->apply(describe(error)));
        setRunning(false);
        co_return;
    }

    const InfraLineSink sink = [self, redaction](QString line) {
        return deliver(self, [line = std::move(line), redaction](ConductorSetupModel* model) {
            model->acceptLine(line, *redaction);
        });
    };
    m_runGroup = std::make_shared<HelperRunGroup>();
    const QStringList arguments = setupArguments(org, slug, port, m_runFiles->arguments(), dryRun);
    // A local copy keeps the group alive through the await even if endRun resets m_runGroup
    // meanwhile.
    const std::shared_ptr<HelperRunGroup> group = m_runGroup;
    std::optional<HelperOutput> output;
    QString failure;
    try {
        output = co_await runner(arguments, sink, group);
    } catch (const std::exception& error) {
        failure = describe(error);
        // describe may give a null string, and a null failure would read as success below, so an
        // empty but non-null string marks the failure.
        if (failure.isNull())
            failure = QStringLiteral("");
    }
    // If the model is gone, its destructor already ran endRun, which stopped the helper and
    // dropped the files.
    if (!self)
        co_return; // the folder went with the model
    m_runGroup.reset();
    // The output is only present when the runner returned normally. The files are removed as soon
    // as the helper has exited, not at the end of run.
    if (output) {
        // Straight after the helper has exited: the credentials live no
        // longer. Gone already when the run was ended from outside.
        try {
            if (m_runFiles)
                m_runFiles->remove();
        } catch (const std::exception& error) {
            failure = describe(error);
        }
        // A removal error takes precedence. Only when removal went fine is the helper's own result
        // judged.
        if (failure.isNull())
            failure = checkOutcome(*output);
    }
    if (!failure.isNull()) {
        // Dropping the object removes any folder still left, for example when the runner threw and
        // remove() was never reached.
        m_runFiles.reset();
        setFailure(redaction->apply(failure));
        setRunning(false);
        co_return;
    }

    // Success is set before the address is read, so a later reading failure leaves succeeded true
    // while failure is set as well.
    setSucceeded(true);
    // A dry run changes nothing, so there is no refresh and no address to read.
    if (!dryRun) {
        if (refresh)
            co_await refresh();
        if (!self)
            co_return;
        failure = co_await readAddress(runner, org, *redaction);
        if (!self)
            co_return;
    }
    m_runFiles.reset();
    if (!failure.isNull())
        setFailure(redaction->apply(failure));
    setRunning(false);
}

void ConductorSetupModel::endRun() {
    // helperStopGrace is converted to milliseconds for HelperRunGroup::end. Nothing is published
    // from here.
    if (m_runGroup)
        m_runGroup->end(std::chrono::duration_cast<std::chrono::milliseconds>(helperStopGrace));
    m_runGroup.reset();
    m_runFiles.reset();
}

void ConductorSetupModel::acceptLine(const QString& line, const ConductorRedaction& redaction) {
    // Blank lines are skipped. After the first failure every further line is ignored, so the first
    // reason stays shown.
    if (line.trimmed().isEmpty() || !m_failure.isNull())
        return;
    ConductorStep step;
    try {
        step = ConductorStep::decode(line);
    } catch (const DecodingError&) {
        // A line that is not a step record becomes the failure itself, redacted as a whole.
        setFailure(redaction.apply(line));
        return;
    }
    step.detail = redaction.apply(step.detail);
    receive(step);
}

void ConductorSetupModel::receive(const ConductorStep& step) {
    if (!m_failure.isNull())
        return;
    QList<ConductorStep> steps = m_steps;
    // Only the latest record per step is kept. For example, a "running" verify followed by a
    // "done" verify leaves one verify record.
    steps.removeIf([&](const ConductorStep& known) { return known.step == step.step; });
    steps.append(step);
    const auto& order = ConductorStep::allNames();
    // Records are sorted by their position in allNames. If preflight arrives after verify, it
    // still ends up first.
    std::stable_sort(steps.begin(), steps.end(), [&](const auto& a, const auto& b) {
        return order.indexOf(a.step) < order.indexOf(b.step);
    });
    setSteps(std::move(steps));
    if (step.state == ConductorStep::State::failed)
        setFailure(step.detail);
}

// Null when the run passed; else why it did not.
QString ConductorSetupModel::checkOutcome(const HelperOutput& output) const {
    // A failure already reported by a step or a bad line wins over anything the exit status says.
    if (!m_failure.isNull())
        return m_failure;
    if (output.exitCode != 0) {
        // The helper reports why it stopped in the step it was at.
        if (!m_steps.isEmpty() && visible(m_steps.constLast().detail))
            return m_steps.constLast().detail;
        if (visible(output.stderr))
            return output.stderr;
        if (visible(output.stdout))
            return output.stdout;
        // A failure is never shown as an empty line.
        return InfraCLI::exitedSilently(output.exitCode);
    }
    // all_of is true on an empty list, so an empty step list is refused separately below.
    const bool allPassed = std::all_of(m_steps.begin(), m_steps.end(), [](const auto& step) {
        return step.state == ConductorStep::State::done ||
               step.state == ConductorStep::State::skipped;
    });
    const bool verified = std::any_of(m_steps.begin(), m_steps.end(), [](const auto& step) {
        return step.step == ConductorStep::Name::verify;
    });
    // Success needs a verify record, every record done or skipped, and a zero exit.
    if (m_steps.isEmpty() || !allPassed || !verified)
        return QStringLiteral("Setup ended without a completed verification step.");
    return QString();
}

// Publishes the conductor's address; returns why the reading failed, or null.
QCoro::Task<QString> ConductorSetupModel::readAddress(InfraRunner runner, Org org,
                                                      const ConductorRedaction& redaction) {
    QPointer<ConductorSetupModel> self(this);
    HelperOutput output;
    try {
        // The status read gets no line sink and no run group, so endRun cannot stop it.
        output = co_await runner(readingArguments(), {}, {});
    } catch (const std::exception& error) {
        co_return describe(error);
    }
    if (!self)
        co_return QString();
    if (output.exitCode != 0) {
        if (visible(output.stderr))
            co_return output.stderr;
        if (visible(output.stdout))
            co_return output.stdout;
        co_return InfraCLI::exitedSilently(output.exitCode);
    }
    std::optional<InfraStatus> status;
    try {
        status = InfraStatus::decode(output.stdout.toUtf8());
    } catch (const DecodingError& error) {
        co_return error.localizedDescription();
    }
    const InfraStatus::Organisation* entry = status->organisation(org);
    // A missing organisation or address is not an error: nothing is published and the run still
    // counts as passed.
    if (!entry || !entry->conductor.openURL)
        co_return QString();
    const std::optional<QUrl> url = entry->openURL();
    // An address that carries a credential is never offered, in any spelling:
    // as the helper wrote it, percent-encoded, or with its escapes undone.
    if (url && !redaction.reveals(*entry->conductor.openURL) &&
        !redaction.reveals(url->toString(QUrl::FullyEncoded)) &&
        !redaction.reveals(QUrl::fromPercentEncoding(url->toEncoded())))
        setOpenURL(url);
    co_return QString();
}

void ConductorSetupModel::setSteps(QList<ConductorStep> steps) {
    if (m_steps == steps)
        return;
    m_steps = std::move(steps);
    Q_EMIT stepsChanged();
}

void ConductorSetupModel::setRunning(bool running) {
    if (m_isRunning == running)
        return;
    // keepsWindowOpen depends on both running and failure, so its value is captured before the
    // change and compared afterwards.
    const bool kept = keepsWindowOpen();
    m_isRunning = running;
    Q_EMIT isRunningChanged();
    if (kept != keepsWindowOpen())
        Q_EMIT keepsWindowOpenChanged();
}

void ConductorSetupModel::setFailure(const QString& failure) {
    // QString == treats null and empty as equal, so nullness is compared too. Without it, setting
    // "" over null would be skipped and no failure would show.
    if (m_failure == failure && m_failure.isNull() == failure.isNull())
        return;
    const bool kept = keepsWindowOpen();
    m_failure = failure;
    Q_EMIT failureChanged();
    if (kept != keepsWindowOpen())
        Q_EMIT keepsWindowOpenChanged();
}

void ConductorSetupModel::setOpenURL(std::optional<QUrl> url) {
    if (m_openURL == url)
        return;
    m_openURL = std::move(url);
    Q_EMIT openURLChanged();
}

void ConductorSetupModel::setSucceeded(bool succeeded) {
    if (m_succeeded == succeeded)
        return;
    m_succeeded = succeeded;
    Q_EMIT succeededChanged();
}

void ConductorSetupModel::setWasDryRun(bool dryRun) {
    if (m_wasDryRun == dryRun)
        return;
    m_wasDryRun = dryRun;
    Q_EMIT wasDryRunChanged();
}

} // namespace penlow
