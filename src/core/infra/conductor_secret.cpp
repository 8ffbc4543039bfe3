/*
 * Maps each ConductorSecret to its option stem and its display label and back, and tells which
 * kinds travel on the command line rather than in files.
 */
#include "infra/conductor_secret.h"

namespace penlow {

const QList<ConductorSecret>& allConductorSecrets() {
    // A function-local static, built once on first use; its order is the order
    // ConductorSecretFiles emits arguments in and the order the reverse lookup tries.
    static const QList<ConductorSecret> all{
        ConductorSecret::serviceToken,     ConductorSecret::v2Key,    ConductorSecret::tunnelToken,
        ConductorSecret::tunnelIngressKey, ConductorSecret::tunnelID, ConductorSecret::agentID};
    return all;
}

QString rawValue(ConductorSecret secret) {
    switch (secret) {
    case ConductorSecret::serviceToken:
        return QStringLiteral("service-token");
    case ConductorSecret::v2Key:
        return QStringLiteral("v2-key");
    case ConductorSecret::tunnelToken:
        return QStringLiteral("tunnel-token");
    case ConductorSecret::tunnelIngressKey:
        return QStringLiteral("tunnel-ingress-key");
    case ConductorSecret::tunnelID:
        return QStringLiteral("tunnel-id");
    case ConductorSecret::agentID:
        return QStringLiteral("agent-id");
    }
    // Reached only when secret holds none of the six listed enumerators, such as a value cast from
    // an integer.
    return {};
}

std::optional<ConductorSecret> conductorSecretFromRawValue(const QString& text) {
    // A linear search over the six kinds; the comparison is exact, so an unknown or differently
    // cased stem gives nullopt.
    for (const auto secret : allConductorSecrets()) {
        if (rawValue(secret) == text)
            return secret;
    }
    return std::nullopt;
}

QString label(ConductorSecret secret) {
    switch (secret) {
    case ConductorSecret::serviceToken:
        return QStringLiteral("Service token");
    case ConductorSecret::v2Key:
        return QStringLiteral("V2 key");
    case ConductorSecret::tunnelToken:
        return QStringLiteral("Tunnel token");
    case ConductorSecret::tunnelIngressKey:
        return QStringLiteral("Tunnel ingress key");
    case ConductorSecret::tunnelID:
        return QStringLiteral("Tunnel ID");
    case ConductorSecret::agentID:
        return QStringLiteral("Agent ID");
    }
    return {};
}

bool isPassedInline(ConductorSecret secret) {
    return secret == ConductorSecret::tunnelID || secret == ConductorSecret::agentID;
}

} // namespace penlow
