#include "base/secret_mask.h"

#include <QRegularExpression>

namespace penlow::secret_mask {

namespace {

const QString redacted = QStringLiteral("[redacted]");

// Query parameters that carry a presigned URL's signature, or the key and
// session it was made with: a name that starts a parameter (also after an
// escaped "&": "\u0026", "%26"), followed by "=" or its escaped form "%3D".
constexpr char signatureParameter[] =
    "(?:(?<=\\\\u0026)|(?<=%26)|(?<![A-Za-z0-9_-]))"
    "(?:X-Amz-Signature|X-Amz-Credential|X-Amz-Security-Token|X-Goog-Signature|GoogleAccessId|"
    "Signature)(?:=|%3D)";

QString maskPresignedURLs(const QString& text) {
    // Up to the first blank, quote or angle bracket, which ends a URL in a
    // sentence, a JSON string or an XML element alike.
    static const QRegularExpression url(
        QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*:(?:\\\\?/){2}[^\\s\"'<>]*"));
    static const QRegularExpression signature(QString::fromLatin1(signatureParameter),
                                              QRegularExpression::CaseInsensitiveOption);
    QString masked;
    qsizetype copied = 0;
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        if (!signature.match(match.capturedView()).hasMatch())
            continue;
        masked += QStringView(text).sliced(copied, match.capturedStart() - copied);
        masked += redacted;
        copied = match.capturedEnd();
    }
    if (copied == 0)
        return text;
    masked += QStringView(text).sliced(copied);
    return masked;
}

} // namespace

QString maskSecrets(QString text) {
    static const QRegularExpression token(QStringLiteral("cses_[A-Za-z0-9._~+/=-]*"));
    // A value runs to the next parameter ("&", "&amp;", "\u0026") or the end
    // of the URL.
    static const QRegularExpression parameter(QStringLiteral("(") +
                                                  QString::fromLatin1(signatureParameter) +
                                                  QStringLiteral(")[^&\\s\"'<>\\\\]*"),
                                              QRegularExpression::CaseInsensitiveOption);
    text = maskPresignedURLs(text);
    text.replace(parameter, QStringLiteral("\\1") + redacted);
    return text.replace(token, redacted);
}

QString cappedAndMasked(const QString& text, qsizetype limit) {
    // Masking reads a bounded prefix only: what lies beyond the cap is never
    // shown, and a URL cut at this border shows no more than its start.
    QString masked = maskSecrets(text.left(limit * 4));
    if (masked.size() > limit || text.size() > limit * 4) {
        masked.truncate(limit);
        masked += QStringLiteral("… (truncated)");
    }
    return masked;
}

} // namespace penlow::secret_mask
