#pragma once

#include "app/shell/tray_icon_look.h"

#include <QObject>
#include <QString>

#include <functional>

class QSystemTrayIcon;

namespace penlow {

/// Keeps the tray icon drawn for the panel it sits on: the given symbol,
/// drawn again when it changes and when the desktop's palette or theme does.
class TrayIconPainter : public QObject {
    Q_OBJECT

public:
    /// The symbol to show now.
    using Symbol = std::function<QString()>;

    /// `tray` must outlive the painter. `currentDesktop` is
    /// $XDG_CURRENT_DESKTOP. Draws the icon at once.
    TrayIconPainter(QSystemTrayIcon& tray, Symbol symbol, QString currentDesktop,
                    QObject* parent = nullptr);
    ~TrayIconPainter() override;

    /// Draws the icon again, after a change of the symbol.
    void redraw();
    /// What is known of the panel now.
    TrayIconLook::Panel panel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSystemTrayIcon& m_tray;
    Symbol m_symbol;
    QString m_currentDesktop;
};

} // namespace penlow
