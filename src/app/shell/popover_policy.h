#pragma once

#include <optional>

namespace penlow {

/// An interaction with the popover, as far as its dismissal cares.
enum class PopoverAction {
    opensWindow,
    togglesDetails,
    stopAndWrite,
    interactsInside,
    quits,
    outsideClick,
    escape,
};

/// When the popover closes: after opening a window, quitting, a press in
/// another normal window of the application and Escape; never while the
/// member works inside it.
class PopoverPolicy {
public:
    /// A press seen by the popover's application-wide event filter: inside
    /// the popover, in another normal window (`targetWindowLevelIsNormal`
    /// true), or elsewhere (a menu, a tooltip, no window: none).
    std::optional<PopoverAction>
    classifyLocalMouseDown(bool inPanel, std::optional<bool> targetWindowLevelIsNormal) const;
    bool shouldDismiss(PopoverAction after) const;
};

} // namespace penlow
