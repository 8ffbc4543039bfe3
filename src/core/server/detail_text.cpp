/*
 * Makes a server body one details line: each run of line breaks and the white space after it
 * becomes one blank, then it is capped and masked.
 */
#include "server/detail_text.h"

#include "base/secret_mask.h"

#include <QRegularExpression>

namespace penlow::detail_text {

QString cappedBody(const QString& text) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+\\s*"));
    return secret_mask::cappedAndMasked(QString(text).replace(lineBreaks, QStringLiteral(" ")));
}

} // namespace penlow::detail_text
