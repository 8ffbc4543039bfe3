#pragma once

#include "server/org.h"

#include <QString>

#include <vector>

namespace penlow {

/// One entry of the toolbar's organisation menu, as a plain value.
struct OrgMenuItem {
    struct Action {
        enum class Kind { select, add, signOut };
        Kind kind;
        /// The organisation's host, for `select`.
        QString host;

        static Action select(QString host) { return {Kind::select, std::move(host)}; }
        static Action add() { return {Kind::add, {}}; }
        static Action signOut() { return {Kind::signOut, {}}; }
        friend bool operator==(const Action&, const Action&) = default;
    };

    QString id;
    QString title;
    bool checked = false;
    Action action;

    friend bool operator==(const OrgMenuItem&, const OrgMenuItem&) = default;

    /// One entry per known organisation (checked when it equals `current` in
    /// host, address and name), then "Add organisation…", then "Sign out of
    /// <current name>".
    static std::vector<OrgMenuItem> items(const std::vector<Org>& known, const Org& current);
};

} // namespace penlow
