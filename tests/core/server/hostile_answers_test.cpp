// Answers a hostile server could send to the meet API over loopback: each
// ends in a clean failure of a known kind, and no secret of the request or of
// the answer reaches an error text or the failure log.

#include "base/error.h"
#include "coroutine_runner.h"
#include "meet_fixture.h"
#include "qstring_printer.h"
#include "server/error_presentation.h"
#include "server/http_failure.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace penlow {
namespace {

using fake::FakeResponse;

// Points at the list of the LogCapture now alive, so that the free handler function, which carries
// no state of its own, has somewhere to append; it is null while no capture exists.
QStringList* logLines = nullptr;

// Ignores the message type and context and keeps only the formatted text, so messages of every
// type end up in one list, in the order they were logged.
void keepLogLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    logLines->append(text);
}

// Everything the program logs while it lives.
class LogCapture {
public:
    // The pointer is set before the handler is installed, so the first message routed to
    // keepLogLine already has a list to land in.
    LogCapture() {
        logLines = &lines;
        m_previous = qInstallMessageHandler(keepLogLine);
    }
    // Puts back whichever handler was active before and only then clears the pointer, so no
    // message reaches keepLogLine after the list is gone.
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        logLines = nullptr;
    }
    QStringList lines;

private:
    QtMessageHandler m_previous;
};

// Builds a text answer with the given status that is labelled as JSON, so the body is read as a
// JSON answer would be.
FakeResponse jsonText(int status, const std::string& body) {
    return FakeResponse::text(status, body, "application/json");
}

