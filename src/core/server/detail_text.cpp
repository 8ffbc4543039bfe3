#include "server/detail_text.h"

#include <QRegularExpression>

namespace penlow::detail_text {

namespace {
constexpr qsizetype bodyLimit = 2048;
}

QString maskSecrets(QString text) {
    static const QRegularExpression token(QStringLiteral("cses_[A-Za-z0-9._~+/=-]*"));
    return text.replace(token, QStringLiteral("[redacted]"));
}

QString cappedBody(const QString& text) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+\\s*"));
    QString collapsed = maskSecrets(QString(text).replace(lineBreaks, QStringLiteral(" ")));
    if (collapsed.size() > bodyLimit) {
        collapsed.truncate(bodyLimit);
        collapsed += QStringLiteral("… (truncated)");
    }
    return collapsed;
}

} // namespace penlow::detail_text
