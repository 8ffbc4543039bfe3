#include "app/shell/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace penlow {

QImage AppIcon::render(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer drawing(QStringLiteral(":/corvane/com.corvane.penlow.svg"));
    QPainter painter(&image);
    drawing.render(&painter);
    return image;
}

QIcon AppIcon::icon() {
    // Drawn at each size rather than scaled from one: no icon engine plugin
    // is needed, and small sizes stay sharp.
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(render(QSize(side, side))));
    return icon;
}

} // namespace penlow
