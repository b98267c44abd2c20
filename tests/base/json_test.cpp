#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nivora {
namespace {

TEST(JsonRead, DescribesValuesTheWayEveryReaderErrorWordsThem)
{
    struct Case {
        const char* json;
        const char* expected;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected a string"},
        {"true", "invalid type: boolean `true`, expected a string"},
        {"5", "invalid type: integer `5`, expected a string"},
        {"-1", "invalid type: integer `-1`, expected a string"},
        {"50.5", "invalid type: floating point `50.5`, expected a string"},
        {"1e2", "invalid type: floating point `100.0`, expected a string"},
        {"[1]", "invalid type: sequence, expected a string"},
        {"{}", "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = parse_json(c.json);
        ASSERT_TRUE(value);
        EXPECT_EQ(json_read::as_string(*value).error().message, c.expected);
    }
    EXPECT_EQ(json_read::as_string(Json("a\"b")).value(), "a\"b");
    EXPECT_EQ(json_read::describe(Json("a\"b")), R"(string "a\"b")");
}

// Text pulled from a PDF can hold a lone UTF-16 surrogate, which JSON.stringify escapes and a
// strict lexer refused, failing the whole call.
TEST(JsonParse, LoneSurrogateEscapesReadAsReplacementCharacter)
{
    struct Case {
        const char* name;
        const char* json;
        const char* expected; // the string value, UTF-8
    };
    const Case cases[] = {
        {"lone high", R"("a\uD83Db")",
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low", R"("a\uDE00b")",
         "a\xEF\xBF\xBD"
         "b"},
        {"high at the end", R"("a\uD83D")", "a\xEF\xBF\xBD"},
        {"two highs", R"("\uD83D\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lower-case hex", R"("\udc00x")", "\xEF\xBF\xBDx"},
        {"reversed pair", R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"well-formed pair stays", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {"lone high before a pair", R"("\uD83D\uD83D\uDE00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"escaped backslash is not an escape", R"("\\uD83D")", "\\uD83D"},
        {"plain escapes stay", R"("\"\n\u00e9")", "\"\n\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = parse_json(c.json);
        ASSERT_TRUE(value) << value.error().message;
        EXPECT_EQ(value->get<std::string>(), c.expected);
    }

    // Keys and nested values too; text outside strings is still the lexer's to refuse.
    auto nested = parse_json(R"({"k\uD800":["\uDFFF",{"t":"\uD800"}]})");
    ASSERT_TRUE(nested) << nested.error().message;
    EXPECT_EQ(*nested, (Json{{"k\xEF\xBF\xBD", {"\xEF\xBF\xBD", {{"t", "\xEF\xBF\xBD"}}}}}));
    // Halves of a pair in two strings are two lone surrogates, not one character.
    EXPECT_EQ(*parse_json(R"(["\uD83D","\uDE00"])"), (Json{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}));
    EXPECT_FALSE(parse_json(R"(\uD800)"));
    EXPECT_FALSE(parse_json(R"("\uD8")"));
}

TEST(JsonRead, IntegersKeepTheirRanges)
{
    auto i64 = [](const char* text) { return json_read::as_i64(*parse_json(text)); };
    EXPECT_EQ(i64("-9223372036854775808").value(), INT64_MIN);
    EXPECT_EQ(i64("9223372036854775807").value(), INT64_MAX);
    EXPECT_EQ(i64("9223372036854775808").error().message,
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(i64("50.5").error().message, "invalid type: floating point `50.5`, expected i64");
    EXPECT_EQ(i64("1e2").error().message, "invalid type: floating point `100.0`, expected i64");

    auto u8 = [](const char* text) { return json_read::as_u8(*parse_json(text)); };
    EXPECT_EQ(u8("0").value(), 0);
    EXPECT_EQ(u8("255").value(), 255);
    EXPECT_EQ(u8("256").error().message, "invalid value: integer `256`, expected u8");
    EXPECT_EQ(u8("-1").error().message, "invalid value: integer `-1`, expected u8");
    EXPECT_EQ(u8("1.0").error().message, "invalid type: floating point `1.0`, expected u8");
}

struct Pair {
    std::string a;
    std::string b = "default";
};

Result<Pair> read_pair(const Json& value)
{
    Pair pair;
    json_read::Field fields[] = {
        {"a", true,
         [&](const Json& v) -> Result<void> {
             pair.a = TRY(json_read::as_string(v));
             return {};
         }},
        {"b", false,
         [&](const Json& v) -> Result<void> {
             pair.b = TRY(json_read::as_string(v));
             return {};
         }},
    };
    TRY(json_read::read_record(value, "Pair", fields));
    return pair;
}

TEST(JsonRead, RecordsReadFromObjectsAndArrays)
{
    struct Case {
        const char* name;
        const char* json;
        const char* error; // nullptr: reads
    };
    const Case cases[] = {
        {"object", R"({"a":"x","b":"y","z":1})", nullptr},
        {"optional field absent", R"({"a":"x"})", nullptr},
        {"required field absent", R"({"b":"y"})", "missing field `a`"},
        {"wrong field type", R"({"a":1})", "invalid type: integer `1`, expected a string"},
        {"array form", R"(["x","y"])", nullptr},
        {"short array", R"([])", "invalid length 0, expected struct Pair with 2 elements"},
        {"array with optional left out", R"(["x"])", nullptr},
        {"long array", R"(["x","y","z"])", "invalid length 3, expected fewer elements in array"},
        {"not a record", R"("x")", "invalid type: string \"x\", expected struct Pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = read_pair(*parse_json(c.json));
        if (c.error) {
            ASSERT_FALSE(pair);
            EXPECT_EQ(pair.error().message, c.error);
        } else {
            ASSERT_TRUE(pair) << pair.error().message;
            EXPECT_EQ(pair->a, "x");
        }
    }
}

TEST(JsonParse, LimitsDepthAndRecordsDuplicateKeys)
{
    std::string deep(128, '[');
    deep += std::string(128, ']');
    EXPECT_TRUE(parse_json(deep));
    EXPECT_FALSE(parse_json("[" + deep + "]"));
    EXPECT_FALSE(parse_json(""));
    EXPECT_FALSE(parse_json("{} {}"));
    EXPECT_FALSE(parse_json("[1,]"));
    EXPECT_TRUE(parse_json("  {\"a\":1}\n "));

    auto parsed = parse_json_text(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value["a"], 3);
    EXPECT_EQ(parsed->value["b"]["c"], 2);
    ASSERT_EQ(parsed->duplicate_keys.size(), 2u);
    EXPECT_EQ(parsed->duplicate_keys[0], (std::pair<std::string, std::string>{"/b", "c"}));
    EXPECT_EQ(parsed->duplicate_keys[1], (std::pair<std::string, std::string>{"", "a"}));
}

TEST(JsonWrite, IsCompactWithSortedKeysAndPointFloats)
{
    Json value = {{"b", 1.0}, {"a", {{"d", 2}, {"c", "é"}}}};
    EXPECT_EQ(to_json_text(value), R"({"a":{"c":"é","d":2},"b":1.0})");
    EXPECT_EQ(to_json_text(Json(std::string("\xff"))), "\"\xEF\xBF\xBD\"");
}

TEST(Base64, RoundTripsAndRefusesMalformedText)
{
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto encoded = base64_encode(text);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
    }
    EXPECT_EQ(base64_encode(std::string("foobar")), "Zm9vYmFy");
    for (const char* bad : {"Zm9", "Zm9v YmFy", "Zm=v", "Z===", "Zm9v!mFy"}) {
        EXPECT_FALSE(base64_decode(bad)) << bad;
    }
}

// The reader's message quotes the token it stopped in: a huge broken string made a huge error.
TEST(JsonParse, AnErrorQuotesAHugeTokenCutShort)
{
    const std::string text = "[\"" + std::string(1024 * 1024, 'a') + "\x01\"]";
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed);
    const std::string& message = parsed.error().message;
    EXPECT_LT(message.size(), 600u) << message.substr(0, 600);
    const std::string quoted = "last read: '\"" + std::string(199, 'a') + "\xE2\x80\xA6'";
    EXPECT_EQ(message.substr(message.size() - quoted.size()), quoted);
}

} // namespace
} // namespace nivora
