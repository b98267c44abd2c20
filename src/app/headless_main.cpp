// The back end without a window, for tests and scripting: JSON lines in on standard input,
// one command each, answers and channel messages out as JSON lines on standard output.

#include "app/backend.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "lib/router.hpp"
#include "platform/notification.hpp"
#include "platform/paths.hpp"
#include "platform/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

using nivora::Json;

class Output {
public:
    void write(const Json& line)
    {
        std::string text = nivora::to_json_text(line);
        text += '\n';
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    // {"id":…,"ok":…} around an answer's text, which may be many megabytes: written in place
    // rather than copied into a line.
    void write_ok(const Json& id, const std::string& answer)
    {
        const std::string head = "{\"id\":" + nivora::to_json_text(id) + ",\"ok\":";
        std::lock_guard lock(m_mutex);
        std::fwrite(head.data(), 1, head.size(), stdout);
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fwrite("}\n", 1, 2, stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

class LineChannel final : public nivora::Channel {
public:
    LineChannel(Output& output, Json id, std::string key)
        : m_output(output), m_id(std::move(id)), m_key(std::move(key))
    {
    }

    bool send(const Json& message) override
    {
        m_output.write(Json{{"id", m_id}, {"channel", m_key}, {"msg", message}});
        return true;
    }

private:
    Output& m_output;
    Json m_id;
    std::string m_key;
};

bool is_channel_marker(const Json& value)
{
    return value.is_object() && value.size() == 1 && value.contains("$channel") &&
           value["$channel"] == true;
}

// The request's id when it has a usable one, else null.
Json request_id(const Json& request)
{
    if (!request.is_object()) return nullptr;
    auto id = request.find("id");
    if (id == request.end() || !(id->is_number() || id->is_string())) return nullptr;
    return *id;
}

// Turns one request line into a call, or gives the text of what is wrong with it.
nivora::Result<nivora::lib::Call> read_request(const Json& request, Output& output)
{
    if (!request.is_object()) return nivora::Error{"request must be a JSON object"};
    auto id = request.find("id");
    if (id == request.end() || !(id->is_number() || id->is_string())) {
        return nivora::Error{"request needs an \"id\" (number or string)"};
    }
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        return nivora::Error{"request needs a \"cmd\" (string)"};
    }

    nivora::lib::Call call;
    call.name = cmd->get<std::string>();
    if (auto body = request.find("body_base64"); body != request.end()) {
        if (!body->is_string()) return nivora::Error{"\"body_base64\" must be a string"};
        auto bytes = nivora::base64_decode(body->get<std::string>());
        if (!bytes) return nivora::Error{"\"body_base64\" is not valid base64"};
        call.body = std::move(*bytes);
        if (auto headers = request.find("headers"); headers != request.end()) {
            if (!headers->is_object()) return nivora::Error{"\"headers\" must be an object"};
            for (const auto& [name, value] : headers->items()) {
                if (!value.is_string()) return nivora::Error{"header values must be strings"};
                call.headers[nivora::ascii_lower(name)] = value.get<std::string>();
            }
        }
        return call;
    }
    if (auto args = request.find("args"); args != request.end()) call.args = *args;
    if (call.args.is_object()) {
        for (const auto& [key, value] : call.args.items()) {
            if (is_channel_marker(value)) {
                call.channels[key] = std::make_shared<LineChannel>(output, *id, key);
            }
        }
    }
    return call;
}

} // namespace

int main()
{
    nivora::platform::bound_allocator_arenas();
    nivora::app::migrate_data();
    // Reminders go to the session bus as from the window, so scripts see the same notification.
    nivora::lib::AppHandle handle{.notify = [](const std::string& title, const std::string& body) {
        return nivora::platform::show_notification({"Nivora", nivora::platform::APP_ID}, title,
                                                   body);
    }};
    auto backend = nivora::app::Backend::start(std::move(handle));
    if (!backend) {
        std::fprintf(stderr, "Failed to setup app: %s\n", backend.error().message.c_str());
        return 101;
    }

    Output output;
    // Unsynchronised, std::cin reads in blocks rather than a byte per call: raw bodies make
    // lines of many megabytes.
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto request = nivora::parse_json(line);
        if (!request) {
            output.write(
                Json{{"id", nullptr}, {"err", "request is not JSON: " + request.error().message}});
            continue;
        }
        // A caller waits on its id: a bad field must not hide which request it was.
        const Json id = request_id(*request);
        auto call = read_request(*request, output);
        if (!call) {
            output.write(Json{{"id", id}, {"err", call.error().message}});
            continue;
        }
        std::string name = call->name;
        bool taken = (*backend)->invoke(std::move(*call), [&output, id](nivora::lib::Reply reply) {
            if (!reply) {
                output.write(Json{{"id", id}, {"err", reply.error().message}});
            } else if (auto* json = std::get_if<Json>(&*reply)) {
                output.write_ok(id, nivora::to_json_text(*json));
            } else if (auto* text = std::get_if<nivora::JsonText>(&*reply)) {
                output.write_ok(id, text->text);
            } else {
                output.write(Json{
                    {"id", id},
                    {"ok_base64", nivora::base64_encode(std::get<nivora::lib::Bytes>(*reply))}});
            }
        });
        if (!taken) output.write(Json{{"id", id}, {"err", nivora::lib::Router::not_found(name)}});
    }
    (*backend)->drain();
    std::fflush(stdout);
    // Streams and downloads may still run on their own threads: end without static clean-up.
    std::_Exit(0);
}
