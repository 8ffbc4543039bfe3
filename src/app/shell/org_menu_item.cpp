#include "app/shell/org_menu_item.h"

namespace penlow {

// Known organisations come first, each selecting its host and checked when equal to `current`; the
// add and sign-out entries always follow, with sign-out naming the current organisation.
std::vector<OrgMenuItem> OrgMenuItem::items(const std::vector<Org>& known, const Org& current) {
    std::vector<OrgMenuItem> items;
    items.reserve(known.size() + 2);
    for (const Org& org : known)
        items.push_back({org.host(), org.name(), org == current, Action::select(org.host())});
    items.push_back(
        {QStringLiteral("add"), QStringLiteral("Add organisation…"), false, Action::add()});
    items.push_back({QStringLiteral("sign-out"), QStringLiteral("Sign out of ") + current.name(),
                     false, Action::signOut()});
    return items;
}

} // namespace penlow