// Example: deep(3) gives "[[[]]]", three nested empty arrays in 2 × levels bytes; deep(100000) is
// 200,000 bytes, well under the 4 MiB cap, so it can only fail on depth.
std::string deep(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

const std::string signedURL =
    "https://store.example/b/m1/remote-0.aac?X-Amz-Algorithm=AWS4-HMAC-SHA256&"
    "X-Amz-Credential=AKIAHOSTILE%2F20261212%2Fus-east-1%2Fs3%2Faws4_request&"
    "X-Amz-Security-Token=IQoHOSTILE&X-Amz-Signature=f00dfeedbeef";

// Matches only a TransportError of kind other whose text names the cap exactly as given, such as
// "4 MiB"; any other type, kind or wording does not match.
bool isTransportTooLarge(const std::exception& error, const char* limit) {
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    return transport && transport->kind() == TransportError::Kind::other &&
           transport->localizedDescription() ==
               QString("The server's answer was too large (more than %1).").arg(limit);
}

// Matches a DecodingError by its exact text, which sets the depth limit at 64 levels, so both the
// 200-level and the 100,000-level body must fail there.
bool isTooDeep(const std::exception& error) {
    const auto* decoding = dynamic_cast<const DecodingError*>(&error);
    return decoding && decoding->localizedDescription() ==
                           QString("The data is nested more than 64 levels deep.");
}

// Matches on type and status only; the texts themselves are checked for secrets further down.
bool isHTTPFailure(const std::exception& error, int status) {
    const auto* failure = dynamic_cast<const HTTPFailure*>(&error);
    return failure && failure->status() == status;
}

TEST(HostileAnswers, failCleanlyAndKeepEverySecretOutOfTextsAndLog) {
    constexpr std::uint64_t mebibyte = 1024ull * 1024;
    // 3 × gigabyte is over three billion bytes, far beyond the 4 MiB cap, so these cases can end
    // only if the client stops reading.
    constexpr std::uint64_t gigabyte = 1024 * mebibyte;
    const struct {
        const char* name;
        FakeResponse answer;
        std::function<bool(const std::exception&)> expected;
    } cases[] = {
        {"200 levels deep", jsonText(200, deep(200)), isTooDeep},
        {"100,000 levels deep", jsonText(200, deep(100000)), isTooDeep},
        {"an error body 30,000 levels deep", jsonText(500, deep(30000)),
         [](const std::exception& e) {
             // An error status takes precedence over its body: an error body too deep to decode
             // still ends as the server's HTTP failure and not as a DecodingError.
             return isHTTPFailure(e, 500);
         }},
        {"an error body 100,000 levels deep", jsonText(500, deep(100000)),
         [](const std::exception& e) {
             return isHTTPFailure(e, 500);
         }},
        {"3 GB of whitespace, endless", FakeResponse::streamed(200, 3 * gigabyte, false),
         [](const std::exception& e) {
             // No length is announced and the stream never ends, so the cut can only come from
             // counting bytes as they arrive.
             return isTransportTooLarge(e, "4 MiB");
         }},
        {"an error body of 3 GB", FakeResponse::streamed(503, 3 * gigabyte, false, "x"),
         [](const std::exception& e) {
             // The cap applies to error bodies as well; a 503 is cut off just as a 200 is.
             return isTransportTooLarge(e, "4 MiB");
         }},
        {"a Content-Length over the cap",
         FakeResponse::streamed(200, 5 * gigabyte, true, R"({"a":1})"),
         [](const std::exception& e) {
             // Here the announced length alone is over the cap, whatever body follows it.
             return isTransportTooLarge(e, "4 MiB");
         }},
        {"a cut-off presign answer holding a signed URL",
         jsonText(200, R"({"segment_id":"s1","upload_url":")" + signedURL),
         [](const std::exception& e) {
             // The JSON breaks off inside the URL string; decoding must fail without quoting the
             // partial input, which holds the credential, token and signature.
             return dynamic_cast<const DecodingError*>(&e);
         }},
        {"an error echoing the signed URL and the token",
         FakeResponse::error(400, "bad_upload",
                             "Upload to " + signedURL + " with cses_echoed refused."),
         [](const std::exception& e) {
             // The server's own error message contains the signed URL and a session-token-like
             // word; neither may reach the texts.
             return isHTTPFailure(e, 400);
         }},
        {"a plain error naming the signature",
         FakeResponse::text(403, "Signature X-Amz-Signature=f00dfeedbeef does not match."),
         [](const std::exception& e) {
             // A plain-text body, not JSON, that still names the signature value.
             return isHTTPFailure(e, 403);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture, so scripted answers, logs and stream counters do not
        // carry over from one case to the next.
        test::MeetFixture f;
        // The answer is scripted at the full path the server sees, while the call below uses the
        // path relative to the meetings root.
        const std::string path = f.at("/m1/recording/presign");
        f.server.script("POST", path, c.answer);
        // Created after the fixture, so it is destroyed first and puts the previous handler back
        // while the fixture still exists.
        LogCapture log;
        QStringList texts;
        try {
            test::run(f.api().call("/m1/recording/presign", "POST", JSON::Object{{"kind", "x"}}));
            ADD_FAILURE() << "the answer was taken";
            // Skips the checks below, which need an error to have been caught.
            continue;
        } catch (const std::exception& error) {
            EXPECT_TRUE(c.expected(error)) << describe(error).toStdString();
            // As every caller does with what it catches.
            const ErrorPresentation shown(error);
            // Logging here sends the presented lines into the capture, so the secret check also
            // covers what the log receives.
            shown.log();
            texts << describe(error) << shown.humanLine() << shown.detailLine();
        }
        // The client hangs up at its cap: the server could send no more than
        // the cap and what the socket buffers on either side hold.
        ASSERT_TRUE(test::spinUntil([&] { return f.server.streamsUnderway() == 0; }));
        // The 3 GB and 5 GB streams must stop far below 64 MiB, well before their full size.
        EXPECT_LT(f.server.streamedBytes(), 64 * mebibyte);
        // The client's own failure record, when one exists, is held to the same rules as the
        // caught error.
        if (const auto logged = f.http.latestFailure())
            texts << logged->humanLine() << logged->detailLine();
        texts << log.lines;
        // At least one captured line, from shown.log(), shows that the capture really received
        // messages.
        EXPECT_GE(log.lines.size(), 1);
        for (const QString& text : texts) {
            // A 4096-character bound keeps any echoed body, such as the 200,000-byte one, from
            // being carried over whole into a text.
            EXPECT_LT(text.size(), 4096);
            // One entry each for the URL's credential, signature and security token, the session
            // token prefix, and the storage host.
            for (const char* secret :
                 {"AKIAHOSTILE", "f00dfeedbeef", "IQoHOSTILE", "cses_", "store.example"})
                EXPECT_FALSE(text.contains(secret)) << text.left(300).toStdString();
        }
    }
}

} // namespace
} // namespace penlow
