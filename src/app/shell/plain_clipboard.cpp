#include "app/shell/plain_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace penlow {

void copyPlainText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // One text/plain entry: no rich or HTML form that another program could
    // prefer over the text shown.
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data);
}

} // namespace penlow
