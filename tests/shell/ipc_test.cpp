/*
 * Tests the functions that interpret a call from the page: comparing the invoke key, recognising
 * the app's origin, extracting the command name from the path, and splitting the body into plain
 * arguments and channel ids. The last test covers the opposite direction, writing channel counts
 * as JSON. Each function is checked alone through tables of inputs, most of them close to a valid
 * one, so that the exact border between accepted and refused is fixed.
 */
#include "shell/ipc.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nivora::shell {
namespace {

TEST(Ipc, InvokeKeyMustMatchExactly)
{
    // The key has 20 characters, so substr(0, 19) below removes just the last one.
    const std::string key = "Hj2@x.Q&9v=Lp0[w}Zk-";
    EXPECT_TRUE(key_matches(key, key));
    struct Case {
        const char* name;
        std::string presented;
    };
    const Case cases[] = {
        {"last character differs", key.substr(0, 19) + "+"},
        {"first character differs", "X" + key.substr(1)},
        {"one short", key.substr(0, 19)},
        {"one long", key + "a"},
        {"empty", ""},
        {"other case", "hj2@x.Q&9v=Lp0[w}Zk-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(key_matches(c.presented, key));
    }
    EXPECT_FALSE(key_matches("", "")); // a shell without a key accepts nothing
}

TEST(Ipc, OnlyTheAppOriginCounts)
{
    struct Case {
        const char* uri;
        bool app;
    };
    const Case cases[] = {
        {"nivora://localhost/index.html", true},
        {"nivora://localhost/", true},
        {"nivora://localhost", true},
        {"nivora://localhost?x", true},
        {"nivora://localhost#top", true},
        {"nivora://localhost.evil.example/", false},
        {"nivora://localhostx/", false},
        {"nivora://localhost:8080/", false},
        {"http://localhost/", false},
        {"https://nivora.example/", false},
        {"null", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(uri_has_origin(c.uri, "nivora://localhost"), c.app);
    }
}

TEST(Ipc, CommandNameIsDecodedFromThePath)
{
    struct Case {
        const char* path;
        const char* name; // nullptr: refused
    };
    // Escapes are decoded with hex digits of either case, so %3A and %3a both give a colon.
    // Refused are an empty name, a further slash, a cut or non-hex escape, and escapes that decode
    // to a zero byte or a newline.
    const Case cases[] = {
        {"/__ipc/settings_get", "settings_get"},
        {"/__ipc/plugin%3Awindow%7Cminimize", "plugin:window|minimize"},
        {"/__ipc/plugin%3awindow%7cclose", "plugin:window|close"},
        {"/__ipc/plugin:window|close", "plugin:window|close"},
        {"/__ipc/", nullptr},
        {"/__ipc", nullptr},
        {"/ipc/settings_get", nullptr},
        {"/__IPC/settings_get", nullptr},
        {"/__ipc/a/b", nullptr},
        {"/__ipc/%", nullptr},
        {"/__ipc/%4", nullptr},
        {"/__ipc/%zz", nullptr},
        {"/__ipc/bad%00name", nullptr},
        {"/__ipc/bad%0Aname", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto name = ipc_command(c.path);
        if (c.name) {
            ASSERT_TRUE(name);
            EXPECT_EQ(*name, c.name);
        } else {
            EXPECT_FALSE(name);
        }
    }
}

TEST(Ipc, ArgumentsAreAnObjectWithChannelsTakenOut)
{
    auto parsed = parse_ipc_args(R"({"id":"m1","onProgress":{"__channel__":7},"opts":{"a":1}})");
    ASSERT_TRUE(parsed);
    // The channel argument is moved, not copied: onProgress leaves the arguments and appears in
    // the map with its id 7.
    EXPECT_EQ(parsed->args, Json::parse(R"({"id":"m1","opts":{"a":1}})"));
    EXPECT_EQ(parsed->channels, (std::map<std::string, std::uint64_t>{{"onProgress", 7}}));

    // An empty body means a call without arguments and is not treated as broken JSON.
    auto empty = parse_ipc_args("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->args, Json::object());

    // Only the exact marker is a channel; anything like it stays an ordinary value.
    for (const char* kept : {R"({"k":{"__channel__":-1}})", R"({"k":{"__channel__":"7"}})",
                             R"({"k":{"__channel__":7,"x":1}})", R"({"k":{"__channel__":1.5}})",
                             R"({"k":[{"__channel__":7}]})"}) {
        // The rows fail the marker by a negative id, a string id, a second key, a fraction and a
        // place inside an array. Each must come back unchanged in the arguments.
        SCOPED_TRACE(kept);
        auto value = parse_ipc_args(kept);
        ASSERT_TRUE(value);
        EXPECT_TRUE(value->channels.empty());
        EXPECT_EQ(value->args, Json::parse(kept));
    }
}

TEST(Ipc, ArgumentsThatAreNotAnObjectAreRefused)
{
    struct Case {
        const char* body;
        const char* error;
    };
    // The message names the kind of value found and, for a string, quotes it.
    const Case cases[] = {
        {"[1,2]", "invalid args: invalid type: sequence, expected a map"},
        {"\"text\"", "invalid args: invalid type: string \"text\", expected a map"},
        {"null", "invalid args: invalid type: null, expected a map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto parsed = parse_ipc_args(c.body);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.error);
    }
    auto broken = parse_ipc_args("{\"a\":");
    ASSERT_FALSE(broken);
    // Compares just the beginning, since the rest is the JSON parser's own wording.
    EXPECT_EQ(broken.error().message.rfind("the call's arguments are not valid JSON: ", 0), 0u);
    // Well-formed JSON, but 200 arrays deep inside an object: nesting at that depth has to be
    // refused.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_FALSE(parse_ipc_args("{\"a\":" + deep + "}"));
}

TEST(Ipc, ChannelCountsAreAnObjectById)
{
    const std::pair<std::uint64_t, std::uint64_t> counts[] = {{7, 3}, {12, 0}};
    // The keys are strings and sort as text, so "12" comes before "7" although 7 was given first.
    EXPECT_EQ(channel_counts(counts), R"({"12":0,"7":3})");
}

} // namespace
} // namespace nivora::shell
