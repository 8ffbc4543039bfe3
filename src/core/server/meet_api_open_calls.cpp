/*
 * Lists the member's live hosted meetings and stops one of them. performList keeps only entries
 * whose kind, status and host flag match, and turns an unreadable one into a log line and an
 * incomplete note on the list. performStop stops the newest recording part, then ends the meeting.
 * When either POST fails, it re-reads the server's state and counts the step as done if that shows
 * it finished. Cancellation and sign-in refusals are rethrown without that check.
 */
#include "base/error.h"
#include "base/log.h"
#include "server/http_failure.h"
#include "server/meet_api.h"
#include "server/open_call.h"

namespace penlow {

namespace {

// These statuses count as an already-ended meeting; an absent status never does.
bool isEndedStatus(const std::optional<QString>& status) {
    return status && (*status == QLatin1String("ended") || *status == QLatin1String("processing") ||
                      *status == QLatin1String("complete") ||
                      *status == QLatin1String("complete_unrecorded"));
}

// The error is rethrown here only to inspect its type; anything other than an HTTPFailure is not a
// sign-in refusal.
bool isSignInRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HTTPFailure& failure) {
        return failure.needsSignIn();
    } catch (...) {
        return false;
    }
}

QCoro::Task<OpenCallList> performList(MeetAPI api, CancellationToken token) {
    const JSON answer = co_await api.call(QString(), "GET", std::nullopt, std::move(token));
    OpenCallList list;
    const JSON::Array& meetings = answer["meetings"].array();
    for (std::size_t index = 0; index < meetings.size(); ++index) {
        const JSON& meeting = meetings[index];
        // Entries that are not objects, or are not live meetings of this kind that the member
        // hosts, are dropped silently. Only those that pass this filter but fail to read are
        // reported. "is_host" must be the boolean true.
        if (meeting.object().empty() || meeting["kind"].string() != QStringLiteral("penlow") ||
            meeting["status"].string() != QStringLiteral("live") ||
            meeting["is_host"].boolean() != true)
            continue;
        // One malformed meeting must not hide the others the member may need
        // to stop; the list says one is missing, so the member is not left
        // believing every call is there.
        try {
            OpenCall call;
            call.id = meeting.requiredString(QStringLiteral("id"));
            call.title = meeting.requiredString(QStringLiteral("title"));
            call.counterpart =
                meeting["counterpart"].string().value_or(QStringLiteral("Unknown counterpart"));
            // A missing or unparseable "started_at" leaves startedAt empty rather than failing the
            // entry.
            if (auto started = meeting["started_at"].string())
                call.startedAt = OpenCall::parseTimestamp(*started);
            list.calls.push_back(std::move(call));
        } catch (const PenlowError& error) {
            qCCritical(penlowErrorLog).noquote()
                << QStringLiteral("Open call %1 of the meeting list skipped · %2")
                       .arg(index)
                       .arg(error.message());
            // Only the first failure becomes the list's note; later ones are only logged.
            if (!list.incomplete)
                list.incomplete = ErrorPresentation(error);
        }
    }
    co_return list;
}

QCoro::Task<void> performStop(MeetAPI api, QString meetingID, CancellationToken token) {
    const QString root = QLatin1Char('/') + MeetAPI::pathSegment(meetingID);
    const QString manifestPath = root + QStringLiteral("/recording/manifest");

    const JSON manifest = co_await api.call(manifestPath, "GET", std::nullopt, token);
    const JSON::Array& parts = manifest["parts"].array();
    // A manifest with no parts means there is no recording to stop, so the flow goes straight to
    // ending the meeting.
    if (!parts.empty()) {
        // The last part of the manifest is taken as the recording to stop.
        const QString recordingID = parts.back().requiredString(QStringLiteral("id"));
        std::exception_ptr stopError;
        try {
            JSON::Object body{{QStringLiteral("action"), JSON("stop")},
                              {QStringLiteral("recording_id"), JSON(recordingID)}};
            co_await api.call(root + QStringLiteral("/recording"), "POST", std::move(body), token);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            stopError = std::current_exception();
        }
        if (stopError) {
            // A sign-in refusal is rethrown as is, without a verification read.
            if (isSignInRefusal(stopError))
                std::rethrow_exception(stopError);
            const JSON again = co_await api.call(manifestPath, "GET", std::nullopt, token);
            // The stop counts as done only if the newest part is still the same recording and its
            // state is "stopped". If a newer part has appeared, or the state differs, the original
            // error is rethrown.
            const JSON last =
                again["parts"].array().empty() ? JSON() : again["parts"].array().back();
            const bool stopped = last["id"].string() == recordingID &&
                                 last["state"].string() == QStringLiteral("stopped");
            if (!stopped)
                std::rethrow_exception(stopError);
        }
    }

    std::exception_ptr endError;
    try {
        co_await api.call(root + QStringLiteral("/end"), "POST", std::nullopt, token);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        endError = std::current_exception();
    }
    // The end step succeeded, so nothing is verified.
    if (!endError)
        co_return;
    if (isSignInRefusal(endError))
        std::rethrow_exception(endError);
    // Ending counts as done when the meeting itself reports one of the ended statuses; otherwise
    // the original end error is rethrown.
    const JSON meeting = co_await api.call(root, "GET", std::nullopt, token);
    if (!isEndedStatus(meeting["status"].string()))
        std::rethrow_exception(endError);
}

} // namespace

QCoro::Task<OpenCallList> MeetAPI::livePenlowMeetings(CancellationToken token) const {
    return performList(*this, std::move(token));
}

QCoro::Task<void> MeetAPI::stopOpenCall(QString meetingID, CancellationToken token) const {
    return performStop(*this, std::move(meetingID), std::move(token));
}

} // namespace penlow
