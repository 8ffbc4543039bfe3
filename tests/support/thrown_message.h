#pragma once

#include "base/error.h"

#include <QString>

namespace penlow::test {

/// The localized description of what `body` throws, or "(nothing thrown)".
template <typename Body> QString messageOf(Body body) {
    try {
        body();
    } catch (const Error& error) {
        return error.localizedDescription();
    }
    return QStringLiteral("(nothing thrown)");
}

} // namespace penlow::test
