#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace penlow {

/// Where the popover goes on X11 (on Wayland the compositor decides).
class PopoverPlacement {
public:
    struct Screen {
        /// The whole screen, in desktop coordinates.
        QRect geometry;
        /// The screen less its panels.
        QRect available;
    };

    /// The popover's top-left corner: centred under the tray icon (its
    /// geometry when the tray host tells it, else the pointer at activation)
    /// when the anchor is in the top half of its screen, above it otherwise,
    /// and moved inside that screen's available area. The anchor's screen is
    /// the one containing it, else the first.
    static QPoint place(std::optional<QRect> iconGeometry, QPoint pointer, QSize size,
                        const std::vector<Screen>& screens);

    /// The gap between the anchor and the popover.
    static constexpr int gap = 4;
};

} // namespace penlow
