#pragma once

#include <QString>
#include <QUrl>

namespace penlow {

/// The maker's own organisation host: current until the member picks another.
inline constexpr char defaultOrgHost[] = "corvane.com";
/// The meet address of the default organisation.
inline constexpr char defaultMeetURL[] = "https://corvane.com/meet";

/// One organisation: a checked host name, its HTTPS address and a short name.
/// A plain value; every Org that exists passed the host rules.
class Org {
public:
    /// Builds an organisation from a host name the member typed (lower-cased
    /// first). Throws PenlowError "Enter a valid organisation host.".
    static Org fromHost(const QString& host);
    /// Builds an organisation from an HTTPS address with no user, password or
    /// port; path, query and fragment are ignored. Throws PenlowError "Enter an
    /// HTTPS organisation URL." or the host-rule error.
    static Org fromURL(const QUrl& url);

    /// Lower-case host name; also the organisation's identity.
    const QString& host() const { return m_host; }
    const QString& id() const { return m_host; }
    /// "https://" and the host, no path.
    const QUrl& url() const { return m_url; }
    /// The first label of the host.
    const QString& name() const { return m_name; }
    /// The organisation's meet address: `url` with the path component "meet".
    QUrl meetURL() const;

    friend bool operator==(const Org& a, const Org& b) = default;

private:
    Org(QString host, QUrl url, QString name);
    QString m_host;
    QUrl m_url;
    QString m_name;
};

size_t qHash(const Org& org, size_t seed = 0) noexcept;

} // namespace penlow
