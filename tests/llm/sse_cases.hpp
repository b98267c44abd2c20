#pragma once

#include "base/json.hpp"

#include <string>
#include <vector>

namespace nivora::llm::test {

// One event stream as the service sends it, and the channel events it must give.
struct SseCase {
    const char* name;
    // Raw bytes, not always valid UTF-8, so they cannot be placed in a JSON string as they are.
    std::string bytes;
    std::vector<Json> events;
};

// Writes one data line without the blank line that separates events in the format. Many cases put
// such lines back to back, so each data line has to count by itself.
inline std::string data_line(const Json& event, const char* ending = "\n")
{
    return "data: " + to_json_text(event) + ending;
}

inline Json delta_event(const std::string& text)
{
    return {{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "text_delta"}, {"text", text}}}};
}

// Takes the usage as free JSON, so a case can leave counts out or give a bad one such as -1.
inline Json start_event(Json usage)
{
    return {{"type", "message_start"}, {"message", {{"id", "m1"}, {"usage", std::move(usage)}}}};
}

// The count is JSON and not an integer, which lets a case send -2 or 1.5.
inline Json output_event(Json output_tokens)
{
    return {{"type", "message_delta"}, {"usage", {{"output_tokens", std::move(output_tokens)}}}};
}

inline const Json STOP = {{"type", "message_stop"}};

inline Json delta(const std::string& text)
{
    return {{"type", "delta"}, {"text", text}};
}
// Mind the order: input, output, cache read, cache write. The counts come from two service events:
// the start gives input and both cache counts, and output_event gives the output.
inline Json usage(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read,
                  std::uint64_t cache_write)
{
    return {{"type", "usage"},
            {"input", input},
            {"output", output},
            {"cache_read", cache_read},
            {"cache_write", cache_write}};
}
inline const Json DONE = {{"type", "done"}};
inline Json error(const std::string& message)
{
    return {{"type", "error"}, {"message", message}};
}

// A whole reply as the service streams it: events, pings and blank lines between.
inline std::string normal_reply()
{
    // The start gives input 10, cache read 3 and cache creation 2, and the later output count is
    // 5, hence usage(10, 5, 3, 2). The event lines, the ping and the comment give nothing.
    return "event: message_start\n" +
           data_line(start_event({{"input_tokens", 10},
                                  {"cache_read_input_tokens", 3},
                                  {"cache_creation_input_tokens", 2}})) +
           "\nevent: ping\ndata: {\"type\":\"ping\"}\n\n: a comment\n" +
           data_line(delta_event("Olá, ")) + "\n" + data_line(delta_event("mundo ✓")) +
           data_line(output_event(5)) + data_line(STOP);
}

inline std::vector<SseCase> sse_cases()
{
    // Used on both sides of an ending: before it, the delta must be relayed, and after it, the
    // same line must give nothing.
    const std::string hello = data_line(delta_event("oi"));
    // Counts that are missing or invalid come out as 0 or leave the earlier value. In the case
    // with two starts, the second sets input to 4 and its cache read of -1 gives 0, not the
    // earlier 9; of the outputs 8, -2 and 1.5 only 8 is valid, so the result is usage(4, 8, 0, 0).
    // In the last case "data: " and 1,048,576 letters make a line of 1,048,582 bytes, which ends
    // the stream with an error and no usage.
    return {
        {"normal reply",
         normal_reply(),
         {delta("Olá, "), delta("mundo ✓"), usage(10, 5, 3, 2), DONE}},
        {"CRLF and CR CR LF endings",
         data_line(delta_event("a"), "\r\n") + data_line(delta_event("b"), "\r\r\n") +
             data_line(STOP, "\r\n"),
         {delta("a"), delta("b"), usage(0, 0, 0, 0), DONE}},
        {"[DONE] ends the reply",
         hello + "data:[DONE]\n" + hello,
         {delta("oi"), usage(0, 0, 0, 0), DONE}},
        {"[DONE] after blanks ends the reply",
         hello + "data:   [DONE]\n" + hello,
         {delta("oi"), usage(0, 0, 0, 0), DONE}},
        {"[DONE] with a trailing blank is skipped",
         "data: [DONE] \n" + hello + data_line(STOP),
         {delta("oi"), usage(0, 0, 0, 0), DONE}},
        {"Unicode white space after data: is stripped",
         "data:\xC2\xA0\xE3\x80\x80" + to_json_text(delta_event("u")) + "\n" + data_line(STOP),
         {delta("u"), usage(0, 0, 0, 0), DONE}},
        {"no message_start",
         hello + data_line(output_event(7)) + data_line(STOP),
         {delta("oi"), usage(0, 7, 0, 0), DONE}},
        {"second message_start replaces the first, last valid output wins",
         data_line(start_event({{"input_tokens", 1}, {"cache_read_input_tokens", 9}})) +
             data_line(start_event({{"input_tokens", 4}, {"cache_read_input_tokens", -1}})) +
             data_line(output_event(8)) + data_line(output_event(-2)) +
             data_line(output_event(1.5)) + data_line(STOP),
         {usage(4, 8, 0, 0), DONE}},
        {"close without message_stop", hello, {delta("oi"), usage(0, 0, 0, 0), DONE}},
        {"unfinished last line is dropped",
         hello + "data: " + to_json_text(delta_event("lost")),
         {delta("oi"), usage(0, 0, 0, 0), DONE}},
        {"error object with a message",
         hello +
             data_line({{"type", "error"},
                        {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}) +
             hello,
         {delta("oi"), error("Overloaded")}},
        {"error as a string", data_line({{"error", "boom"}}), {error("provider error")}},
        {"error as null", data_line({{"error", nullptr}}), {error("provider error")}},
        {"error object without a string message",
         data_line({{"error", {{"message", 5}}}}),
         {error("provider error")}},
        {"invalid UTF-8 line is skipped",
         "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"\xFF\"}}\n" + hello,
         {delta("oi"), usage(0, 0, 0, 0), DONE}},
        {"empty delta is relayed, one without text skipped",
         data_line(delta_event("")) +
             data_line({{"type", "content_block_delta"},
                        {"delta", {{"type", "thinking_delta"}, {"thinking", "hm"}}}}) +
             data_line(STOP),
         {delta(""), usage(0, 0, 0, 0), DONE}},
        {"not JSON, not an object, no type: skipped",
         "data: {\"type\":\"content_block_delta\"\ndata: [1,2]\ndata: {\"type\":5}\n" + hello,
         {delta("oi"), usage(0, 0, 0, 0), DONE}},
        {"nothing after message_stop", data_line(STOP) + hello, {usage(0, 0, 0, 0), DONE}},
        {"a line past the cap ends the stream",
         hello + "data: " + std::string(1024 * 1024, 'a') + "\n" + hello,
         {delta("oi"), error("stream error: line too long")}},
    };
}

} // namespace nivora::llm::test
