/*
 * Tests SegmentUploader's three-step road for one segment: a presign POST, a PUT to the returned
 * storage URL, and a completion POST. uploadAll runs one upload in a TaskHandle and, whenever it
 * sleeps on the manual clock, records that wait and moves the clock past it, so retry back-off
 * shows as a list of seconds. The cases check the exact requests, chunks the server already holds,
 * which presign answers are refused at once, the back-off timing, which failures are not retried,
 * and storage answers that are hostile or carry signatures.
 */
#include "async/task_handle.h"
#include "server/http_failure.h"
#include "server/storage_failure.h"
#include "upload_fixture.h"

#include <gtest/gtest.h>

namespace penlow {
namespace {

using fake::FakeResponse;
using test::UploadFixture;

class SegmentUploaderTest : public ::testing::Test {
protected:
    /// Runs one upload to the end, moving the manual clock past its waits,
    /// and returns the waits it asked for.
    std::vector<double> uploadAll(const AudioSegment& segment,
                                  std::exception_ptr* failure = nullptr) {
        std::vector<double> waits;
        // The uploader is copied into the task's lambda, so the task does not depend on this stack
        // frame.
        const SegmentUploader uploader = f.uploader();
        TaskHandle<void> upload([uploader, segment](CancellationToken token) {
            return uploader.upload(segment, token);
        });
        while (!upload.isFinished()) {
            // Waits until the upload ends or sleeps; if it slept, the first pending sleep is
            // recorded and advanced past, and the loop goes on.
            test::spinUntil([&] { return upload.isFinished() || f.clock->sleeperCount() > 0; });
            if (const auto sleeps = f.clock->pendingSleeps(); !sleeps.empty()) {
                waits.push_back(toSeconds(sleeps.front()));
                f.clock->advance(sleeps.front());
            }
        }
        // value() rethrows whatever the upload threw; it is stored when the caller passed
        // `failure`, and rethrown otherwise.
        try {
            test::run(upload.value());
        } catch (...) {
            if (!failure)
                throw;
            *failure = std::current_exception();
        }
        return waits;
    }

    UploadFixture f;
};

TEST_F(SegmentUploaderTest, presignsPutsAndCompletesWithTheExactRequests) {
    const AudioSegment segment = UploadFixture::segment(AudioChannel::remote, 0, 1234);
    // No waits means no retry.
    EXPECT_TRUE(uploadAll(segment).empty());

    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].line(), "POST " + f.presignPath());
    // The chunk UUID is sent in upper case, without braces.
    const std::string uuid =
        segment.chunkUUID().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // The body's keys are in alphabetical order and the length is the segment's 1234 bytes.
    EXPECT_EQ(
        requests[0].body,
        R"({"chunk_uuid":")" + uuid +
            R"(","content_length":1234,"content_type":"audio/aac","kind":"audio_remote","recording_id":"rec-1"})");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].path.rfind("/storage/", 0), 0u);
    EXPECT_EQ(requests[1].header("Content-Type"), "audio/aac");
    // The presigned query goes back byte for byte, escapes and all.
    EXPECT_EQ(requests[1].query.rfind("X-Credential=fake%2F20240101%2Fstorage&X-Expires=600&", 0),
              0u);
    // The storage PUT carries the content type but none of the meet credentials.
    for (const char* credential : {"x-session-token", "Authorization", "Cookie"})
        EXPECT_FALSE(requests[1].hasHeader(credential)) << credential;
    EXPECT_EQ(requests[1].body, segment.bytes().toStdString());
    EXPECT_EQ(requests[2].line(), "POST " + f.completePath());
    EXPECT_EQ(requests[2].json()["content_length"], 1234);

    const auto done = f.recordings.completions("audio_remote");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].chunkUUID, uuid);
}

TEST_F(SegmentUploaderTest, aChunkTheServerAlreadyHoldsNeedsNoPutNorCompletion) {
    // A presign answer whose state is "complete" ends the upload with no PUT and no completion.
    f.server.script("POST", f.presignPath(), FakeResponse::json(200, {{"state", "complete"}}));
    uploadAll(UploadFixture::segment(AudioChannel::local, 0));
    EXPECT_EQ(f.server.lines(), std::vector<std::string>{"POST " + f.presignPath()});
}

