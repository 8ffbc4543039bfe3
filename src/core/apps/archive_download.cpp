/*
 * Downloads a URL into a folder through a hidden temporary file, which is renamed to the final
 * name only after a successful, complete response. `fetch` sets up the reply, and its handlers
 * share one `Download` record. `take` drains chunks into the file or into an error-body sample.
 * The metadata handler and `take` enforce the byte limit, and `watchIdle` aborts a stalled
 * transfer. The first stop reason to be recorded wins. After the reply finishes, it is turned into
 * an exception, followed by the checks on HTTP status and transport errors.
 */
#include "apps/archive_download.h"

#include "apps/zip_archive.h"
#include "async/cancellation.h"
#include "async/clock.h"
#include "base/error.h"
#include "server/http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <cstdio>

namespace penlow {

namespace {

// An error body of up to 300 characters is shown as is; anything longer falls back to "HTTP
// <status>".
constexpr qsizetype longestErrorText = 300;
// Enough of an error body to tell whether it is a short sentence.
constexpr qsizetype errorBodyKept = 4 * longestErrorText + 4;
// Qt's read buffer is capped at 1 MiB (1 << 20 bytes), so unread data queued in memory stays
// bounded.
constexpr qint64 readBuffer = 1 << 20;

// This state is shared by the handlers, the idle watcher and `fetch`. `end` stays `none` until the
// first stop reason is set.
struct Download {
    enum class End { none, idle, tooLarge, unwritable };
    End end = End::none;
    Duration lastProgress{};
    qint64 received = 0;
    QByteArray errorBody;
    QString writeError;
};

struct ReplyDeleter {
    // Deletion is handed to the event loop, so it never happens inside the coroutine's own
    // unwinding. Queued abort calls guard against the reply being gone through their QPointer.
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

bool isSuccess(const QVariant& status) {
    // Only 2xx counts as success: 204 passes, while 304 and a missing status fail.
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

// Ends the download once it has made no progress for `idle`.
QCoro::Task<void> watchIdle(std::shared_ptr<Clock> clock, std::shared_ptr<Download> download,
                            QPointer<QNetworkReply> reply, Duration idle, CancellationToken stop) {
    try {
        for (;;) {
            // The deadline moves whenever `downloadProgress` refreshes `lastProgress`. For
            // example, with an idle limit of 30 s, a last progress at 10 s and now at 25 s, the
            // watcher sleeps 15 s; if progress arrived at 20 s, the next deadline is 50 s.
            const Duration now = clock->continuous();
            const Duration deadline = download->lastProgress + idle;
            if (now >= deadline)
                break;
            co_await clock->sleep(deadline - now, stop);
        }
    } catch (const CancellationError&) {
        co_return;
    }
    // A stop that is already recorded, or a vanished reply, takes precedence over the idle
    // timeout.
    if (stop.isCancelled() || !reply || download->end != Download::End::none)
        co_return;
    download->end = Download::End::idle;
    // The abort is queued rather than called from inside the coroutine.
    QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
}

TransportError transportFailure(QNetworkReply::NetworkError error) {
    using Kind = TransportError::Kind;
    Kind kind = Kind::other;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        kind = Kind::cannotConnect;
        break;
    case QNetworkReply::RemoteHostClosedError:
        kind = Kind::connectionLost;
        break;
    case QNetworkReply::HostNotFoundError:
        kind = Kind::dnsFailure;
        break;
    case QNetworkReply::TimeoutError:
        kind = Kind::timedOut;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        kind = Kind::tls;
        break;
    default:
        break;
    }
    // Qt's own texts may quote the address; the enum's name does not.
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    // For example, `OperationCanceledError` yields kind `other` and "The download failed
    // (OperationCanceledError).".
    return TransportError(kind, QStringLiteral("The download failed (") +
                                    QString::fromLatin1(name ? name : "unknown") +
                                    QStringLiteral(")."));
}

} // namespace

QString ArchiveDownload::errorText(int status, const QByteArray& body,
                                   const QByteArray& contentType) {
    const QString fallback = QStringLiteral("HTTP ") + QString::number(status);
    // A stateless decoder flags a truncated or invalid UTF-8 sequence as an error, which leads to
    // the fallback.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    // For example, status 503 with the body "Maintenance" gives "Maintenance", while an HTML type
    // or a body starting with '<' gives "HTTP 503".
    if (decoder.hasError() || text.isEmpty() || text.size() > longestErrorText ||
        contentType.toLower().contains("html") || text.trimmed().startsWith(u'<'))
        return fallback;
    return text;
}

QCoro::Task<QString> ArchiveDownload::fetch(std::shared_ptr<HTTPSession> session, QUrl url,
                                            QString folder, QString fileName, qint64 byteLimit) {
    // The folder is created first, because the temporary file must live inside it.
    if (!QDir().mkpath(folder))
        throw PenlowError(QStringLiteral("Could not create the folder ") + folder + u'.');
    // The name is hidden and kept in the same folder, so the final rename stays within one
    // directory. Every throw before the rename lets QTemporaryFile remove the partial file.
    QTemporaryFile file(folder + QStringLiteral("/.") + fileName + QStringLiteral(".XXXXXX"));
    if (!file.open())
        throw PenlowError(QStringLiteral("Could not write to ") + folder + QStringLiteral(": ") +
                          file.errorString() + u'.');

    QNetworkRequest request(url);
    // Redirects are followed, but not from HTTPS to HTTP. Cookies, reused credentials and the
    // cache are all bypassed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(session->manager()->get(request));
    reply->setReadBufferSize(readBuffer);

    const auto clock = session->sharedClock();
    auto download = std::make_shared<Download>();
    download->lastProgress = clock->continuous();
    QNetworkReply* raw = reply.get();
    // Only the first stop reason is recorded. The abort is queued, so it never runs inside the
    // signal handler that detected the problem.
    const auto stop = [download, target = QPointer<QNetworkReply>(raw)](Download::End end) {
        if (download->end != Download::End::none)
            return;
        download->end = end;
        QMetaObject::invokeMethod(
            target.data(),
            [target] {
                if (target)
                    target->abort();
            },
            Qt::QueuedConnection);
    };
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [download, clock] { download->lastProgress = clock->continuous(); });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [=] {
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        // A successful response that announces a Content-Length above the limit is stopped before
        // the body is read. For example, 60 MB announced against a 50 MB limit gives `tooLarge`.
        if (isSuccess(raw->attribute(QNetworkRequest::HttpStatusCodeAttribute)) &&
            announced.isValid() && announced.toLongLong() > byteLimit)
            stop(Download::End::tooLarge);
    });
    const auto take = [=, &file] {
        if (!raw->isOpen())
            return;
        // Data is read even after a stop, so the reply's buffer is drained.
        const QByteArray data = raw->readAll();
        if (download->end != Download::End::none)
            return;
        if (!isSuccess(raw->attribute(QNetworkRequest::HttpStatusCodeAttribute))) {
            // At most 1204 bytes of a failure body (4 × 300 + 4) are kept; once that much is held,
            // `left(0)` adds nothing. That is enough bytes for 300 characters of up to 4 UTF-8
            // bytes each, with some to spare, so a longer text still decodes to more than 300
            // characters and falls back.
            download->errorBody += data.left(errorBodyKept - download->errorBody.size());
            return;
        }
        download->received += data.size();
        // The limit is checked before writing. For example, with a limit of 100 and 101 bytes
        // received, the chunk that crosses the limit is never written.
        if (download->received > byteLimit)
            return stop(Download::End::tooLarge);
        if (file.write(data) != data.size()) {
            download->writeError = file.errorString();
            stop(Download::End::unwritable);
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, take);

    CancellationSource stopWatching;
    auto watching = watchIdle(clock, download, QPointer<QNetworkReply>(raw),
                              session->timeouts().idle, stopWatching.token());
    co_await qCoro(raw).waitForFinished();
    // The watcher is cancelled once the reply finishes, and a final `take` collects data that
    // arrived with the finish.
    stopWatching.cancel();
    take();

    // A recorded stop reason takes precedence over the reply's own aborted status.
    switch (download->end) {
    case Download::End::idle:
        throw TransportError(TransportError::Kind::timedOut,
                             QStringLiteral("The download stopped making progress."));
    case Download::End::tooLarge:
        throw PenlowError(ZipRefusal::tooLarge());
    case Download::End::unwritable:
        throw PenlowError(QStringLiteral("Could not write to ") + folder + QStringLiteral(": ") +
                          download->writeError + u'.');
    case Download::End::none:
        break;
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // A finished reply that carries no HTTP status, including one for a scheme Qt does not
        // handle, is reported as having no HTTP response.
        if (raw->error() == QNetworkReply::NoError ||
            raw->error() == QNetworkReply::ProtocolUnknownError)
            throw PenlowError(QStringLiteral("No HTTP response — check the server URL and retry."));
        throw transportFailure(raw->error());
    }
    if (!isSuccess(status))
        throw PenlowError(
            errorText(status.toInt(), download->errorBody, raw->rawHeader("Content-Type")));
    // A 2xx status followed by a transport error, such as a connection lost mid-body, still fails.
    if (raw->error() != QNetworkReply::NoError)
        throw transportFailure(raw->error());

    const QString target = folder + u'/' + fileName;
    // The file is flushed before the rename, so no buffered bytes are lost. The rename replaces
    // any existing file with the final name.
    if (!file.flush() || std::rename(QFile::encodeName(file.fileName()).constData(),
                                     QFile::encodeName(target).constData()) != 0)
        throw PenlowError(QStringLiteral("Could not write ") + target + u'.');
    // The temporary path no longer exists after the rename, so auto-removal is turned off.
    file.setAutoRemove(false);
    co_return target;
}

} // namespace penlow
