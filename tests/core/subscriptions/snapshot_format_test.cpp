/*
 * Tests the subscription snapshot's JSON decoder, its encoder and its date parser. A table of
 * decode cases builds documents from the fixture helpers, with one member swapped or appended.
 * Each case either runs a check on the decoded snapshot or expects a DecodingError. Round-trip
 * tests decode a fixture, re-encode it and compare the bytes. A code-built snapshot shows that an
 * exact double survives and an infinite one comes back absent. The date test measures each parsed
 * text as milliseconds after a fixed base instant, and a rejected text as nullopt.
 */
#include "subs_fixtures.h"

#include "base/error.h"

#include <functional>

using namespace penlow;
using penlow::test::documentJSON;
using penlow::test::fixture;
using penlow::test::seatJSON;

namespace {

using Check = std::function<void(const AISubsSnapshot&)>;

// One named document and what decoding it must give.
struct DecodeCase {
    const char* name;
    QByteArray json;
    Check check; // empty: the document must fail
};

// The seat helper writes a single seat, so index 0 is the seat under test; at() throws instead of
// reading past an empty vector.
const AISubsSnapshot::Seat& onlySeat(const AISubsSnapshot& s) {
    return s.seats.at(0);
}

// Enumerations are matched on their exact wire text, and any other text reads as unknown. A wrong
// JSON type, a missing required member or an out-of-range number makes the whole document fail.
TEST(SnapshotFormat, DecodesStrictlyAndReadsUnknownEnumerationsAsUnknown) {
    const std::vector<DecodeCase> cases{
        {"unknown provider",
         documentJSON(
             seatJSON().replace("\"claude\",\"provider_label", "\"gemini\",\"provider_label")),
         [](const auto& s) {
             // The search text takes in the following key, so only the provider value is replaced
             // and the id, which shares its prefix, stays as it is.
             EXPECT_EQ(onlySeat(s).provider, AISubsProvider::unknown);
         }},
        {"verb top-up", documentJSON(seatJSON().replace(R"("verb":"ok")", R"("verb":"top-up")")),
         [](const auto& s) {
             EXPECT_EQ(onlySeat(s).advice.verb, AISubsAdviceVerb::topUp);
         }},
        {"verb switch-model",
         documentJSON(seatJSON().replace(R"("verb":"ok")", R"("verb":"switch-model")")),
         [](const auto& s) {
             EXPECT_EQ(onlySeat(s).advice.verb, AISubsAdviceVerb::switchModel);
         }},
        {"verb topUp is no verb",
         documentJSON(seatJSON().replace(R"("verb":"ok")", R"("verb":"topUp")")),
         [](const auto& s) {
             // The camel-case spelling is not the wire form, so it decodes as unknown rather than
             // as topUp.
             EXPECT_EQ(onlySeat(s).advice.verb, AISubsAdviceVerb::unknown);
         }},
        {"status null", documentJSON(seatJSON(R"(,"status":null)")),
         [](const auto& s) {
             // Status is optional. Null and a missing member both give an empty optional, an
             // unrecognised string gives a present unknown, and a number fails.
             EXPECT_FALSE(onlySeat(s).status);
         }},
        {"status missing", documentJSON(seatJSON()),
         [](const auto& s) {
             EXPECT_FALSE(onlySeat(s).status);
         }},
        {"status Stale", documentJSON(seatJSON(R"(,"status":"Stale")")),
         [](const auto& s) {
             EXPECT_EQ(onlySeat(s).status, AISubsStatus::unknown);
         }},
        {"status number", documentJSON(seatJSON(R"(,"status":3)")), {}},
        {"next empty", documentJSON(seatJSON()),
         [](const auto& s) {
             // documentJSON always writes "next":{}, so this is the empty map; the next three
             // cases show the member is required, may not be null and must map to text.
             EXPECT_TRUE(s.next.empty());
         }},
        {"next missing", R"({"fetched_at":"x","seats":[],"alerts":[],"timeline":[]})", {}},
        {"next null", R"({"fetched_at":"x","seats":[],"alerts":[],"next":null,"timeline":[]})", {}},
        {"next value not text",
         R"({"fetched_at":"x","seats":[],"alerts":[],"next":{"build":1},"timeline":[]})",
         {}},
        {"used_pct with a fraction",
         documentJSON(seatJSON(R"(,"windows":[{"kind":"session","label":"5h","used_pct":12.5}])")),
         {}},
        {"used_pct whole with a point",
         documentJSON(seatJSON(R"(,"windows":[{"kind":"session","label":"5h","used_pct":12.0}])")),
         [](const auto& s) {
             // used_pct is an integer field: 12.0 is taken as 12 because its fraction is zero,
             // while 12.5 fails.
             EXPECT_EQ(onlySeat(s).windows.at(0).usedPct, 12);
         }},
        {"used_pct at the 64-bit limit",
         documentJSON(seatJSON(
             R"(,"windows":[{"kind":"session","label":"5h","used_pct":9223372036854775807}])")),
         [](const auto& s) {
             // The nearest double to 2^63−1 is 2^63, so this exact match holds only if the text is
             // read without rounding through a double; one more than the limit fails.
             EXPECT_EQ(onlySeat(s).windows.at(0).usedPct, INT64_MAX);
         }},
        {"used_pct beyond 64 bits",
         documentJSON(seatJSON(
             R"(,"windows":[{"kind":"session","label":"5h","used_pct":9223372036854775808}])")),
         {}},
        {"used_pct as text",
         documentJSON(seatJSON(R"(,"windows":[{"kind":"session","label":"5h","used_pct":"12"}])")),
         {}},
        {"remaining_pct integer",
         documentJSON(
             seatJSON(R"(,"windows":[{"kind":"weekly","label":"7d","remaining_pct":12}])")),
         [](const auto& s) {
             // remaining_pct is a floating field, so the integer 12 reads as 12.0.
             EXPECT_EQ(onlySeat(s).windows.at(0).remainingPct, 12.0);
         }},
        {"window without label", documentJSON(seatJSON(R"(,"windows":[{"kind":"weekly"}])")), {}},
        {"error without message", documentJSON(seatJSON(R"(,"error":{"code":"x"})")), {}},
        {"live as a number", documentJSON(seatJSON().replace(R"("live":true)", R"("live":1)")), {}},
        {"id as a number", documentJSON(seatJSON().replace(R"("id":"claude:a")", R"("id":7)")), {}},
        {"note null", documentJSON(seatJSON().replace(R"("note":"")", R"("note":null)")), {}},
        {"alerts_detail missing", documentJSON(seatJSON()),
         [](const auto& s) {
             // A missing alerts_detail stays an empty optional, while [] gives a present empty
             // vector; the two are kept apart.
             EXPECT_FALSE(s.alertsDetail);
         }},
        {"alerts_detail empty", documentJSON(seatJSON(), R"(,"alerts_detail":[])"),
         [](const auto& s) {
             EXPECT_EQ(s.alertsDetail, std::vector<AISubsSnapshot::AlertDetail>{});
         }},
        {"alert detail without human",
         documentJSON(seatJSON(), R"(,"alerts_detail":[{"seat":"a"}])"),
         {}},
        {"top level is an array", "[]", {}},
        {"not UTF-8", "{\"fetched_at\":\"\xff\"}", {}},
        {"trailing garbage", documentJSON(seatJSON()) + "x", {}},
    };
    // Each case runs under its own trace, so a failure names the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.check) {
            // An Error from a case that should decode is recorded as a failure instead of ending
            // the loop, so the later cases still run.
            try {
                c.check(AISubsSnapshot::decode(c.json));
            } catch (const Error& error) {
                ADD_FAILURE() << "decoding failed: " << error.what();
            }
        } else {
            // Only DecodingError satisfies a failing case; any other exception type fails the
            // expectation.
            EXPECT_THROW(AISubsSnapshot::decode(c.json), DecodingError);
        }
    }
}

