/*
 * Maps a press seen by the controller's filter to an action, and decides which actions close the
 * popover. The controller calls classifyLocalMouseDown, then shouldDismiss.
 */
#include "app/shell/popover_policy.h"

namespace penlow {

std::optional<PopoverAction>
PopoverPolicy::classifyLocalMouseDown(bool inPanel,
                                      std::optional<bool> targetWindowLevelIsNormal) const {
    if (inPanel)
        return PopoverAction::interactsInside;
    // An unknown level counts as not normal, so such a press is ignored.
    if (targetWindowLevelIsNormal.value_or(false))
        return PopoverAction::outsideClick;
    return std::nullopt;
}

bool PopoverPolicy::shouldDismiss(PopoverAction after) const {
    switch (after) {
    case PopoverAction::opensWindow:
    case PopoverAction::quits:
    case PopoverAction::outsideClick:
    case PopoverAction::escape:
        return true;
    case PopoverAction::togglesDetails:
    case PopoverAction::stopAndWrite:
    case PopoverAction::interactsInside:
        return false;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

} // namespace penlow
