#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace penlow {

/// The hand-minted credentials of a conductor setup. The raw value is the
/// stem of the helper's option and the name of the credential file.
enum class ConductorSecret {
    serviceToken,
    v2Key,
    tunnelToken,
    tunnelIngressKey,
    tunnelID,
    agentID
};

/// Every kind, in the order the helper is given them.
const QList<ConductorSecret>& allConductorSecrets();
QString rawValue(ConductorSecret secret);
std::optional<ConductorSecret> conductorSecretFromRawValue(const QString& text);
/// The field title the setup window shows.
QString label(ConductorSecret secret);
/// The two identifiers travel as plain arguments; the rest in files.
bool isPassedInline(ConductorSecret secret);

} // namespace penlow
