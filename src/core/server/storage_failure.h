#pragma once

#include "base/error.h"

#include <QByteArray>

namespace penlow {

/// A presigned storage PUT that got a non-2xx answer. Storage says 403 for an
/// expired URL, a bad signature or a skewed clock, none of which the member's
/// sign-in can mend, so this is never a sign-in failure: the queue retries it
/// with a fresh presign. Its texts carry the status, the storage's own error
/// code and the URL's path, never the body or the query, where presigned
/// signatures travel.
class StorageFailure : public Error {
public:
    /// `body` is read only for the storage's error code (S3-style XML
    /// <Code>, or a JSON "code"/"error" string), and only when it is at most
    /// `bodyLimit` bytes.
    StorageFailure(int status, const QByteArray& body, QString path);

    /// The most of a storage answer worth reading (or receiving): its
    /// answers are empty or a short error document.
    static constexpr qint64 bodyLimit = 64 * 1024;

    int status() const { return m_status; }
    /// The storage's error code, or "unknown".
    const QString& storageCode() const { return m_storageCode; }
    const QString& path() const { return m_path; }
    /// 408, 429 and 5xx: worth another attempt at once.
    bool retryable() const;
    /// "HTTP <status> · <code> · <path>".
    QString detailLine() const;

    QString typeName() const override { return QStringLiteral("penlow.StorageFailure"); }
    long long code() const override { return m_status; }

private:
    int m_status;
    QString m_storageCode;
    QString m_path;
};

} // namespace penlow
