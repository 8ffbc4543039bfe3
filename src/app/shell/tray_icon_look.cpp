/*
 * Draws the tray symbol as a light glyph with its white parts cut out. When the panel is not known
 * to be dark, it also adds a dark ring so the glyph reads on either kind of panel. render turns
 * the catalog's black drawing into an alpha coverage mask and, for an unknown panel, grows that
 * mask into a ring. It then tints the ring and the mask with QPainter, ring underneath; icon
 * repeats this at each tray size.
 */
#include "app/shell/tray_icon_look.h"

#include "app/shell/symbol_catalog.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace penlow {
namespace {

// The symbol's own colour, and the ring that carries it on a light panel.
const QColor light(0xff, 0xff, 0xff);
const QColor ring(0x00, 0x00, 0x00, 0xd9);

// The symbol's coverage with its white parts cut out. Drawn in black, a
// pixel's premultiplied red is exactly the coverage of the white parts.
QImage coverageOf(const QString& symbol, QSize size) {
    const QImage drawn = SymbolCatalog::render(symbol, Qt::black, size)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage coverage(size, QImage::Format_Alpha8);
    for (int y = 0; y < size.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        uchar* out = coverage.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            out[x] = uchar(std::max(0, qAlpha(in[x]) - qRed(in[x])));
    }
    return coverage;
}

// Each pixel takes the strongest coverage within `reach` of it.
QImage grownBy(const QImage& coverage, int reach) {
    QImage grown(coverage.size(), QImage::Format_Alpha8);
    const int width = coverage.width();
    const int height = coverage.height();
    for (int y = 0; y < height; ++y) {
        uchar* out = grown.scanLine(y);
        for (int x = 0; x < width; ++x) {
            uchar strongest = 0;
            for (int dy = -reach; dy <= reach; ++dy) {
                if (y + dy < 0 || y + dy >= height)
                    continue;
                const uchar* in = coverage.constScanLine(y + dy);
                for (int dx = -reach; dx <= reach; ++dx)
                    if (x + dx >= 0 && x + dx < width && dx * dx + dy * dy <= reach * reach + 1)
                        strongest = std::max(strongest, in[x + dx]);
            }
            out[x] = strongest;
        }
    }
    return grown;
}

QImage tinted(const QImage& coverage, const QColor& colour) {
    QImage image(coverage.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    QPainter painter(&image);
    // DestinationIn keeps the fill only where the mask has alpha, scaled by it, so the colour
    // takes the mask's shape and soft edges.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, coverage);
    return image;
}

} // namespace

TrayIconLook::Panel TrayIconLook::panelOf(const QString& currentDesktop, const QPalette& palette) {
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Any entry of the list counts, in any case: "ubuntu:GNOME" gives dark whatever the palette.
    if (desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        return Panel::dark;
    if (palette.color(QPalette::Window).lightnessF() < 0.5)
        return Panel::dark;
    // A light palette does not prove a light panel, so this case stays unknown rather than light.
    return Panel::unknown;
}

QImage TrayIconLook::render(const QString& symbol, Panel panel, QSize size) {
    const QImage coverage = coverageOf(symbol, size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (panel == Panel::unknown) {
        // The ring: the symbol grown by about a pixel at 22 pixels.
        const int reach = std::max(1, int(std::lround(size.height() / 22.0)));
        painter.drawImage(0, 0, tinted(grownBy(coverage, reach), ring));
    }
    painter.drawImage(0, 0, tinted(coverage, light));
    return image;
}

QIcon TrayIconLook::icon(const QString& symbol, Panel panel) {
    QIcon icon;
    // Each side is rendered on its own, so the ring width follows the size instead of a scaled
    // bitmap's.
    for (int side : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(render(symbol, panel, QSize(side, side))));
    return icon;
}

} // namespace penlow
