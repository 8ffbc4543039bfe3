#pragma once

#include "capture/session/capture_session.h"
#include "capture/upload/upload_status.h"

#include <QString>

#include <optional>

namespace penlow {

/// What the live panel of a call is drawn from: the session's published
/// values at one moment.
struct CaptureFacts {
    CaptureState state = CaptureState::idle;
    double elapsed = 0;
    bool micHealthy = false;
    bool systemHealthy = false;
    bool silent = false;
    UploadStatus uploads;
    std::optional<QString> error;
    std::optional<QString> errorDetails;
    std::optional<QString> meetingID;
    bool canStop = false;
    /// A stop was asked for and has not returned yet.
    bool stopping = false;

    static CaptureFacts of(const CaptureSession& session);
};

/// Every text, row and action of the live panel for one set of facts.
struct CaptureStatusContent {
    enum class Layout {
        /// Only the progress line.
        preparing,
        /// "Call saved. Writing notes…" and "Take notes on another call".
        finished,
        /// Headline, health, uploads, warnings, notices and the action row.
        live,
    };

    Layout layout = Layout::live;
    QString headline;
    QString healthLine;
    QString uploadLine;
    bool silenceWarning = false;
    /// The sign-in notice with its "Sign in…" button (needsSignIn only).
    bool signInNotice = false;
    /// The notice under the uploads line, for any other state with an error.
    bool errorNotice = false;
    /// Line and details of whichever notice shows.
    QString noticeLine;
    std::optional<QString> noticeDetails;
    bool stopShown = false;
    bool stopEnabled = false;
    bool backShown = false;
    bool backEnabled = false;
    bool notesShown = false;

    static CaptureStatusContent of(const CaptureFacts& facts);
};

/// Whole seconds as "m:ss" with no hour field (75 minutes read "75:00").
/// Truncated towards zero; a negative or non-finite time reads "0:00" and a
/// time past the integer range saturates.
QString elapsedText(double seconds);

} // namespace penlow
