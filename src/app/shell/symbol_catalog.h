#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace penlow {

/// The symbols the views name (an SF-style name such as "arrow.clockwise"),
/// each an SVG drawn for this program in `currentColor`, tinted when drawn.
/// A name without a drawing is drawn as "circle".
class SymbolCatalog {
public:
    /// The name that is drawn for `name`: itself when the catalog has it,
    /// else "circle".
    static QString resolve(const QString& name);
    static bool contains(const QString& name);
    /// The symbol at `size` device pixels in `tint`.
    static QImage render(const QString& name, const QColor& tint, QSize size);
    /// An icon of the symbol in `tint` at the usual tray and menu sizes.
    static QIcon icon(const QString& name, const QColor& tint);
};

/// "image://symbol/<tint>/<name>", the tint as hex digits without '#'
/// (rrggbb or aarrggbb), for the views' Image items.
class SymbolImageProvider final : public QQuickImageProvider {
public:
    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace penlow
