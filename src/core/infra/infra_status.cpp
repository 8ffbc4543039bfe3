/*
 * Implements the rules on a decoded reading. These cover which actions an organisation allows, its
 * checked web address and its help text. They also include finding the entry for a server and the
 * text forms of states and modes that decoding matches against.
 */
#include "infra/infra_status.h"

#include "infra/infra_cli.h"
#include "server/org.h"

namespace penlow {

QString InfraStatus::Supervisor::humanLine() const {
    // For example, with no detail and label "X", the result is "X is not loaded".
    return detail ? *detail : label + QStringLiteral(" is not loaded");
}

bool InfraStatus::Organisation::canRestart() const {
    // Restart and setup split supervised conductors on whether the state is missing, and an
    // isolated conductor allows neither.
    return mode == Mode::supervisor && conductor.state != State::missing;
}

bool InfraStatus::Organisation::canSetup() const {
    return mode == Mode::supervisor && conductor.state == State::missing;
}

std::optional<QUrl> InfraStatus::Organisation::openURL() const {
    // The raw address is checked on every call and is never handed out unchecked.
    if (!conductor.openURL)
        return std::nullopt;
    return InfraCLI::webURL(*conductor.openURL);
}

QString InfraStatus::Organisation::managementHelp() const {
    return mode == Mode::isolated
               ? QStringLiteral("managed by a system service; use the isolated-conductor runbook")
               : QStringLiteral("Managed by the agent supervisor");
}

// Entries whose org_url does not parse or has no host are skipped. The lower-cased host is
// compared with org.host() unchanged, and the first match wins among duplicates.
const InfraStatus::Organisation* InfraStatus::organisation(const Org& org) const {
    for (const Organisation& entry : orgs) {
        const QUrl url(entry.orgURL);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        if (url.host().toLower() == org.host())
            return &entry;
    }
    return nullptr;
}

QString rawValue(InfraStatus::State state) {
    switch (state) {
    case InfraStatus::State::running:
        return QStringLiteral("running");
    case InfraStatus::State::unhealthy:
        return QStringLiteral("unhealthy");
    case InfraStatus::State::stopped:
        return QStringLiteral("stopped");
    case InfraStatus::State::missing:
        return QStringLiteral("missing");
    }
    // Each enumerator has a case, so this is reached only for a value outside them.
    return {};
}

// Inverts rawValue by trying each state in turn. Matching is exact and case-sensitive, so
// "Running" gives none.
std::optional<InfraStatus::State> infraStateFromRawValue(const QString& text) {
    for (auto state : {InfraStatus::State::running, InfraStatus::State::unhealthy,
                       InfraStatus::State::stopped, InfraStatus::State::missing}) {
        if (rawValue(state) == text)
            return state;
    }
    return std::nullopt;
}

QString rawValue(InfraStatus::Organisation::Mode mode) {
    return mode == InfraStatus::Organisation::Mode::isolated ? QStringLiteral("isolated")
                                                             : QStringLiteral("supervisor");
}

// Inverts the mode's rawValue in the same exact, case-sensitive way.
std::optional<InfraStatus::Organisation::Mode> infraModeFromRawValue(const QString& text) {
    for (auto mode :
         {InfraStatus::Organisation::Mode::supervisor, InfraStatus::Organisation::Mode::isolated}) {
        if (rawValue(mode) == text)
            return mode;
    }
    return std::nullopt;
}

} // namespace penlow
