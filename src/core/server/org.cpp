/*
 * Checks organisation host names and builds Org values from them. fromURL reduces an address to
 * its host and hands it to fromHost, so both entry points apply the same host rules.
 */
#include "server/org.h"

#include "base/error.h"

#include <QHash>

namespace penlow {

namespace {

[[noreturn]] void invalidHost() {
    throw PenlowError(QStringLiteral("Enter a valid organisation host."));
}

bool isHostByte(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
           byte == '.';
}

} // namespace

Org::Org(QString host, QUrl url, QString name)
    : m_host(std::move(host))
    , m_url(std::move(url))
    , m_name(std::move(name)) {
}

Org Org::fromHost(const QString& text) {
    // Lower-casing comes before the checks, so "Acme.Example" is accepted as "acme.example". Any
    // non-ASCII character encodes to bytes outside the allowed set and is refused.
    const QString host = text.toLower();
    if (host.isEmpty())
        invalidHost();
    const QByteArray bytes = host.toUtf8();
    for (const char byte : bytes) {
        if (!isHostByte(byte))
            invalidHost();
    }
    // Empty parts are kept so that "a..b", a leading dot or a trailing dot each yields an empty
    // label and is refused.
    const QStringList labels = host.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (const QString& label : labels) {
        if (label.isEmpty() || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            invalidHost();
    }
    // The URL parser reads an all-numeric host such as "123" as an IPv4
    // address (0.0.0.123); such an organisation would reach a machine other
    // than the one named, so it is refused rather than rewritten.
    const QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    // If the parser rewrote the host in any way, the host no longer matches and is refused.
    if (!url.isValid() || url.host() != host)
        invalidHost();
    // The name is the first label, so "acme.example" gives "acme".
    return Org(host, url, labels.first());
}

Org Org::fromURL(const QUrl& url) {
    if (url.scheme() != QLatin1String("https") || !url.userName().isEmpty() ||
        !url.password().isEmpty() || url.port() != -1 || url.host().isEmpty())
        throw PenlowError(QStringLiteral("Enter an HTTPS organisation URL."));
    return fromHost(url.host());
}

QUrl Org::meetURL() const {
    QUrl meet = m_url;
    // Any path already on the address is replaced rather than extended.
    meet.setPath(QStringLiteral("/meet"));
    return meet;
}

size_t qHash(const Org& org, size_t seed) noexcept {
    // The hash combines the same three fields that equality compares.
    return qHashMulti(seed, org.host(), org.url(), org.name());
}

} // namespace penlow
