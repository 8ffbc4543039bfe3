#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

namespace penlow {

class HTTPSession;

/// Streams an app's ZIP archive into the Downloads folder.
class ArchiveDownload {
public:
    /// Downloads `url` with the HTTP client on `session` into a hidden
    /// temporary file in `folder` (created when missing), which becomes
    /// `folder/fileName` once complete, replacing an older one. The request
    /// carries no token and no cookie; redirects are followed only to places
    /// as safe as the first; the session's idle limit ends a download that
    /// stops making progress. Returns the archive's path. Throws
    /// TransportError when no answer came, PenlowError with `errorText` for a
    /// status outside 200 to 299, PenlowError "The ZIP is too large to
    /// install." for more than `byteLimit` bytes (also when announced), or
    /// PenlowError for a folder or file that cannot be written. The temporary
    /// file is gone whatever happens.
    static QCoro::Task<QString> fetch(std::shared_ptr<HTTPSession> session, QUrl url,
                                      QString folder, QString fileName, qint64 byteLimit);

    /// The message of an error answer: its body when that is valid UTF-8, no
    /// HTML, not empty and at most 300 characters; else "HTTP <status>".
    static QString errorText(int status, const QByteArray& body, const QByteArray& contentType);
};

} // namespace penlow
