#pragma once

#include "infra/conductor_setup_model.h"

#include <QString>

#include <optional>

class QObject;

namespace penlow {

class Clock;
class HelpersModel;
class InfraModel;

/// The application's one infrastructure model: each time `helpers` has
/// installed the tools the model looks for the onboarding helper again and
/// reads the status (unforced). `helperPath` is the helper found by the
/// caller, or none. The model is a child of `parent`; `clock` and `helpers`
/// must outlive it. It touches no file: the credential folders a crashed run
/// left are swept by the application once it owns its name, since a second
/// start would otherwise take a running instance's.
InfraModel* makeInfra(const std::optional<QString>& helperPath, Clock& clock, HelpersModel& helpers,
                      QObject* parent);

} // namespace penlow
