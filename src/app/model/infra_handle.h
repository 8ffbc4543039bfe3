#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace penlow {

/// The local-infrastructure model as the application model holds it: the
/// object the views read, and its refresh.
struct InfraHandle {
    /// The model, a child of the parent it was made with.
    QObject* model = nullptr;
    /// Refreshes the reading; an unforced refresh may be skipped. Never throws.
    std::function<QCoro::Task<void>(bool force)> refresh;
};

/// Makes the infrastructure model on the onboarding helper at the given path
/// (none when the helper is not found), as a child of `parent`.
using MakeInfra = std::function<InfraHandle(std::optional<QString> helperPath, QObject* parent)>;

} // namespace penlow
