#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace penlow {

/// One line of the onboarding helper's `setup --json` output: where one setup
/// step stands.
struct ConductorStep {
    /// The steps, in display and sorting order.
    enum class Name { preflight, writeConfig, startConductor, writeTunnel, verify };
    enum class State { running, done, failed, skipped };

    Name step = Name::preflight;
    State state = State::running;
    QString detail;

    /// Every name, in order.
    static const QList<Name>& allNames();

    /// Decodes one output line: a JSON object with the string members "step",
    /// "state" and "detail" (other members ignored). Throws DecodingError for
    /// anything else, without quoting the line.
    static ConductorStep decode(const QString& line);

    bool operator==(const ConductorStep&) const = default;
};

QString rawValue(ConductorStep::Name name);
std::optional<ConductorStep::Name> conductorStepNameFromRawValue(const QString& text);
QString rawValue(ConductorStep::State state);
std::optional<ConductorStep::State> conductorStepStateFromRawValue(const QString& text);

} // namespace penlow
