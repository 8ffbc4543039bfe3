#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace penlow {

/// Base of every error the product throws. What the member may read is
/// `localizedDescription()`; `typeName()` and `code()` feed the details line.
class Error : public std::exception {
public:
    explicit Error(QString description);
    ~Error() override;

    const QString& localizedDescription() const { return m_description; }
    /// Qualified name of the concrete type, as shown in a details line.
    virtual QString typeName() const = 0;
    /// The numeric code of the failure (0 when the type has none).
    virtual long long code() const { return 0; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

/// The plain error: one complete sentence for the member.
class PenlowError : public Error {
public:
    explicit PenlowError(QString message);
    const QString& message() const { return localizedDescription(); }
    QString typeName() const override { return QStringLiteral("penlow.PenlowError"); }
};

/// No HTTP answer arrived: the exchange failed below HTTP.
class TransportError : public Error {
public:
    enum class Kind {
        cancelled = 1,
        timedOut = 2,
        cannotConnect = 3,
        connectionLost = 4,
        dnsFailure = 5,
        tls = 6,
        offline = 7,
        proxy = 8,
        other = 99,
    };
    TransportError(Kind kind, QString description);
    Kind kind() const { return m_kind; }
    QString typeName() const override { return QStringLiteral("penlow.TransportError"); }
    long long code() const override { return static_cast<long long>(m_kind); }

    /// Identifies the failure log of the HTTP client that raised it (none
    /// when no client did), so a caller can tell its own client's failures.
    const void* origin() const { return m_origin; }
    void setOrigin(const void* origin) { m_origin = origin; }

private:
    Kind m_kind;
    const void* m_origin = nullptr;
};

/// Bytes that should have been JSON (or a value of an expected shape) were not.
class DecodingError : public Error {
public:
    explicit DecodingError(QString description);
    QString typeName() const override { return QStringLiteral("penlow.DecodingError"); }
};

/// The task that was awaiting was cancelled.
class CancellationError : public Error {
public:
    CancellationError();
    QString typeName() const override { return QStringLiteral("penlow.CancellationError"); }
};

/// What anything thrown says of itself: an Error's localized description,
/// another exception's what(), or an empty text for anything else.
QString describe(const std::exception& error);
QString describe(const std::exception_ptr& error);

} // namespace penlow
