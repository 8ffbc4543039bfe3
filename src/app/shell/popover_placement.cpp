#include "app/shell/popover_placement.h"

#include <algorithm>

namespace penlow {

QPoint PopoverPlacement::place(std::optional<QRect> iconGeometry, QPoint pointer, QSize size,
                               const std::vector<Screen>& screens) {
    // A tray host that does not know where its icon is answers an empty rect.
    const QRect anchor = iconGeometry && iconGeometry->isValid() && !iconGeometry->isEmpty()
                             ? *iconGeometry
                             : QRect(pointer, QSize(1, 1));
    const QPoint centre(anchor.x() + anchor.width() / 2, anchor.y() + anchor.height() / 2);
    Screen screen{QRect(centre, QSize(1, 1)), QRect(centre, QSize(1, 1))};
    if (!screens.empty()) {
        screen = screens.front();
        for (const Screen& candidate : screens) {
            if (candidate.geometry.contains(centre)) {
                screen = candidate;
                break;
            }
        }
    }
    const bool topHalf = centre.y() < screen.geometry.center().y();
    int x = centre.x() - size.width() / 2;
    int y = topHalf ? anchor.bottom() + 1 + gap : anchor.top() - gap - size.height();
    const QRect area = screen.available.isValid() ? screen.available : screen.geometry;
    // Inside the area; a popover taller or wider than it keeps its top-left
    // corner on screen.
    x = std::max(area.left(), std::min(x, area.right() + 1 - size.width()));
    y = std::max(area.top(), std::min(y, area.bottom() + 1 - size.height()));
    return {x, y};
}

} // namespace penlow
