/*
 * Loads named SVG symbols from the Qt resource folder, tints them by replacing `currentColor` in
 * the markup, and rasterises them into images and icons. contains and resolve check a name before
 * a path is built from it. render reads the resolved file, substitutes the colour and paints the
 * result. icon and the QML image provider both go through render.
 */
#include "app/shell/symbol_catalog.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace penlow {
namespace {

QString pathOf(const QString& name) {
    return QStringLiteral(":/corvane/symbols/") + name + QStringLiteral(".svg");
}

} // namespace

bool SymbolCatalog::contains(const QString& name) {
    // A name is a file name: no folder may be reached through it.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return false;
    return QFile::exists(pathOf(name));
}

QString SymbolCatalog::resolve(const QString& name) {
    // Any name that fails the checks in contains, including an empty one, is drawn as "circle".
    return contains(name) ? name : QStringLiteral("circle");
}

QImage SymbolCatalog::render(const QString& name, const QColor& tint, QSize size) {
    QFile file(pathOf(resolve(name)));
    QByteArray svg;
    // A file that cannot be opened leaves the markup empty, and the image stays transparent.
    if (file.open(QIODevice::ReadOnly))
        svg = file.readAll();
    // Only the RGB part goes into the markup; alpha is applied below through painter opacity, so a
    // tint with alpha 0.5 paints the symbol at half opacity.
    svg.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    // An empty size takes the SVG's own size, or 24×24 when that is empty too.
    if (size.isEmpty())
        size = renderer.defaultSize().isEmpty() ? QSize(24, 24) : renderer.defaultSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (tint.alphaF() < 1.0)
        painter.setOpacity(tint.alphaF());
    renderer.render(&painter);
    return image;
}

QIcon SymbolCatalog::icon(const QString& name, const QColor& tint) {
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(render(name, tint, QSize(side, side))));
    return icon;
}

SymbolImageProvider::SymbolImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image) {
}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size,
                                         const QSize& requestedSize) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    // The part before the first slash is the hex tint: "ff0000/arrow.clockwise" gives red and the
    // name arrow.clockwise. An id without a slash gives an empty name, which is drawn as circle.
    const QColor tint(QLatin1Char('#') + id.left(slash));
    const QString name = slash < 0 ? QString() : id.mid(slash + 1);
    // A missing or empty requested size falls back to 22×22.
    const QSize wanted =
        requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(22, 22);
    // An invalid tint is drawn in black.
    QImage image = SymbolCatalog::render(name, tint.isValid() ? tint : QColor(Qt::black), wanted);
    if (size)
        *size = image.size();
    return image;
}

} // namespace penlow
