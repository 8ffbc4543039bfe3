/*
 * Tests parseTimestamp, which reads the internet date-time form strictly and gives a UTC instant
 * or nothing. One table, of texts with a zone or no timestamp at all, runs under both
 * TimestampZone modes and must give the same results. A second table, of texts without a zone,
 * shows required refusing them while utcWhenAbsent reads them as UTC. expectParse checks presence
 * first, then the value and its UTC time spec.
 */
#include "base/timestamp.h"

#include <gtest/gtest.h>

#include <optional>

using namespace penlow;

namespace {

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// Most cases parse to this instant, many of them through an offset.
const QDateTime noon = utc(2025, 3, 1, 12, 0, 0);

struct Case {
    const char* text;
    std::optional<QDateTime> expected;
};

// The ASSERT returns on a presence mismatch, so the dereferences below run only when both sides
// hold a value.
void expectParse(const Case& c, TimestampZone zone) {
    const auto parsed = parseTimestamp(QString::fromUtf8(c.text), zone);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
        EXPECT_EQ(*parsed, *c.expected);
        // Callers compare and print these as UTC.
        EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
    }
}

// Texts that name a zone, or are no timestamp at all, read the same whether
// or not the caller demands a zone.
TEST(Timestamp, ReadsRFC3339DateTimesTheSameInEveryMode) {
    // Offsets are subtracted to reach UTC: 11:59 on March 2 at +23:59 is noon on March 1, and
    // 00:00 at -12:00 is noon too. The year 0000 becomes QDate year -1, as QDate has no year zero,
    // and it is a leap year like 2000, unlike 1900.
    const Case cases[] = {
        {"2025-03-01T12:00:00Z", noon},
        {"2025-03-01t12:00:00z", noon},
        // Fractions of any length, cut to the millisecond and never rounded
        // up into the next second.
        {"2025-03-01T12:00:00.5Z", noon.addMSecs(500)},
        {"2025-03-01T12:00:00.25Z", noon.addMSecs(250)},
        {"2025-03-01T12:00:00.123Z", noon.addMSecs(123)},
        {"2025-03-01T12:00:00.123456Z", noon.addMSecs(123)},
        {"2025-03-01T12:00:00.9999999999999999999Z", noon.addMSecs(999)},
        {"2025-03-01T12:00:00.0000000000000000000000000001Z", noon},
        // Offsets, to the edge of their range.
        {"2025-03-01T13:30:00+01:30", noon},
        {"2025-03-01T00:00:00-12:00", noon},
        {"2025-03-01T12:00:00-00:00", noon},
        {"2025-03-02T11:59:00+23:59", noon},
        {"2025-03-01T10:30:00.5-01:30", noon.addMSecs(500)},
        {"2024-02-29T01:00:00+02:00", utc(2024, 2, 28, 23, 0, 0)},
        {"2025-12-31T23:00:00-01:00", utc(2026, 1, 1, 0, 0, 0)},
        // Leap days and the ends of the year range.
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2000-02-29T00:00:00Z", utc(2000, 2, 29, 0, 0, 0)},
        {"0000-02-29T00:00:00Z", QDateTime(QDate(-1, 2, 29), QTime(0, 0), Qt::UTC)},
        {"9999-12-31T23:59:59.999Z", utc(9999, 12, 31, 23, 59, 59, 999)},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        // Fields out of range; a leap second is not kept either.
        {"2025-00-01T12:00:00Z", std::nullopt},
        {"2025-13-01T12:00:00Z", std::nullopt},
        {"2025-03-00T12:00:00Z", std::nullopt},
        {"2025-03-32T12:00:00Z", std::nullopt},
        {"2025-04-31T12:00:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T12:60:00Z", std::nullopt},
        {"2025-03-01T12:00:60Z", std::nullopt},
        {"2025-03-01T12:00:00+24:00", std::nullopt},
        {"2025-03-01T12:00:00+01:60", std::nullopt},
        // Not the internet form.
        {"", std::nullopt},
        {"2025-03-01", std::nullopt},
        {"2025-03-01T12:00Z", std::nullopt},
        {"2025-03-01 12:00:00Z", std::nullopt},
        {"20250301T120000Z", std::nullopt},
        {"12025-03-01T12:00:00Z", std::nullopt},
        {"+025-03-01T12:00:00Z", std::nullopt},
        {"2025-3-01T12:00:00Z", std::nullopt},
        {"2025-03-01T12:00:00.Z", std::nullopt},
        {"2025-03-01T12:00:00,5Z", std::nullopt},
        {"2025-03-01T12:00:00+0100", std::nullopt},
        {"2025-03-01T12:00:00+01", std::nullopt},
        {"2025-03-01T12:00:00+1:00", std::nullopt},
        {"2025-03-01T12:00:00 +01:00", std::nullopt},
        {"2025-03-01T12:00:00UTC", std::nullopt},
        {" 2025-03-01T12:00:00Z", std::nullopt},
        {"2025-03-01T12:00:00Z ", std::nullopt},
        {"2025-03-01T12:00:00Z\n", std::nullopt},
        {"2025-03-01T12:00:00Zjunk", std::nullopt},
        {"2025-03-01T12:00:00Z+01:00", std::nullopt},
        // Digits of other scripts (Arabic-Indic, full-width) are no digits here.
        {"\u0662\u0660\u0662\u0665-03-01T12:00:00Z", std::nullopt},
        {"2025-03-01T\uFF11\uFF12:00:00Z", std::nullopt},
    };
    // Every case runs under both modes, and SCOPED_TRACE names the text and the mode on failure.
    for (const TimestampZone zone : {TimestampZone::required, TimestampZone::utcWhenAbsent}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.text << " zone mode " << int(zone));
            expectParse(c, zone);
        }
    }
}

TEST(Timestamp, ATextWithoutAZoneIsUTCOnlyWhereTheCallerSaysSo) {
    // With no zone the mode decides only for valid texts; an impossible date, a bare decimal point
    // or missing seconds stay refused in both modes.
    const struct {
        const char* text;
        std::optional<QDateTime> whenRequired;
        std::optional<QDateTime> whenUTC;
    } cases[] = {
        {"2025-03-01T12:00:00", std::nullopt, noon},
        {"2025-03-01t12:00:00.75", std::nullopt, noon.addMSecs(750)},
        {"2024-02-29T23:59:59", std::nullopt, utc(2024, 2, 29, 23, 59, 59)},
        {"2025-02-29T12:00:00", std::nullopt, std::nullopt},
        {"2025-03-01T12:00:00.", std::nullopt, std::nullopt},
        {"2025-03-01T12:00", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text is checked once per mode, each against its own expectation.
        expectParse({c.text, c.whenRequired}, TimestampZone::required);
        expectParse({c.text, c.whenUTC}, TimestampZone::utcWhenAbsent);
    }
}

} // namespace
