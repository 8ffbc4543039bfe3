/*
 * Decodes one JSON line of the helper's setup output into a ConductorStep and maps step names and
 * states to and from their text forms. decode parses with a depth limit, requires an object, and
 * reads the "step", "state" and "detail" strings through member, checking step first, then state.
 * The name and state lookups compare the text against rawValue for each known value in turn,
 * returning nothing for unknown text.
 */
#include "infra/conductor_step.h"

#include "base/error.h"

#include <nlohmann/json.hpp>

namespace penlow {

namespace {

using Node = nlohmann::json;

// A step record is one flat object; anything nested deeper is refused while
// it is parsed.
constexpr int maxDepth = 64;

// The message names only the reason, never the line, since the line may hold a credential.
[[noreturn]] void notAStep(const QString& why) {
    throw DecodingError(QStringLiteral("The setup output line is not a step record: ") + why +
                        u'.');
}

QString member(const Node& object, const char* key) {
    const auto it = object.find(key);
    // An explicit JSON null is reported as missing, the same as an absent key.
    if (it == object.end() || it->is_null())
        notAStep(QString::fromLatin1(key) + QStringLiteral(" is missing"));
    if (!it->is_string())
        notAStep(QString::fromLatin1(key) + QStringLiteral(" should be a string"));
    return QString::fromStdString(it->get_ref<const std::string&>());
}

} // namespace

const QList<ConductorStep::Name>& ConductorStep::allNames() {
    static const QList<Name> names{Name::preflight, Name::writeConfig, Name::startConductor,
                                   Name::writeTunnel, Name::verify};
    return names;
}

ConductorStep ConductorStep::decode(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    Node document;
    try {
        // A throw from the depth callback is a DecodingError, not a JSON exception, so it passes
        // through the catch below unchanged. Returning true keeps every parsed value.
        document =
            Node::parse(bytes.begin(), bytes.end(), [](int depth, Node::parse_event_t, Node&) {
                if (depth > maxDepth)
                    notAStep(QStringLiteral("it is nested too deeply"));
                return true;
            });
    } catch (const nlohmann::json::exception&) {
        // This catches malformed JSON and trailing garbage. Both get one message.
        notAStep(QStringLiteral("it is not JSON"));
    }
    if (!document.is_object())
        notAStep(QStringLiteral("it is not an object"));
    ConductorStep step;
    // Step is checked before state, so a line with both wrong, such as
    // {"step":"cleanup","state":"x"}, reports the step.
    const auto name = conductorStepNameFromRawValue(member(document, "step"));
    if (!name)
        notAStep(QStringLiteral("step is not a known step"));
    const auto state = conductorStepStateFromRawValue(member(document, "state"));
    if (!state)
        notAStep(QStringLiteral("state is not a known state"));
    step.step = *name;
    step.state = *state;
    step.detail = member(document, "detail");
    return step;
}

QString rawValue(ConductorStep::Name name) {
    switch (name) {
    case ConductorStep::Name::preflight:
        return QStringLiteral("preflight");
    case ConductorStep::Name::writeConfig:
        return QStringLiteral("write-config");
    case ConductorStep::Name::startConductor:
        return QStringLiteral("start-conductor");
    case ConductorStep::Name::writeTunnel:
        return QStringLiteral("write-tunnel");
    case ConductorStep::Name::verify:
        return QStringLiteral("verify");
    }
    // This is only reached for a value outside the enumerators, and gives an empty string that
    // matches no known text.
    return {};
}

std::optional<ConductorStep::Name> conductorStepNameFromRawValue(const QString& text) {
    // Names are matched by comparing each name's rawValue with the text, in allNames order. For
    // example, "write-config" maps to writeConfig and "Verify" matches nothing.
    for (const auto name : ConductorStep::allNames()) {
        if (rawValue(name) == text)
            return name;
    }
    return std::nullopt;
}

QString rawValue(ConductorStep::State state) {
    switch (state) {
    case ConductorStep::State::running:
        return QStringLiteral("running");
    case ConductorStep::State::done:
        return QStringLiteral("done");
    case ConductorStep::State::failed:
        return QStringLiteral("failed");
    case ConductorStep::State::skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

std::optional<ConductorStep::State> conductorStepStateFromRawValue(const QString& text) {
    for (const auto state : {ConductorStep::State::running, ConductorStep::State::done,
                             ConductorStep::State::failed, ConductorStep::State::skipped}) {
        if (rawValue(state) == text)
            return state;
    }
    return std::nullopt;
}

} // namespace penlow