// Decodes, encodes and compares with the expected bytes, then decodes and encodes again to show
// the encoding is a fixed point.
TEST(SnapshotFormat, RichSnapshotRoundTripsByteStable) {
    const AISubsSnapshot read = AISubsSnapshot::decode(fixture("rich_snapshot.json"));
    const QByteArray written = read.encoded();
    // Keys in the format's order, absent members and unknown keys left out,
    // unrecognised enumerations written as "unknown".
    EXPECT_EQ(written, fixture("rich_snapshot.encoded.json"));
    const AISubsSnapshot again = AISubsSnapshot::decode(written);
    EXPECT_EQ(again, read);
    EXPECT_EQ(again.encoded(), written);
    // 9007199254740993 is 2^53+1, which no double can hold, so reading it back exactly shows the
    // integer path.
    EXPECT_EQ(read.seats.at(0).windows.at(2).usedPct, 9007199254740993);
}

TEST(SnapshotFormat, CodeBuiltSnapshotRoundTrips) {
    AISubsSnapshot snapshot = AISubsSnapshot::emptyDashboard();
    snapshot.fetchedAt = QStringLiteral("2026-03-01T12:00:00Z");
    auto seat = test::makeSeat(QStringLiteral("kimi:k"), AISubsProvider::kimi, QStringLiteral("k"));
    AISubsSnapshot::Window window;
    window.kind = AISubsWindowKind::credits;
    window.label = QStringLiteral("Balance");
    // 0.1 + 0.2 is 0.30000000000000004, so the equality at the end needs the encoder to write
    // every digit needed to read the same double back.
    window.remaining = 0.1 + 0.2;
    window.resetsInSeconds = std::numeric_limits<double>::infinity(); // JSON cannot carry it
    seat.windows.push_back(window);
    snapshot.seats.push_back(seat);

    const AISubsSnapshot read = AISubsSnapshot::decode(snapshot.encoded());
    EXPECT_FALSE(read.alertsDetail);
    EXPECT_FALSE(read.summary);
    EXPECT_EQ(read.seats.at(0).windows.at(0).remaining, 0.1 + 0.2);
    // The infinite reset time comes back as an empty optional, not as a number.
    EXPECT_FALSE(read.seats.at(0).windows.at(0).resetsInSeconds);
}

