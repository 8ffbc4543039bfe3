#pragma once

#include "helpers/helper_runner.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace penlow {

class Clock;

/// Receives each line of the onboarding helper's standard output while it
/// runs; the next line waits for it. A sink that throws stops the helper.
using InfraLineSink = HelperLineSink;

/// Runs the onboarding helper with an argument list (passed unchanged) and a
/// line sink, and hands back its whole output. A non-zero exit is a result;
/// a helper that cannot start, outlasts its time-out or whose sink throws
/// makes the run throw. A `group`, when given, holds the helper while it
/// runs, for a caller that may have to end it from outside.
using InfraRunner = std::function<QCoro::Task<HelperOutput>(
    QStringList arguments, InfraLineSink lineSink, std::shared_ptr<HelperRunGroup> group)>;

/// Looks for the onboarding helper as it is now: its runner, or none when it
/// is not there.
using InfraLocator = std::function<std::optional<InfraRunner>()>;

/// What the program knows of the conductor onboarding helper.
class InfraCLI {
public:
    InfraCLI() = delete;

    /// The helper's file name.
    static QString toolName();
    /// The helper, by `HelperInstaller::resolve` with the override CCO_BIN.
    static std::optional<QString> resolveBinary(const QProcessEnvironment& environment,
                                                const QString& home);
    /// The runner of the helper at `binary`, in the helper environment of the
    /// application's environment as it is now. A `setup` run may take 600 s,
    /// anything else 120 s, on `clock`, which must outlive the runner.
    static InfraRunner runner(const QString& binary, Clock& clock);
    /// The runner of the helper found now for this user, or none.
    static std::optional<InfraRunner> locate(Clock& clock);
    /// "Helpers could not be installed to <install folder>: Could not resolve
    /// corvane-conductor-onboard."
    static QString notInstalled();
    /// The address of a conductor's web page, when `text` is an absolute
    /// "http:" or "https:" address (scheme as written) with a host and
    /// nothing before an "@" in its authority; otherwise none.
    static std::optional<QUrl> webURL(const QString& text);
    /// The agent supervisor's service as the member loads it: its systemd
    /// user unit.
    static QString supervisorLabel();
    /// A conductor slug: not empty, not starting with "-", and only a-z, 0-9
    /// and "-".
    static bool isValidSlug(const QString& slug);
    /// "corvane-conductor-onboard exited with status N.", for a failed run
    /// that said nothing.
    static QString exitedSilently(int exitCode);
};

} // namespace penlow
