#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

class QPalette;

namespace penlow {

/// How the tray icon is drawn so that it reads on the panel behind it, which
/// the program itself never sees.
class TrayIconLook {
public:
    /// What can be known of the panel.
    enum class Panel { dark, unknown };

    /// Dark where that can be known: GNOME's top bar is dark whatever the
    /// theme, and a dark palette means a dark desktop, panels included.
    /// `currentDesktop` is $XDG_CURRENT_DESKTOP, a colon-separated list.
    static Panel panelOf(const QString& currentDesktop, const QPalette& palette);

    /// The symbol at `size` device pixels: a light symbol, the usual answer
    /// on dark panels; on a panel that may as well be light, ringed in dark
    /// so that it reads on both. What the symbol paints white (the letter of
    /// a filled disc) is cut out, so that the panel shows through it.
    static QImage render(const QString& symbol, Panel panel, QSize size);
    /// The icon at the usual tray sizes.
    static QIcon icon(const QString& symbol, Panel panel);
};

} // namespace penlow