TEST_F(SegmentUploaderTest, refusesUnsafeOrOddPresignAnswersWithoutRetrying) {
    const std::string insecure = "The upload URL is insecure — configure HTTPS storage and retry.";
    struct Case {
        nlohmann::json answer;
        std::string message; // empty: the upload goes ahead
    };
    const std::string origin = f.server.origin();
    // In order: segment_id missing; plain http to a non-loopback host; an ftp scheme; a relative
    // URL; a host with a space; a lowercase "put" method.
    const std::vector<Case> cases = {
        {{{"upload_url", origin + "/storage/x"}},
         "The server response is missing segment_id — check the server version and retry."},
        {{{"segment_id", "s"}, {"upload_url", "http://example.com/storage/x"}}, insecure},
        {{{"segment_id", "s"}, {"upload_url", "ftp://127.0.0.1/x"}}, insecure},
        {{{"segment_id", "s"}, {"upload_url", "/storage/x"}}, insecure},
        {{{"segment_id", "s"}, {"upload_url", "http://exa mple.com/x"}},
         "The upload URL is invalid — check the storage service configuration and retry."},
        {{{"segment_id", "s"}, {"upload_url", origin + "/storage/x"}, {"method", "put"}},
         "The storage service did not request PUT — fix the presign method and retry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        f.server.clearRequests();
        f.server.script("POST", f.presignPath(), FakeResponse::json(200, c.answer));
        std::exception_ptr failure;
        const auto waits = uploadAll(UploadFixture::segment(AudioChannel::local, 0), &failure);
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const PenlowError& error) {
            EXPECT_EQ(error.message().toStdString(), c.message);
        }
        // Every refusal is thrown on the first attempt: no wait, and the presign is the only
        // request.
        EXPECT_TRUE(waits.empty());
        EXPECT_EQ(f.server.requestCount(), 1u);
    }
}

TEST_F(SegmentUploaderTest, loopbackHttpAndANonTextMethodGoAhead) {
    // The fake storage listens on IPv4 only: for "[::1]" the address is taken
    // when the failure is a refused connection rather than the insecure-URL error.
    const std::string port = std::to_string(f.server.port());
    // Plain http is let through for the loopback names.
    for (const std::string host : {"localhost", "127.0.0.1", "[::1]"}) {
        SCOPED_TRACE(host);
        f.server.clearRequests();
        const nlohmann::json answer = {
            {"segment_id", "seg-x"},
            {"upload_url", "http://" + host + ":" + port + "/storage/unknown"},
            {"method", 7}};
        f.server.script("POST", f.presignPath(), FakeResponse::json(200, answer));
        std::exception_ptr failure;
        uploadAll(UploadFixture::segment(AudioChannel::local, 0), &failure);
        // Only a PenlowError counts as the insecure refusal; other failures, such as the refused
        // connection for "[::1]", are ignored.
        bool insecure = false;
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const PenlowError&) {
            insecure = true;
        } catch (...) {
        }
        EXPECT_FALSE(insecure);
        if (host != "[::1]") {
            const auto lines = f.server.lines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], "PUT /storage/unknown");
        }
    }
}

TEST_F(SegmentUploaderTest, passingFailuresAreRetriedAfterPointFourThenPointEightSeconds) {
    // One 503 on the PUT: the retry starts again from the presign, so presign and PUT are each
    // sent twice and the completion once, after a single 0.4 s wait.
    f.recordings.scriptPut(FakeResponse::error(503, "busy", "busy"));
    EXPECT_EQ(uploadAll(UploadFixture::segment(AudioChannel::local, 0)),
              (std::vector<double>{0.4}));
    EXPECT_EQ(f.count("POST " + f.presignPath()), 2);
    EXPECT_EQ(f.count("PUT /storage/"), 2);
    EXPECT_EQ(f.count("POST " + f.completePath()), 1);

    f.server.clearRequests();
    // Three failing presigns: attempt 1 fails and waits 0.4 s, attempt 2 fails and waits 0.8 s,
    // and attempt 3's 500 is thrown.
    for (int i = 0; i < 3; ++i)
        f.server.script("POST", f.presignPath(), FakeResponse::error(500, "oops", "Server broke."));
    std::exception_ptr failure;
    EXPECT_EQ(uploadAll(UploadFixture::segment(AudioChannel::local, 1), &failure),
              (std::vector<double>{0.4, 0.8}));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const HTTPFailure& error) {
        EXPECT_EQ(error.status(), 500);
    }
}

