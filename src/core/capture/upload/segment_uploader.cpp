/*
 * Uploads one encoded audio segment through a three-step exchange with the meet server: a presign
 * request, a PUT of the bytes to the returned storage address, and a segment-complete report.
 * upload builds the presign body once and calls attempt up to maxAttempts times, sleeping on the
 * shared clock between tries. isPassing decides whether a failure earns another try. attempt runs
 * the three steps in order, and put sends the bytes with a storage-specific failure description.
 * Between calls the uploader keeps nothing beyond its constructor arguments.
 */
#include "capture/upload/segment_uploader.h"

#include "async/clock.h"
#include "capture/encoding/audio_segment.h"
#include "server/http_failure.h"
#include "server/storage_failure.h"

namespace penlow {

namespace {

// Sent both as the presign content_type and as the PUT's Content-Type header, so the two always
// agree.
const QByteArray audioContentType = QByteArrayLiteral("audio/aac");
constexpr auto putTimeout = std::chrono::seconds(60);

// The presigned address the server handed out: https anywhere, plain http
// only to this machine.
QUrl checkedUploadURL(const QString& text) {
    // StrictMode rejects malformed text instead of repairing it. An empty string is refused
    // outright, before the scheme is read.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        throw PenlowError(QStringLiteral(
            "The upload URL is invalid — check the storage service configuration and retry."));
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme == QLatin1String("http") && MeetAPI::isLoopbackHost(url.host()))
        return url;
    // This covers any other scheme, or http to a host that isLoopbackHost rejects. As a
    // PenlowError it ends the upload with no retry.
    throw PenlowError(
        QStringLiteral("The upload URL is insecure — configure HTTPS storage and retry."));
}

// Failures that another attempt right away may cure.
bool isPassing(const std::exception_ptr& error) {
    // Rethrowing lets the catch clauses sort the failure by type, and the first matching clause
    // decides. Cancellation is never retried, HTTP and storage failures defer to their own
    // retryable(), other PenlowErrors are final, and any unknown exception is treated as worth
    // another try.
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return false;
    } catch (const HTTPFailure& failure) {
        return failure.retryable();
    } catch (const StorageFailure& failure) {
        return failure.retryable();
    } catch (const PenlowError&) {
        return false;
    } catch (...) {
        return true;
    }
}

} // namespace

SegmentUploader::SegmentUploader(MeetAPI api, QString meeting, QString recording,
                                 std::shared_ptr<Clock> clock)
    : m_api(std::move(api))
    , m_meeting(std::move(meeting))
    , m_recording(std::move(recording))
    , m_clock(std::move(clock)) {
}

QCoro::Task<void> SegmentUploader::upload(AudioSegment segment, CancellationToken token) const {
    // Built once, so every attempt presigns with the same body, the same chunk UUID included. The
    // UUID is sent uppercase and without braces.
    const JSON::Object presignBody{
        {QStringLiteral("recording_id"), m_recording},
        {QStringLiteral("kind"), rawValue(segment.channel())},
        {QStringLiteral("content_length"), static_cast<long long>(segment.bytes().size())},
        {QStringLiteral("chunk_uuid"),
         segment.chunkUUID().toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("content_type"), QString::fromLatin1(audioContentType)},
    };
    for (int attemptNumber = 1;; ++attemptNumber) {
        std::exception_ptr failure;
        try {
            co_await attempt(segment, presignBody, token);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Example with maxAttempts 3: attempt 1 fails and the loop waits 0.4 s, attempt 2 fails
        // and it waits 0.8 s, and attempt 3's failure is rethrown. A failure that isPassing
        // rejects is rethrown at once, whatever the attempt number.
        if (attemptNumber >= maxAttempts || !isPassing(failure))
            std::rethrow_exception(failure);
        // A cancelled token ends the wait, and with it the upload, through the sleep's exception.
        co_await m_clock->sleep(seconds(0.4 * attemptNumber), token);
    }
}

QCoro::Task<void> SegmentUploader::attempt(const AudioSegment& segment,
                                           const JSON::Object& presignBody,
                                           CancellationToken token) const {
    token.throwIfCancelled();
    const QString meetingPath = QStringLiteral("/") + MeetAPI::pathSegment(m_meeting);

    const JSON presign = co_await m_api.call(meetingPath + QStringLiteral("/recording/presign"),
                                             "POST", presignBody, token);
    // When the server reports the segment as already complete, neither the PUT nor the completion
    // call is made.
    if (presign["state"].string() == QStringLiteral("complete"))
        co_return;
    const QString segmentID = presign.requiredString(QStringLiteral("segment_id"));
    const QUrl uploadURL = checkedUploadURL(presign.requiredString(QStringLiteral("upload_url")));
    // A missing method is accepted. Only an explicit method other than PUT is refused.
    if (const auto method = presign["method"].string(); method && *method != QLatin1String("PUT"))
        throw PenlowError(QStringLiteral(
            "The storage service did not request PUT — fix the presign method and retry."));

    // The completion report follows only a successful PUT, since put throws on any status outside
    // 200–299.
    co_await put(uploadURL, segment.bytes(), token);

    const JSON::Object completeBody{
        {QStringLiteral("segment_id"), segmentID},
        {QStringLiteral("content_length"), static_cast<long long>(segment.bytes().size())},
    };
    const JSON completion = co_await m_api.call(
        meetingPath + QStringLiteral("/recording/segment-complete"), "POST", completeBody, token);
    // Thrown after the bytes were stored and reported. Because it is a PenlowError, isPassing
    // stops any retry.
    if (completion["recording_state"].string() == QStringLiteral("stopped"))
        throw PenlowError(QStringLiteral("The server stopped this recording — open the call in "
                                         "your browser to review the saved audio."));
}

QCoro::Task<void> SegmentUploader::put(const QUrl& url, const QByteArray& bytes,
                                       CancellationToken token) const {
    HTTPRequest request;
    request.url = url;
    request.method = "PUT";
    request.setHeader("Content-Type", audioContentType);
    request.body = bytes;
    request.timeout = putTimeout;
    request.maxBodySize = StorageFailure::bodyLimit;
    // Lets the HTTP client present a failed storage response in the same wording that
    // StorageFailure uses below.
    request.describeFailure = [](int status, const QByteArray& body, const QString& path) {
        const StorageFailure failure(status, body, path);
        return ErrorPresentation(failure.localizedDescription(), failure.detailLine());
    };
    const HTTPResponse response = co_await m_api.http().send(std::move(request), token);
    // The StorageFailure carries only the URL's path, and its retryable() later decides whether
    // upload tries again.
    if (response.status < 200 || response.status > 299)
        throw StorageFailure(response.status, response.body, HTTPClient::pathOf(url));
}

} // namespace penlow