// Dates need a T, seconds, and a zone given as Z or ±hh:mm. A fraction of any length is cut to
// milliseconds: .123456 gives 123 and .2 gives 200. An offset is moved to UTC, so 14:30+02:00 is
// the base instant. Invalid calendar days, hour 24, trailing text and empty text fail.
TEST(SnapshotFormat, DateReadsRFC3339WithAndWithoutFraction) {
    const QDateTime base =
        QDateTime::fromString(QStringLiteral("2025-06-01T12:30:00Z"), Qt::ISODate);
    struct Case {
        const char* text;
        // nullopt means the text must be rejected.
        std::optional<qint64> msecsAfterBase;
    };
    const std::vector<Case> cases{
        {"2025-06-01T12:30:00Z", 0},
        {"2025-06-01T12:30:00.000Z", 0},
        {"2025-06-01T12:30:00.250Z", 250},
        {"2025-06-01T12:30:00.2Z", 200},
        {"2025-06-01T12:30:00.123456Z", 123},
        {"2025-06-01T14:30:00+02:00", 0},
        {"2025-06-01T10:30:00.5-02:00", 500},
        {"2024-02-29T00:00:00Z",
         base.msecsTo(QDateTime::fromString("2024-02-29T00:00:00Z", Qt::ISODate))},
        {"2025-06-01 12:30:00", std::nullopt},
        {"2025-06-01", std::nullopt},
        {"2025-06-01T12:30:00", std::nullopt},
        {"2025-06-01T12:30Z", std::nullopt},
        {"2025-06-01T12:30:00.Z", std::nullopt},
        {"2025-06-01T12:30:00+0200", std::nullopt},
        {"2025-02-29T12:30:00Z", std::nullopt},
        {"2025-13-01T12:30:00Z", std::nullopt},
        {"2025-06-01T24:00:00Z", std::nullopt},
        {"2025-06-01T12:30:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = AISubsSnapshot::date(QString::fromUtf8(c.text));
        // ASSERT stops this case before *date or *msecsAfterBase is read on a mismatch.
        ASSERT_EQ(date.has_value(), c.msecsAfterBase.has_value());
        if (date) {
            EXPECT_EQ(base.msecsTo(*date), *c.msecsAfterBase);
        }
    }
}

} // namespace