TEST_F(SegmentUploaderTest, refusalsAndAStoppedRecordingAreThrownAtOnce) {
    // 404 and 401 are thrown after the single presign, without any wait.
    for (int status : {404, 401}) {
        f.server.clearRequests();
        f.server.script("POST", f.presignPath(), FakeResponse::error(status, "no", "No."));
        std::exception_ptr failure;
        EXPECT_TRUE(uploadAll(UploadFixture::segment(AudioChannel::local, 0), &failure).empty());
        EXPECT_EQ(f.server.requestCount(), 1u);
        ASSERT_TRUE(failure);
        EXPECT_THROW(std::rethrow_exception(failure), HTTPFailure);
    }

    f.meet.withMeetings([](auto& meetings) { meetings["m1"].parts.back().state = "stopped"; });
    f.server.clearRequests();
    const std::string origin = f.server.origin();
    f.server.script(
        "POST", f.presignPath(),
        FakeResponse::json(200, {{"segment_id", "s"}, {"upload_url", origin + "/storage/s"}}));
    f.recordings.scriptPut(FakeResponse::empty(200));
    // The PUT succeeds, but the completion reports the recording stopped, which is thrown as a
    // PenlowError instead of counting as a completion.
    f.server.script("POST", f.completePath(),
                    FakeResponse::json(200, {{"recording_state", "stopped"}}));
    std::exception_ptr failure;
    uploadAll(UploadFixture::segment(AudioChannel::local, 0), &failure);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(), QString("The server stopped this recording — open the call in "
                                           "your browser to review the saved audio."));
    }
}

TEST_F(SegmentUploaderTest, hostileStorageAnswersFailCleanly) {
    // 30,000 levels in 60 KB: small enough to be read for its code.
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    f.recordings.scriptPut(FakeResponse::text(403, deep, "application/json"));
    std::exception_ptr failure;
    EXPECT_TRUE(uploadAll(UploadFixture::segment(AudioChannel::local, 0), &failure).empty());
    try {
        std::rethrow_exception(failure);
    } catch (const StorageFailure& error) {
        EXPECT_EQ(error.status(), 403);
        EXPECT_EQ(error.storageCode(), QString("unknown"));
    }

    // An endless answer to the PUT is cut at 64 KiB and tried again.
    f.server.clearRequests();
    // A 2^40-byte PUT answer is cut off, counted as a retryable failure with one 0.4 s wait, and
    // the second try completes.
    f.recordings.scriptPut(FakeResponse::streamed(200, 1ull << 40, false));
    EXPECT_EQ(uploadAll(UploadFixture::segment(AudioChannel::local, 1)),
              (std::vector<double>{0.4}));
    EXPECT_EQ(f.count("PUT /storage/"), 2);
    EXPECT_EQ(f.count("POST " + f.completePath()), 1);
    const auto logged = f.http.latestFailure();
    ASSERT_TRUE(logged);
    EXPECT_TRUE(
        logged->detailLine().contains("The server's answer was too large (more than 64 KiB)."))
        << logged->detailLine().toStdString();
}

TEST_F(SegmentUploaderTest, aStorageRefusalIsNoSignInFailureAndKeepsSignaturesOutOfTheLog) {
    fake::FakeResponse refused = FakeResponse::text(
        403,
        "<Error><Code>SignatureDoesNotMatch</Code><StringToSign>secret-sig</StringToSign></Error>",
        "application/xml");
    // The XML error's Code becomes storageCode; the 403 raises a StorageFailure rather than an
    // HTTPFailure, so no sign-in is asked for.
    f.recordings.scriptPut(refused);
    std::exception_ptr failure;
    EXPECT_TRUE(uploadAll(UploadFixture::segment(AudioChannel::local, 0), &failure).empty());
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const StorageFailure& error) {
        EXPECT_EQ(error.status(), 403);
        EXPECT_EQ(error.storageCode(), QString("SignatureDoesNotMatch"));
        EXPECT_TRUE(error.detailLine().startsWith("HTTP 403 · SignatureDoesNotMatch · /storage/"));
    }
    const auto logged = f.http.latestFailure();
    ASSERT_TRUE(logged);
    // Neither logged line may hold the signed text or the signature query parameter.
    for (const QString& text : {logged->detailLine(), logged->humanLine()}) {
        EXPECT_FALSE(text.contains("secret-sig")) << text.toStdString();
        EXPECT_FALSE(text.contains("X-Signature")) << text.toStdString();
    }
}

} // namespace
} // namespace penlow
