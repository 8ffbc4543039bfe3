/*
 * Checks the plain mapping from a call's facts to what its status panel shows, with no model
 * involved. elapsedText turns seconds into minutes and seconds. CaptureStatusContent::of turns a
 * hand-built CaptureFacts into a layout, a headline, health and upload lines, notices, and which
 * actions are shown and enabled.
 */
#include "app/calls/capture_status_content.h"

#include "core/server/qstring_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace penlow;

namespace {

// Seconds are truncated, not rounded (59.9 gives 0:59), and minutes are never folded into hours
// (3600 gives 60:00). NaN, both infinities and any negative value give 0:00.
TEST(ElapsedText, WholeSecondsAsMinutesAndSecondsWithNothingUndefined) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},
        {59.9, "0:59"},
        {60, "1:00"},
        {75.5, "1:15"},
        {3600, "60:00"},
        {4500, "75:00"},
        {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {-std::numeric_limits<double>::infinity(), "0:00"},
        {-1, "0:00"},
        {-0.5, "0:00"},
        // Past the integer range it saturates instead of converting.
        {1e300, "153722867280912930:07"},
        {9223372036854775808.0, "153722867280912930:07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(elapsedText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

// The base facts for every case: 75.2 seconds shows as "1:15", the mic is healthy, and the upload
// counts are 3 and 12. No meeting id is set here.
CaptureFacts facts(CaptureState state) {
    CaptureFacts f;
    f.state = state;
    f.elapsed = 75.2;
    f.micHealthy = true;
    f.uploads.local = 3;
    f.uploads.remote = 12;
    return f;
}

TEST(CaptureStatusContent, LiveRowsOfACall) {
    CaptureFacts f = facts(CaptureState::listening);
    f.meetingID = QStringLiteral("m1");
    f.canStop = true;
    const auto c = CaptureStatusContent::of(f);
    EXPECT_EQ(c.layout, CaptureStatusContent::Layout::live);
    EXPECT_EQ(c.headline, QStringLiteral("Listening · 1:15"));
    // Only micHealthy is set, so system audio shows a dash. The local count of 3 is reported as
    // mic segments and the remote count of 12 as system segments.
    EXPECT_EQ(c.healthLine, QStringLiteral("mic ✓ · system audio —"));
    EXPECT_EQ(c.uploadLine, QStringLiteral("3 mic · 12 system segments uploaded"));
    EXPECT_FALSE(c.silenceWarning);
    EXPECT_FALSE(c.signInNotice);
    EXPECT_FALSE(c.errorNotice);
    EXPECT_TRUE(c.stopShown);
    EXPECT_TRUE(c.stopEnabled);
    EXPECT_FALSE(c.backShown);
    EXPECT_TRUE(c.notesShown);

    // Silence and an error together raise both the warning and the notice; the notice carries the
    // error text and its details unchanged.
    f.silent = true;
    f.error = QStringLiteral("Uploads paused — retrying in 4s");
    f.errorDetails = QStringLiteral("HTTP 503");
    const auto warned = CaptureStatusContent::of(f);
    EXPECT_TRUE(warned.silenceWarning);
    EXPECT_TRUE(warned.errorNotice);
    EXPECT_EQ(warned.noticeLine, *f.error);
    EXPECT_EQ(warned.noticeDetails, f.errorDetails);
}

// Which rows and actions each state offers, with and without a meeting that
// can still be stopped and with a stop running.
TEST(CaptureStatusContent, RowsAndActionsPerState) {
    using L = CaptureStatusContent::Layout;
    const struct {
        const char* name;
        CaptureState state;
        bool canStop;
        bool stopping;
        L layout;
        const char* word;
        bool stopShown, stopEnabled, backShown, backEnabled;
    } cases[] = {
        {"preparing", CaptureState::preparing, false, false, L::preparing, "", false, false, false,
         false},
        {"finished", CaptureState::finished, false, false, L::finished, "", false, false, false,
         false},
        {"idle", CaptureState::idle, false, false, L::live, "Capture stopped", false, false, false,
         false},
        {"listening", CaptureState::listening, true, false, L::live, "Listening", true, true, false,
         false},
        {"listening, stop pressed", CaptureState::listening, true, true, L::live, "Listening", true,
         false, false, false},
        {"uploading", CaptureState::uploading, true, true, L::live, "Capture stopped", true, false,
         false, false},
        {"uploading before the stop is published", CaptureState::uploading, true, false, L::live,
         "Capture stopped", true, false, false, false},
        {"needs sign-in", CaptureState::needsSignIn, true, false, L::live, "Uploads paused", true,
         true, false, false},
        {"failed, stoppable", CaptureState::failed, true, false, L::live, "Capture stopped", true,
         true, true, true},
        {"failed, stop running", CaptureState::failed, true, true, L::live, "Capture stopped", true,
         false, true, false},
        {"failed", CaptureState::failed, false, false, L::live, "Capture stopped", false, false,
         true, true},
        {"superseded", CaptureState::superseded, false, false, L::live, "Capture stopped", false,
         false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFacts f = facts(c.state);
        f.canStop = c.canStop;
        f.stopping = c.stopping;
        const auto content = CaptureStatusContent::of(f);
        EXPECT_EQ(content.layout, c.layout);
        if (c.layout == L::live) {
            EXPECT_EQ(content.headline, QString::fromUtf8(c.word) + QStringLiteral(" · 1:15"));
        }
        EXPECT_EQ(content.stopShown, c.stopShown);
        EXPECT_EQ(content.stopEnabled, c.stopEnabled);
        EXPECT_EQ(content.backShown, c.backShown);
        EXPECT_EQ(content.backEnabled, c.backEnabled);
        // No meeting in these facts: no way to its notes.
        EXPECT_FALSE(content.notesShown);
    }
}

// Without an error the notice uses the session's sign-in message and no details. With one, the
// error text is used as given, markup included, and errorNotice stays off so the line is not shown
// twice.
TEST(CaptureStatusContent, SignInNoticeTakesTheSessionLineOrTheSignInMessage) {
    CaptureFacts f = facts(CaptureState::needsSignIn);
    auto c = CaptureStatusContent::of(f);
    EXPECT_TRUE(c.signInNotice);
    EXPECT_FALSE(c.errorNotice);
    EXPECT_EQ(c.noticeLine, CaptureSession::signInMessage);
    EXPECT_FALSE(c.noticeDetails);

    f.error = QStringLiteral("<b>Sign in</b> again.");
    f.errorDetails = QStringLiteral("HTTP 401");
    c = CaptureStatusContent::of(f);
    EXPECT_TRUE(c.signInNotice);
    EXPECT_FALSE(c.errorNotice); // shown once, above
    EXPECT_EQ(c.noticeLine, *f.error);
    EXPECT_EQ(c.noticeDetails, f.errorDetails);
}

// Unlike the table above, these facts carry a meeting id, so even a finished or preparing call
// keeps its link to the notes.
TEST(CaptureStatusContent, AFinishedOrPreparingCallStillOffersItsNotes) {
    for (CaptureState state : {CaptureState::finished, CaptureState::preparing}) {
        CaptureFacts f = facts(state);
        f.meetingID = QStringLiteral("m1");
        EXPECT_TRUE(CaptureStatusContent::of(f).notesShown) << rawValue(state).toStdString();
    }
}

} // namespace
