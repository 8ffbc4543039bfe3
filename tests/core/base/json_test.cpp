/*
 * Tests the JSON value type end to end. parse builds a tree of kinds or throws DecodingError.
 * Lenient accessors answer null, empty or no value on a mismatch instead of throwing.
 * requiredString turns an unusable field into a PenlowError naming it, and serialized writes keys
 * sorted. Parsing stops at JSON::maxDepth levels without recursing, and a decoding error gives a
 * byte position but never input text.
 */
#include "base/error.h"
#include "base/json.h"

#include <gtest/gtest.h>

using penlow::DecodingError;
using penlow::JSON;
using penlow::PenlowError;

TEST(JSON, DecodesEveryKindInOrder) {
    const JSON object = JSON::parse(R"({"a":1})");
    EXPECT_EQ(object, JSON(JSON::Object{{"a", 1}}));

    const JSON list = JSON::parse(R"([true,null,"x",2.5])");
    ASSERT_EQ(list.array().size(), 4u);
    EXPECT_EQ(list.array()[0].kind(), JSON::Kind::boolean);
    EXPECT_EQ(list.array()[1].kind(), JSON::Kind::null);
    EXPECT_EQ(list.array()[2].string(), QString("x"));
    EXPECT_EQ(list.array()[3].number(), 2.5);

    EXPECT_EQ(JSON::parse("7").number(), 7.0);
    EXPECT_EQ(JSON::parse("\"top\"").string(), QString("top"));
}

TEST(JSON, RefusesWhatIsNotJSON) {
    // Covers empty input, an unclosed object, single quotes, a trailing comma, a truncated
    // literal, a byte that is not UTF-8 and content after a complete value.
    for (const char* bad : {"", "{", "{'a':1}", "[1,]", "nul", "\"\xff\"", "{} extra"})
        EXPECT_THROW(JSON::parse(QByteArray(bad)), DecodingError) << bad;
}

TEST(JSON, LenientAccessorsNeverFail) {
    const JSON meeting = JSON::parse(R"({"meeting":{"id":"m1"},"n":3,"b":true})");
    EXPECT_EQ(meeting["meeting"]["id"].string(), QString("m1"));
    EXPECT_TRUE(meeting["missing"]["id"].isNull());
    EXPECT_TRUE(JSON(JSON::Array{1})["id"].isNull());
    EXPECT_TRUE(JSON("text")["id"].isNull());
    EXPECT_TRUE(JSON()["id"].isNull());
    // A boolean is not read as a number, nor a number as a string or array; each accessor answers
    // only for its own kind.
    EXPECT_FALSE(meeting["b"].number().has_value());
    EXPECT_FALSE(meeting["n"].string().has_value());
    EXPECT_TRUE(meeting["n"].array().empty());
}

TEST(JSON, RequiredStringNamesTheMissingField) {
    const QString message =
        "The server response is missing id — check the server version and retry.";
    // An empty string, a number, an absent key, an array and a null top level all fail with one
    // message; a string of only whitespace still passes.
    for (const char* body : {R"({"id":""})", R"({"id":7})", R"({})", R"(["id"])", "null"}) {
        try {
            JSON::parse(body).requiredString("id");
            ADD_FAILURE() << body;
        } catch (const PenlowError& error) {
            EXPECT_EQ(error.message(), message) << body;
        }
    }
    EXPECT_EQ(JSON::parse(R"({"id":" "})").requiredString("id"), QString(" "));
}

TEST(JSON, SerializesSortedWithIntegralNumbersAsIntegers) {
    const JSON body(JSON::Object{{"title", "Call"},
                                 {"capture_protocol", 2},
                                 {"ratio", 0.5},
                                 {"big", 1e20},
                                 {"list", JSON::Array{true, nullptr}}});
    // Keys come out sorted, 2 prints without a fraction, and 1e20 prints in exponent form.
    EXPECT_EQ(
        body.serialized(),
        R"({"big":1e+20,"capture_protocol":2,"list":[true,null],"ratio":0.5,"title":"Call"})");
    EXPECT_EQ(JSON(QString::fromUtf8("é\"\n")).serialized(), QByteArray("\"é\\\"\\n\""));
}

TEST(JSON, EqualityIsStructural) {
    // Key order is ignored and 1 equals 1.0, but array order matters and a number never equals a
    // boolean.
    EXPECT_EQ(JSON::parse(R"({"a":1,"b":[1,2]})"), JSON::parse(R"({"b":[1,2],"a":1.0})"));
    EXPECT_NE(JSON::parse("[1,2]"), JSON::parse("[2,1]"));
    EXPECT_NE(JSON(1), JSON(true));
}

namespace {

QByteArray nested(std::size_t levels, const char* open, const char* close,
                  const char* innermost = "") {
    return QByteArray(open).repeated(levels) + innermost + QByteArray(close).repeated(levels);
}

} // namespace

TEST(JSON, RefusesNestingDeeperThanTheLimitWithoutRecursing) {
    const std::size_t limit = JSON::maxDepth;
    const JSON deepest = JSON::parse(nested(limit, "[", "]"));
    const JSON* level = &deepest;
    // Each step goes one level down, limit - 1 times, so the array reached is the innermost at
    // depth limit.
    for (std::size_t i = 1; i < limit; ++i)
        level = &level->array().at(0);
    EXPECT_EQ(level->kind(), JSON::Kind::array);
    EXPECT_TRUE(level->array().empty());
    // limit - 1 object wrappers around {} make exactly limit levels, which pass; the limit
    // wrappers in the loop below make limit + 1.
    EXPECT_EQ(JSON::parse(nested(limit - 1, "{\"a\":", "}", "{}"))["a"]["a"].kind(),
              JSON::Kind::object);

    // 100,000 levels would overflow the stack of anything recursive.
    for (const QByteArray& deep :
         {nested(limit + 1, "[", "]"), nested(limit, "{\"a\":", "}", "{}"), nested(200, "[", "]"),
          nested(100000, "[", "]"), nested(100000, "{\"k\":[", "]}"), QByteArray(100000, '[')}) {
        try {
            JSON::parse(deep);
            ADD_FAILURE() << deep.size() << " bytes parsed";
        } catch (const DecodingError& error) {
            // Every over-deep input, including the unclosed run of brackets, fails with this one
            // message.
            EXPECT_EQ(error.localizedDescription(),
                      QString("The data is nested more than 64 levels deep."));
        }
    }
}

TEST(JSON, ErrorTextsNeverQuoteTheInput) {
    const QByteArray cutOff =
        R"({"segment_id":"s1","upload_url":"https://store.example/b/k?X-Amz-Signature=f00d)";
    for (const QByteArray& bad :
         {cutOff, QByteArray(R"({"token":"cses_secret" "x"})"), QByteArray("cses_secret")}) {
        try {
            JSON::parse(bad);
            ADD_FAILURE() << bad.constData();
        } catch (const DecodingError& error) {
            const QString text = error.localizedDescription();
            EXPECT_TRUE(text.startsWith("The data is not valid JSON (at byte "))
                << text.toStdString();
            // Neither the cut-off URL nor the token text may appear; only the offset where parsing
            // stopped is given.
            EXPECT_FALSE(text.contains("f00d") || text.contains("secret") ||
                         text.contains("store.example"))
                << text.toStdString();
        }
    }
}
