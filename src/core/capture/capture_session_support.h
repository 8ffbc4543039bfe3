#pragma once

#include "server/http_failure.h"

#include <QString>

#include <exception>
#include <optional>

namespace penlow::session_support {

/// The failure when it is the meet server's 401 or 403: the member must sign
/// in again.
std::optional<HTTPFailure> signInFailure(const std::exception_ptr& error);
/// The localized description of whatever was thrown.
QString descriptionOf(const std::exception_ptr& error);

} // namespace penlow::session_support
