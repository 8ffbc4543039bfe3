#pragma once

#include "app/shell/symbol_catalog.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>

#include <cstdlib>

namespace penlow::test {

/// The panels a tray icon meets: GNOME's dark top bar and a light one.
inline const QColor darkPanel{0x2e, 0x34, 0x36};
inline const QColor lightPanel{0xf6, 0xf5, 0xf4};

/// What the panel shows of an icon: the icon laid over the panel's colour.
inline QImage overPanel(const QImage& icon, const QColor& panel) {
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(0, 0, icon);
    return shown;
}

inline int luminance(QRgb colour) {
    return (2126 * qRed(colour) + 7152 * qGreen(colour) + 722 * qBlue(colour)) / 10000;
}

/// The share of the symbol's edges that show once `icon` is laid over the
/// panel: of the pairs of neighbouring pixels, one well inside the symbol's
/// shape and one well outside it (what the symbol paints white is a hole),
/// those whose two colours stand clearly apart.
inline double edgesShown(const QString& symbol, const QImage& icon, const QColor& panel) {
    const QImage drawn = SymbolCatalog::render(symbol, Qt::black, icon.size())
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto inside = [&](QPoint point) {
        const QRgb pixel = drawn.pixel(point);
        return qAlpha(pixel) - qRed(pixel);
    };
    const QImage shown = overPanel(icon, panel);
    int pairs = 0;
    int apart = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QPoint in(x, y);
            if (inside(in) < 192)
                continue;
            for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                const QPoint out = in + step;
                if (!drawn.rect().contains(out) || inside(out) > 64)
                    continue;
                ++pairs;
                apart += std::abs(luminance(shown.pixel(in)) - luminance(shown.pixel(out))) >= 85;
            }
        }
    return pairs ? double(apart) / pairs : 0;
}

} // namespace penlow::test
