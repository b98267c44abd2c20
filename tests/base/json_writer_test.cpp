// The writer against the tree it replaces: the same bytes for every value, stored text and string.

#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace nivora {
namespace {

// What the tree path answered for a stored text: parsed, written again, null when not JSON.
std::string rebuilt(std::string_view text)
{
    auto parsed = parse_json(text);
    return parsed ? to_json_text(*parsed) : "null";
}

// Each call uses a writer of its own, so the text taken holds this one value and no comma or state
// from an earlier one.
std::string stored(std::string_view text)
{
    JsonWriter out;
    out.stored(text);
    return out.take().text;
}

std::string string_of(std::string_view value)
{
    JsonWriter out;
    out.string(value);
    return out.take().text;
}

// Every text is checked twice: whether is_written_json sees it as already in the written form, and
// whether the writer's bytes equal those of the tree. The two answers are independent. A text that
// is not spliced still has to match, either respelled, as {"b":1,"a":2} becomes {"a":1,"b":2}, or
// as null when it does not parse.
TEST(JsonWriter, StoredTextIsAnsweredAsTheTreeAnsweredIt)
{
    struct Case {
        const char* name;
        std::string text;
        bool spliced; // already in the written form, so taken as it is
    };
    // The rows come in pairs around each limit. 18446744073709551615 is 2^64-1 and
    // -9223372036854775808 is -2^63, so both fit a 64-bit integer and are spliced, while the next
    // number outwards is not. In the same way 128 nested arrays are spliced and 129 are not. Keys
    // compare by their decoded bytes: "\n" is 0x0A and sorts before "a", 0x61.
    const Case cases[] = {
        {"written object", R"({"a":[1,-2,true,null],"b":{"c":"d"}})", true},
        {"unicode", "{\"t\":\"ação ∑ 😀 \xC2\x80\"}", true},
        {"control escapes", R"({"t":"a\"b\\c\n\r\t\b\f\u0001\u001f"})", true},
        {"raw delete byte", "{\"t\":\"a\x7f\"}", true},
        {"empty containers", R"({"a":{},"b":[],"c":""})", true},
        {"largest integers", R"([18446744073709551615,-9223372036854775808])", true},
        {"bare string", R"("x")", true},
        {"keys out of order", R"({"b":1,"a":2})", false},
        {"repeated key", R"({"a":1,"a":2})", false},
        {"white space", R"({ "a" : 1 })", false},
        {"trailing space", "{\"a\":1} ", false},
        {"escaped slash", R"({"a":"\/"})", false},
        {"escaped letter", R"({"a":"\u0041"})", false},
        {"upper-case escape", R"({"a":"\u001F"})", false},
        {"long form of a short escape", R"({"a":"\u000a"})", false},
        {"escaped non-ASCII", R"({"a":"\u00e7"})", false},
        {"surrogate pair", R"({"a":"\ud83d\ude00"})", false},
        {"lone surrogate", R"({"a":"\ud800x"})", false},
        {"float", R"({"a":0.5})", false},
        {"float written with exponent", R"({"a":1e2})", false},
        {"integer float", R"({"a":1.0})", false},
        {"beyond unsigned range", R"([18446744073709551616])", false},
        {"beyond signed range", R"([-9223372036854775809])", false},
        {"negative zero", R"([-0])", false},
        {"escaped key order", R"({"\n":1,"a":2})", true},
        {"escaped key out of order", R"({"b":1,"\n":2})", false},
        {"damaged", R"({"a":)", false},
        {"empty", "", false},
        {"two values", "1 2", false},
        {"leading zero", "01", false},
        {"raw control byte", "\"a\x01\"", false},
        {"broken UTF-8", "\"a\xC3\"", false},
        {"overlong UTF-8", "\"\xC0\xAF\"", false},
        {"encoded surrogate", "\"\xED\xA0\x80\"", false},
        {"past U+10FFFF", "\"\xF4\x90\x80\x80\"", false},
        {"at the depth limit", std::string(128, '[') + std::string(128, ']'), true},
        {"past the depth limit", std::string(129, '[') + std::string(129, ']'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked apart from the output, because a writer that parsed and rebuilt every text would
        // pass the next line and yet never splice.
        EXPECT_EQ(is_written_json(c.text), c.spliced);
        EXPECT_EQ(stored(c.text), rebuilt(c.text));
    }
}

TEST(JsonWriter, StringsAreEscapedAsTheSerialiserEscapesThem)
{
    std::string every_ascii;
    // Starts at 0, so one string carries the NUL, all other control bytes, the quote, the
    // backslash and the delete byte through the comparison.
    for (int c = 0; c < 0x80; ++c)
        every_ascii += static_cast<char>(c);
    // The broken rows have no expected text written out: whatever the tree's serialiser makes of
    // bad UTF-8 is what the writer has to give. The last row passes its length, 12, since a string
    // built from the bare literal would end at the NUL.
    const std::string cases[] = {
        "",
        every_ascii,
        "ação, Ωmega, 😀, \xEF\xBF\xBF",
        "broken \xC3 in the middle",
        "cut at the end \xE2\x82",
        "overlong \xC0\xAF and surrogate \xED\xB0\x80",
        std::string("nul \0 inside", 12),
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(string_of(value), to_json_text(Json(value)));
    }
}

// Long runs are scanned eight bytes at a time: one special byte at every place of such a run.
TEST(JsonWriter, ASpecialByteAnywhereInALongRunIsSeen)
{
    struct Case {
        const char* name;
        std::string piece;
        bool plain; // goes into JSON text as it is
    };
    const Case cases[] = {
        {"quote", "\"", false},          {"backslash", "\\", false},
        {"line feed", "\n", false},      {"control", "\x01", false},
        {"last control", "\x1f", false}, {"space", " ", true},
        {"delete", "\x7f", true},        {"two-byte letter", "ç", true},
        {"three-byte sign", "€", true},  {"lone continuation", "\x80", false},
        {"cut sequence", "\xC3", false},
    };
    // Capitals: a backslash before any of them is no escape.
    const std::string run = "ABCDEFGHIJKLMNOPQRSTUVWX";
    for (const auto& c : cases) {
        // The run has 24 letters, three words of eight, and the upper bound is included. The piece
        // therefore stands at 25 places: before the run, at each offset inside every word, and
        // after the last letter, where a scan has no full word left.
        for (std::size_t at = 0; at <= run.size(); ++at) {
            const std::string value = run.substr(0, at) + c.piece + run.substr(at);
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            EXPECT_EQ(string_of(value), to_json_text(Json(value)));
            // The added quotes turn the value into a JSON string and shift the run by one byte
            // against the words of the scan. A quote inside ends the string early and leaves
            // letters behind it. A backslash after the last letter, at 24, escapes the closing
            // quote, so the string never ends.
            EXPECT_EQ(is_written_json("\"" + value + "\""), c.plain);
        }
    }
}

// Random values as the program writes them, then random damage to their text.
TEST(JsonWriter, RandomTextsAgreeWithTheTree)
{
    // A fixed seed gives the same values and the same damage on every run, so a failing round can
    // be repeated.
    std::mt19937 random(7);
    // Valid UTF-8 only: a tree holding broken text is written with replacements, so its text is
    // not what it parses back to. The damage below and the tables cover broken text.
    const std::string pieces[] = {"a", "b", "ç", "😀", "\\", "\"", "\n", "\x01", "\x7f", "0"};
    auto text_piece = [&] {
        std::string out;
        // Draws 0 to 3 pieces, so empty strings and empty keys occur too.
        for (int i = random() % 4; i > 0; --i)
            out += pieces[random() % std::size(pieces)];
        return out;
    };
    std::function<Json(int)> value = [&](int depth) -> Json {
        // Past depth 3 only the four scalar kinds can be drawn, which ends the recursion: at most
        // four containers lie inside each other, at depths 0 to 3.
        switch (random() % (depth > 3 ? 4 : 6)) {
        case 0:
            return nullptr;
        case 1:
            // The generator gives 0 to 2^32-1; taking 2^31 away spreads the integers over both
            // signs, from -2^31 to 2^31-1.
            return static_cast<std::int64_t>(random()) - (1LL << 31);
        case 2:
            return text_piece();
        case 3:
            return random() % 2 == 0;
        case 4: {
            Json list = Json::array();
            for (int i = random() % 4; i > 0; --i)
                list.push_back(value(depth + 1));
            return list;
        }
        default: {
            Json object = Json::object();
            // A key drawn twice replaces the earlier member, so the object may end up with fewer
            // members than rounds and never holds a repeated key.
            for (int i = random() % 4; i > 0; --i)
                object[text_piece()] = value(depth + 1);
            return object;
        }
        }
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string written = to_json_text(value(0));
        SCOPED_TRACE(written);
        EXPECT_TRUE(is_written_json(written));
        // Text the program wrote itself has to come back byte for byte, so it is compared with
        // itself and not with a second trip through the tree.
        EXPECT_EQ(stored(written), written);
        std::string damaged = written;
        const char bytes[] = {' ', ',', '"', '\\', '}', ']', '.', '\x80', 'e', '-'};
        // The text is never empty, as even an empty string is written as two quotes, so the
        // remainder is defined. One byte is overwritten, which need not break the JSON: a space
        // over the 2 of [1,23] leaves [1, 3], which has to come out as [1,3]. That is why the
        // answer is compared with the tree and not with null.
        damaged[random() % damaged.size()] = bytes[random() % std::size(bytes)];
        EXPECT_EQ(stored(damaged), rebuilt(damaged)) << damaged;
    }
}

// The calls name only values, keys and brackets; the commas and colons have to come from the
// writer. The sequence puts each kind of value behind another one in the same array, then a second
// key behind a closed array.
TEST(JsonWriter, RecordsJoinWithCommasAsTheTreeWritesThem)
{
    JsonWriter out;
    out.begin_object();
    out.key("a");
    out.begin_array();
    out.integer(-5);
    out.null();
    // An absent string still takes its place in the array as null, which gives the second of the
    // two nulls in the tree below.
    out.optional_string(std::nullopt);
    out.optional_string("x");
    out.stored(R"({"k":[1]})");
    out.value(Json{{"z", 1.5}});
    // An empty object behind other items needs a comma before it and none inside.
    out.begin_object();
    out.end_object();
    out.end_array();
    out.key("b");
    out.string("é");
    out.end_object();
    const Json tree = {
        {"a", {-5, nullptr, nullptr, "x", {{"k", {1}}}, {{"z", 1.5}}, Json::object()}}, {"b", "é"}};
    EXPECT_EQ(out.take().text, to_json_text(tree));
}

} // namespace
} // namespace nivora
