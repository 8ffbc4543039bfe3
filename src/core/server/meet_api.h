#pragma once

#include "async/cancellation.h"
#include "base/json.h"
#include "server/http_client.h"
#include "server/open_call.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace penlow {

/// One step of the recording start sequence, reported as it completes.
struct BeginProgress {
    enum class Kind {
        joined,       ///< the host session was created; `id` is its id
        requested,    ///< the recording was requested; `id` is its id
        started,      ///< the meeting was started on the server
        acknowledged, ///< the recording notice was acknowledged
    };
    Kind kind;
    QString id;

    static BeginProgress joined(QString session) { return {Kind::joined, std::move(session)}; }
    static BeginProgress requested(QString recording) {
        return {Kind::requested, std::move(recording)};
    }
    static BeginProgress started() { return {Kind::started, {}}; }
    static BeginProgress acknowledged() { return {Kind::acknowledged, {}}; }
    friend bool operator==(const BeginProgress&, const BeginProgress&) = default;
};

/// The client of the organisation's meet server: every request goes under
/// "<base>/api/v1/meetings", carries the member's session token in
/// "x-session-token" and is performed by the HTTP client's checked path.
class MeetAPI {
public:
    /// Yields the member session token; an empty text means no one is signed
    /// in. Asked once per request.
    using TokenProvider = std::function<QCoro::Task<QString>()>;
    /// Receives each completed step of `begin`; awaited before the next step.
    using ProgressHandler = std::function<QCoro::Task<void>(BeginProgress)>;

    struct BeginResult {
        QString session;   ///< the host session id
        QString recording; ///< the recording id
    };

    /// Throws PenlowError when `baseURL` fails `validateURL`.
    MeetAPI(QUrl baseURL, TokenProvider tokenProvider, HTTPClient http);

    /// Accepts only an address a session token may be sent to: a host, no
    /// user, password, query or fragment, and https (http only on loopback).
    /// Throws PenlowError.
    static void validateURL(const QUrl& url);
    /// The hosts that may be spoken to over plain http, and that may be given
    /// a token of any shape: this machine's own names, compared exactly.
    static bool isLoopbackHost(const QString& host);
    /// `id` as one percent-encoded path segment: "/", "?", "#", "%" and every
    /// other character outside the unreserved set are escaped. Ids from
    /// server answers go into request paths only through this.
    static QString pathSegment(const QString& id);

    const QUrl& baseURL() const { return m_baseURL; }
    const HTTPClient& http() const { return m_http; }
    const TokenProvider& tokenProvider() const { return m_tokenProvider; }

    /// One meet request. `path` is empty or begins with "/" and is already
    /// percent-encoded (see `pathSegment`); a path with an empty, "." or ".."
    /// segment is refused before anything is sent. `body` absent means no
    /// body. Returns the decoded answer, null for an empty one. Throws
    /// HTTPFailure (401 without a request when there is no session token),
    /// TransportError, CancellationError, DecodingError, PenlowError.
    QCoro::Task<JSON> call(QString path, QByteArray method, std::optional<JSON::Object> body,
                           CancellationToken token = {}) const;

    /// Creates a meeting and returns its id; an empty `project` means none.
    QCoro::Task<QString> create(QString title, QString counterpart, QString project,
                                CancellationToken token = {}) const;

    /// The recording start sequence for `meeting`, skipping every step the
    /// caller says is done and reporting each step it completes.
    QCoro::Task<BeginResult> begin(QString meeting, bool started, bool acknowledged,
                                   std::optional<QString> session, std::optional<QString> recording,
                                   ProgressHandler progress, CancellationToken token = {}) const;

    /// The live meetings of this application that the member hosts, in the
    /// server's order. One without its id or title is left out and logged,
    /// and the list says so.
    QCoro::Task<OpenCallList> livePenlowMeetings(CancellationToken token = {}) const;
    /// Stops the meeting's recording, if one runs, and ends the meeting; a
    /// step the server has already done counts as done.
    QCoro::Task<void> stopOpenCall(QString meetingID, CancellationToken token = {}) const;

private:
    QUrl m_baseURL;
    TokenProvider m_tokenProvider;
    HTTPClient m_http;
};

} // namespace penlow
