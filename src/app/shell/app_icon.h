#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

namespace penlow {

/// The application's own icon, the one its desktop entry names: a full-colour
/// tile that reads on light and dark docks, for launchers and the windows
/// (the tray keeps its monochrome symbol).
class AppIcon {
public:
    /// The icon drawn at `size` device pixels.
    static QImage render(QSize size);
    /// The icon at the sizes window managers and task bars ask for.
    static QIcon icon();
};

} // namespace penlow
