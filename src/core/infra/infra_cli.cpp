/*
 * Resolves and runs the onboarding helper binary and checks its inputs and outputs. locate
 * resolves the binary through HelperInstaller and wraps it in runner, a closure that captures the
 * environment once and picks a timeout for each call. webURL, isValidSlug and exitedSilently
 * validate or phrase what the setup model shows.
 */
#include "infra/infra_cli.h"

#include "helpers/helper_installer.h"

namespace penlow {

namespace {

constexpr auto setupTimeout = std::chrono::seconds(600);

} // namespace

QString InfraCLI::toolName() {
    return QStringLiteral("corvane-conductor-onboard");
}

std::optional<QString> InfraCLI::resolveBinary(const QProcessEnvironment& environment,
                                               const QString& home) {
    return HelperInstaller::resolve(toolName(), QStringLiteral("CCO_BIN"), environment, home);
}

InfraRunner InfraCLI::runner(const QString& binary, Clock& clock) {
    // Only a pointer to the clock is kept, so the clock must outlive every runner made here.
    Clock* clockPointer = &clock;
    return [binary,
            environment = HelperInstaller::environment(QProcessEnvironment::systemEnvironment()),
            clockPointer](QStringList arguments, InfraLineSink lineSink,
                          std::shared_ptr<HelperRunGroup> group) {
        // Setting a conductor up starts and verifies it; the rest only reads.
        const Duration timeout = !arguments.isEmpty() && arguments.first() == u"setup"
                                     ? Duration(setupTimeout)
                                     : helperTimeout;
        // Only a first argument of "setup" gets the 600-second limit. For example, "status --json"
        // gets helperTimeout.
        return runHelperProcess(binary, std::move(arguments), environment, *clockPointer, timeout,
                                std::move(lineSink), std::move(group));
    };
}

std::optional<InfraRunner> InfraCLI::locate(Clock& clock) {
    const auto binary =
        resolveBinary(QProcessEnvironment::systemEnvironment(), HelperInstaller::homeDirectory());
    // An unresolved binary yields no runner, which the caller reports through notInstalled.
    if (!binary)
        return std::nullopt;
    return runner(*binary, clock);
}

QString InfraCLI::notInstalled() {
    return HelperInstaller::failure(QStringLiteral("Could not resolve ") + toolName() + u'.',
                                    HelperInstaller::directory(HelperInstaller::homeDirectory()));
}

std::optional<QUrl> InfraCLI::webURL(const QString& text) {
    // QUrl lower-cases the scheme, so "HTTP:" is refused on the text itself.
    qsizetype rest;
    if (text.startsWith(QLatin1String("https://")))
        rest = 8;
    else if (text.startsWith(QLatin1String("http://")))
        rest = 7;
    else
        return std::nullopt;
    // Anything before an "@" would be taken for a user by some and for part
    // of the host by others: no such address is opened.
    qsizetype authorityEnd = text.size();
    for (const QChar end : {u'/', u'?', u'#'}) {
        const qsizetype at = text.indexOf(end, rest);
        if (at >= 0)
            authorityEnd = std::min(authorityEnd, at);
    }
    if (text.mid(rest, authorityEnd - rest).contains(u'@'))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    // Strict parsing must succeed with a non-empty host and no user info.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

QString InfraCLI::supervisorLabel() {
    return QStringLiteral("corvane-agent-supervisor.service");
}

bool InfraCLI::isValidSlug(const QString& slug) {
    // Only lowercase ASCII letters, digits and hyphens are allowed, and not as a leading hyphen.
    // "my-org1" and "org-" pass, while "-org", "My" and "" fail.
    if (slug.isEmpty() || slug.front() == u'-')
        return false;
    for (const QChar c : slug) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

QString InfraCLI::exitedSilently(int exitCode) {
    return toolName() + QStringLiteral(" exited with status ") + QString::number(exitCode) + u'.';
}

} // namespace penlow
