/*
 * Keeps a QSystemTrayIcon's image current. The constructor draws it once and installs an
 * application-wide event filter; each palette change then redraws it through TrayIconLook, with
 * the symbol callback's current value and the panel judged from the desktop name and palette.
 */
#include "app/shell/tray_icon_painter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QSystemTrayIcon>

namespace penlow {

TrayIconPainter::TrayIconPainter(QSystemTrayIcon& tray, Symbol symbol, QString currentDesktop,
                                 QObject* parent)
    : QObject(parent)
    , m_tray(tray)
    , m_symbol(std::move(symbol))
    , m_currentDesktop(std::move(currentDesktop)) {
    // A new theme reaches the application as a palette change.
    qGuiApp->installEventFilter(this);
    redraw();
}

TrayIconPainter::~TrayIconPainter() {
    // The filter is removed only while the application object still exists.
    if (qGuiApp)
        qGuiApp->removeEventFilter(this);
}

TrayIconLook::Panel TrayIconPainter::panel() const {
    return TrayIconLook::panelOf(m_currentDesktop, QGuiApplication::palette());
}

void TrayIconPainter::redraw() {
    m_tray.setIcon(TrayIconLook::icon(m_symbol(), panel()));
}

bool TrayIconPainter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        redraw();
    return QObject::eventFilter(watched, event);
}

} // namespace penlow
