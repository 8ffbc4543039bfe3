/*
 * Tests how failures become text for the member. HTTPFailure turns a status, a response body and a
 * path into a human line, a one-line details line, and flags for retrying and signing in.
 * ErrorPresentation takes any thrown exception through an exception_ptr and picks a human line and
 * a details line from its type and message. isHumanText and firstSentence decide when a server or
 * error message may be shown as it stands. The tables pin down exact wording, the " · " separated
 * details format, token redaction, and the fallback lines used when a message is unfit to show.
 */
#include "base/audio_capture_error.h"
#include "base/error.h"
#include "server/error_presentation.h"
#include "server/http_failure.h"
#include "server/storage_failure.h"

#include "qstring_printer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace penlow {
namespace {

// Used only where the path does not affect the result.
const QString meetPath = QStringLiteral("/meet/api/v1/meetings/m1/consent");

struct FailureCase {
    const char* name;
    int status;
    const char* body;
    const char* humanLine;
    const char* detailLine;
};

// Details read "HTTP status · code · message · path", with "unknown" when there is no code. The
// message falls back to the whole body, as in the host-code case, and an empty body leaves an
// empty field between two separators. A server message becomes the human line only when it passes
// isHumanText: "The title is too long." is shown, while the lower-case and no-full-stop forms fall
// back. A code can override the status, as session_revoked does on a 500. "ghostly" holds "host"
// inside a word and is not taken as a host refusal. "ONLY THE HOST" in the message is matched
// regardless of case.
TEST(HTTPFailure, picksTheHumanLineAndBuildsTheDetailsLine) {
    const FailureCase cases[] = {
        {"plain text 500", 500, "upstream exploded",
         "Something went wrong talking to the server. Details below.",
         "HTTP 500 · unknown · upstream exploded · /p"},
        {"empty 404", 404, "", "That call no longer exists on the server.",
         "HTTP 404 · unknown ·  · /p"},
        {"no session", 401, "No current member session",
         "Your sign-in is no longer valid. Sign in again — your audio is safe.",
         "HTTP 401 · unknown · No current member session · /p"},
        {"idle code", 401, R"({"error":{"code":"session_idle","message":"idle for 3600s"}})",
         "Your sign-in timed out after an hour of inactivity. Sign in again — your audio is safe.",
         "HTTP 401 · session_idle · idle for 3600s · /p"},
        {"revoked on 500", 500, R"({"error":"session_revoked"})",
         "Your sign-in is no longer valid. Sign in again — your audio is safe.",
         "HTTP 500 · session_revoked · session_revoked · /p"},
        {"human 422", 422, R"({"error":{"code":"invalid","message":"The title is too long."}})",
         "The title is too long.", "HTTP 422 · invalid · The title is too long. · /p"},
        {"lower-case 422", 422, R"({"message":"the title is too long."})",
         "Something went wrong talking to the server. Details below.",
         "HTTP 422 · unknown · the title is too long. · /p"},
        {"no full stop 422", 422, R"({"message":"The title is too long"})",
         "Something went wrong talking to the server. Details below.",
         "HTTP 422 · unknown · The title is too long · /p"},
        {"400 first sentence", 400, R"({"error":{"message":"Project is archived! Pick another"}})",
         "The server refused this request: Project is archived.",
         "HTTP 400 · unknown · Project is archived! Pick another · /p"},
        {"400 with a URL", 400, R"({"message":"see https://meet.example.com/help"})",
         "The server refused this request. Check the call details and try again.",
         "HTTP 400 · unknown · see https://meet.example.com/help · /p"},
        {"400 with token", 400, R"({"error_description":"bad token"})",
         "The server refused this request. Check the call details and try again.",
         "HTTP 400 · unknown · bad token · /p"},
        {"host code", 403, R"({"error":{"code":"not_host_member"}})",
         "You are signed in, but not as the host of this call.",
         R"(HTTP 403 · not_host_member · {"error":{"code":"not_host_member"}} · /p)"},
        {"host inside a word", 403, R"({"error":{"code":"ghostly"}})",
         "Your sign-in is no longer valid. Sign in again — your audio is safe.",
         R"(HTTP 403 · ghostly · {"error":{"code":"ghostly"}} · /p)"},
        {"host phrase in message", 403,
         R"({"error":{"code":"forbidden","message":"ONLY THE HOST may stop"}})",
         "You are signed in, but not as the host of this call.",
         "HTTP 403 · forbidden · ONLY THE HOST may stop · /p"},
        {"409", 409, "{}", "That already happened (the call was stopped elsewhere). Refreshing.",
         "HTTP 409 · unknown · {} · /p"},
        {"503", 503, "[1]",
         "The server can't take audio right now. Keep this app open; it retries by itself.",
         "HTTP 503 · unknown · [1] · /p"},
        {"302", 302, "", "Something went wrong talking to the server. Details below.",
         "HTTP 302 · unknown ·  · /p"},
        {"agent hint", 429, R"({"error":{"code":"slow","details":{"agent":"retry after 5s"}}})",
         "Something went wrong talking to the server. Details below.",
         "HTTP 429 · slow · {\"error\":{\"code\":\"slow\",\"details\":{\"agent\":\"retry after "
         "5s\"}}} · /p · agent: retry after 5s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPFailure failure(c.status, QString::fromUtf8(c.body), QStringLiteral("/p"));
        EXPECT_EQ(failure.humanLine(), QString::fromUtf8(c.humanLine));
        // The localized description is the human line in every case.
        EXPECT_EQ(failure.localizedDescription(), QString::fromUtf8(c.humanLine));
        EXPECT_EQ(failure.detailLine(), QString::fromUtf8(c.detailLine));
    }
}

// A string "error" is the code and "message" wins as the message, with "error_description" next. A
// body that is not an object, or fields that are not strings, give no code, message or hint.
TEST(HTTPFailure, readsTheServerFieldsInOrder) {
    HTTPFailure both(400, R"({"error":"bad_input","message":"Fix it."})", meetPath);
    EXPECT_EQ(both.serverCode(), QStringLiteral("bad_input"));
    EXPECT_EQ(both.serverMessage(), QStringLiteral("Fix it."));
    HTTPFailure description(400, R"({"error":"x","error_description":"Say more."})", meetPath);
    EXPECT_EQ(description.serverMessage(), QStringLiteral("Say more."));
    HTTPFailure array(500, "[1,2]", meetPath);
    EXPECT_FALSE(array.serverCode());
    EXPECT_FALSE(array.serverMessage());
    EXPECT_FALSE(array.agentHint());
    HTTPFailure notString(500, R"({"error":{"code":7,"message":null}})", meetPath);
    EXPECT_FALSE(notString.serverCode());
    EXPECT_FALSE(notString.serverMessage());
}

// 408, 429 and the whole 5xx range retry; other 4xx do not. A host refusal also counts as needing
// sign-in, as a 401 does.
TEST(HTTPFailure, classifiesRetriesAndSignIn) {
    for (int status : {408, 429, 500, 599})
        EXPECT_TRUE(HTTPFailure(status, "", "/").retryable()) << status;
    for (int status : {400, 401, 404, 409})
        EXPECT_FALSE(HTTPFailure(status, "", "/").retryable()) << status;
    HTTPFailure hostRefusal(403, R"({"error":{"code":"host_required"}})", "/");
    EXPECT_TRUE(hostRefusal.isHostRefusal());
    EXPECT_TRUE(hostRefusal.needsSignIn());
    EXPECT_TRUE(HTTPFailure(401, "", "/").needsSignIn());
    EXPECT_FALSE(HTTPFailure(404, "", "/").needsSignIn());
}

// The token-shaped word becomes [redacted], the CR LF pair collapses to one space, and the
// 5000-character tail is cut to keep the line under 2200. The " · /p" suffix survives the cut.
TEST(HTTPFailure, keepsTokensAndHugeBodiesOutOfTheDetails) {
    const QString body = QStringLiteral("token cses_abcDEF123-_.xyz echoed\r\nline two\n") +
                         QString(5000, QLatin1Char('x'));
    HTTPFailure failure(500, body, QStringLiteral("/p"));
    const QString details = failure.detailLine();
    EXPECT_FALSE(details.contains(QStringLiteral("cses_")));
    EXPECT_FALSE(details.contains(QStringLiteral("abcDEF123")));
    EXPECT_TRUE(details.contains(QStringLiteral("[redacted] echoed line two")));
    EXPECT_FALSE(details.contains(QLatin1Char('\n')));
    EXPECT_LT(details.size(), 2200);
    EXPECT_TRUE(details.endsWith(QStringLiteral(" · /p")));

    // A 4xx message that echoes a token never reaches the member.
    HTTPFailure echoed(422, R"({"message":"Session cses_secret is invalid."})", "/p");
    // A message that passed the other checks is still refused for the token it contains.
    EXPECT_EQ(echoed.humanLine(), HTTPFailure::fallbackLine);
}

// Typed errors give details as "type · number · description · path", and a plain PenlowError gives
// "message · path". The human line is picked from the type or from wording in the message, such as
// secret store, sign-in, audio server, upload or missing field. A plain message that passes
// isHumanText is shown, cut to its first sentence. A storage failure keeps only the Code element
// of its body, and a code holding a line end becomes "unknown". A null detailLine skips that
// check.
TEST(ErrorPresentation, classifiesEveryKindOfError) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* humanLine;
        const char* detailLine;
    };
    const Case cases[] = {
        {"transport",
         [] { throw TransportError(TransportError::Kind::cannotConnect, "Could not connect."); },
         "The server can't take audio right now. Keep this app open; it retries by itself.",
         "penlow.TransportError · 3 · Could not connect. · /p"},
        {"system audio",
         [] { throw AudioCaptureError::systemAudioStartFailed("No monitor source."); },
         "System audio could not start — open your sound settings, check that an output device is "
         "selected and the audio server is running, then quit and reopen the app.",
         nullptr},
        {"microphone", [] { throw AudioCaptureError::microphonePermissionDenied(); },
         "Microphone permission was refused — open your sound settings, check that a microphone is "
         "selected and allowed for Corvane Penlow, then quit and reopen the app.",
         nullptr},
        {"decoding", [] { throw DecodingError("The data is not JSON."); },
         "The server sent an unexpected response. Try again; details are below.",
         "penlow.DecodingError · 0 · The data is not JSON. · /p"},
        {"secret store", [] { throw PenlowError("Secret store refused the item (code 2)."); },
         "Your saved sign-in could not be opened — unlock your login keyring, allow Corvane Penlow "
         "access, and sign in again.",
         "Secret store refused the item (code 2). · /p"},
        {"token text", [] { throw PenlowError("Got cses_abc back."); },
         "Sign-in could not finish. Choose Sign in to try again.", "Got [redacted] back. · /p"},
        {"sign-in refused", [] { throw PenlowError("Sign-in refused: access_denied."); },
         "Sign-in could not finish. Choose Sign in to try again.",
         "Sign-in refused: access_denied. · /p"},
        {"audio server", [] { throw PenlowError("The audio server refused the stream."); },
         "Audio could not be recorded — check your audio device and permissions, then start a new "
         "call.",
         "The audio server refused the stream. · /p"},
        {"AAC", [] { throw std::runtime_error("AAC encoder failed"); },
         "Audio could not be recorded — check your audio device and permissions, then start a new "
         "call.",
         "std::runtime_error · 0 · AAC encoder failed · /p"},
        {"FFmpeg", [] { throw PenlowError("Encoding call audio failed (FFmpeg -22) — retry."); },
         "Audio could not be recorded — check your audio device and permissions, then start a new "
         "call.",
         nullptr},
        {"storage refusal",
         [] {
             throw StorageFailure(403, "<Error><Code>AccessDenied</Code><Sig>s3cr3t</Sig></Error>",
                                  "/bucket/key");
         },
         "The server can't take audio right now. Keep this app open; it retries by itself.",
         "HTTP 403 · AccessDenied · /bucket/key"},
        {"storage code with a line end",
         [] { throw StorageFailure(403, R"({"code":"AccessDenied\n"})", "/bucket/key"); },
         "The server can't take audio right now. Keep this app open; it retries by itself.",
         "HTTP 403 · unknown · /bucket/key"},
        {"missing field",
         [] {
             throw PenlowError(
                 "The server response is missing id — check the server version and retry.");
         },
         "The server sent an incomplete response. Try again; details are below.", nullptr},
        {"upload URL", [] { throw PenlowError("The upload URL is not secure."); },
         "The server can't take audio right now. Keep this app open; it retries by itself.",
         nullptr},
        {"storage", [] { throw PenlowError("The storage service did not request the upload."); },
         "The server can't take audio right now. Keep this app open; it retries by itself.",
         nullptr},
        {"verification URL",
         [] { throw PenlowError("The sign-in response has an unexpected verification URL."); },
         "The sign-in page could not be opened. Choose Sign in to try again.", nullptr},
        {"human plain error",
         [] {
             throw PenlowError(
                 "The call name and counterpart are required — fill in both before starting.");
         },
         "The call name and counterpart are required — fill in both before starting.", nullptr},
        {"two sentences", [] { throw PenlowError("Volume is 2.5 dB too low. Move closer."); },
         "Volume is 2.5 dB too low.", nullptr},
        {"not human",
         [] { throw PenlowError("No HTTP response — check the server URL and retry."); },
         "Something went wrong. Try again; details are below.",
         "No HTTP response — check the server URL and retry. · /p"},
        {"cancellation", [] { throw CancellationError(); },
         "Something went wrong. Try again; details are below.",
         "penlow.CancellationError · 0 · The task was cancelled. · /p"},
        {"http failure ignores path", [] { throw HTTPFailure(404, "", "/x"); },
         "That call no longer exists on the server.", "HTTP 404 · unknown ·  · /x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The exception is captured as an exception_ptr because that is what ErrorPresentation::of
        // takes.
        std::exception_ptr error;
        try {
            c.thrower();
        } catch (...) {
            error = std::current_exception();
        }
        const auto presentation = ErrorPresentation::of(error, QStringLiteral("/p"));
        EXPECT_EQ(presentation.humanLine(), QString::fromUtf8(c.humanLine));
        if (c.detailLine) {
            EXPECT_EQ(presentation.detailLine(), QString::fromUtf8(c.detailLine));
        }
    }
    // Built directly with no path, the details carry no " · /p" suffix.
    EXPECT_EQ(ErrorPresentation(PenlowError("No HTTP response — check the server URL and retry."))
                  .detailLine(),
              QStringLiteral("No HTTP response — check the server URL and retry."));
    EXPECT_EQ(ErrorPresentation(AudioCaptureError::microphonePermissionDenied()).detailLine(),
              QStringLiteral("penlow.AudioCaptureError · 1 · ") +
                  AudioCaptureError::microphonePermissionDenied().localizedDescription());
}

// Only a PenlowError that is not a sign-in refusal gets "\nLast response: " plus the diagnostic's
// details. HTTP and transport failures, refusals, and a missing diagnostic give the same result as
// presenting the error alone.
TEST(ErrorPresentation, signInFailureAddsTheLastResponseOnlyToPlainErrors) {
    const ErrorPresentation diagnostic(
        QStringLiteral("x"), QStringLiteral("HTTP 500 · unknown · boom · /v1/auth/device/token"));
    const PenlowError plain(QStringLiteral("The sign-in expired — try again."));
    EXPECT_EQ(ErrorPresentation::signInFailure(plain, diagnostic).detailLine(),
              QStringLiteral("The sign-in expired — try again.\nLast response: HTTP 500 · unknown "
                             "· boom · /v1/auth/device/token"));
    EXPECT_EQ(ErrorPresentation::signInFailure(plain, std::nullopt), ErrorPresentation(plain));
    const HTTPFailure failure(500, "boom", "/v1/auth/device/token");
    EXPECT_EQ(ErrorPresentation::signInFailure(failure, diagnostic), ErrorPresentation(failure));
    const TransportError transport(TransportError::Kind::timedOut, "Timed out.");
    EXPECT_EQ(ErrorPresentation::signInFailure(transport, diagnostic),
              ErrorPresentation(transport));
    const PenlowError refused(QStringLiteral("Sign-in refused: access_denied."));
    EXPECT_EQ(ErrorPresentation::signInFailure(refused, diagnostic), ErrorPresentation(refused));
}

// Rejected: blank text, dotted host-like words, numbers next to error or status wording, several
// lines, braces, key or token wording, token-shaped words and markup. "404 percent" and "2.5" show
// that a number alone is not disqualifying.
TEST(ErrorPresentation, humanTextTest) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"   \n ", false},
        {"Visit example.com for help.", false},
        {"Ask at team.ai now.", false},
        {"See docs.corvane.io/meet/help please.", false},
        {"Got error 404 from upstream.", false},
        {"Failed with status: 503.", false},
        {"Line one.\nLine two.", false},
        {"Use the {title} field.", false},
        {"Paste your API key here.", false},
        {"Your token expired.", false},
        {"Session cses_abc is invalid.", false},
        {"Use <b>bold</b>.", false},
        {"Your sign-in is no longer valid. Sign in again — your audio is safe.", true},
        {"The call name and counterpart are required — fill in both before starting.", true},
        {"Error handling is 404 percent better.", true},
        {"Version 2.5 is required.", true},
    };
    for (const auto& [text, human] : cases)
        EXPECT_EQ(ErrorPresentation::isHumanText(QString::fromUtf8(text)), human) << text;
}

// Text is trimmed and cut after the first ., ! or ? that is followed by a space, so "2.5" and
// "Dotted.name" stay whole. Without such a mark, the whole trimmed text comes back.
TEST(ErrorPresentation, firstSentence) {
    const std::pair<const char*, const char*> cases[] = {
        {"  Version 2.5 is out. Update now.  ", "Version 2.5 is out."},
        {"Stop! Then go.", "Stop!"},
        {"Really? Yes.", "Really?"},
        {" no mark at all ", "no mark at all"},
        {"Ends here.", "Ends here."},
        {"Dotted.name stays whole", "Dotted.name stays whole"},
    };
    for (const auto& [text, sentence] : cases)
        EXPECT_EQ(ErrorPresentation::firstSentence(QString::fromUtf8(text)),
                  QString::fromUtf8(sentence));
}

} // namespace
} // namespace penlow
