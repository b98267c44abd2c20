#pragma once

#include "base/channel.hpp"
#include "platform/protect.hpp"
#include "support/standin_client.hpp"
#include "support/test_app.hpp"
#include "support/test_util.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace nivora::llm::test {

// The channel as the page holds it: every event, in order.
class Events final : public Channel {
public:
    bool send(const Json& message) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(message);
        return true;
    }
    std::vector<Json> all()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool ended()
    {
        std::lock_guard lock(m_mutex);
        if (m_events.empty()) return false;
        const Json& type = m_events.back()["type"];
        return type == "done" || type == "error";
    }
    // Every event once the stream has ended; fails the test when it does not end in time.
    std::vector<Json> wait_end(std::chrono::seconds limit = std::chrono::seconds(20))
    {
        EXPECT_TRUE(nivora::test::wait_until([this] { return ended(); }, limit))
            << "the stream did not end";
        return all();
    }

private:
    std::mutex m_mutex;
    std::vector<Json> m_events;
};

inline const std::string EMAIL = "tutor@exemplo.com";
inline const std::string PASSWORD = "senha-boa-1";

inline Json text_request(const std::string& text = "Oi")
{
    return {{"provider_id", "nivora"},
            {"model", "claude-haiku-5-5"},
            {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}};
}

// The back end on a fresh data folder, signed in to the suite's stand-in.
class SignedIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin.reset();
        platform::forget_protect_keys(); // the key file lives in this test's folder
        standin.seed_account(EMAIL, PASSWORD);
        app.ok("account_login", {{"email", EMAIL}, {"password", PASSWORD}});
    }

    std::string token()
    {
        const Json state = standin.state();
        for (const Json& entry : state["account"]["tokens"])
            return entry["token"].get<std::string>();
        ADD_FAILURE() << "no token";
        return "";
    }

    // Starts a stream; the answer, and the channel its events arrive on.
    std::pair<lib::Reply, std::shared_ptr<Events>> start(const Json& request)
    {
        auto events = std::make_shared<Events>();
        lib::Call call;
        call.name = "llm_stream";
        call.args = {{"request", request}, {"onEvent", {{"$channel", true}}}};
        call.channels["onEvent"] = events;
        return {app.call(std::move(call)), events};
    }

    // The events of one whole stream of `request`.
    std::vector<Json> stream(const Json& request = text_request())
    {
        auto [reply, events] = start(request);
        if (!reply) {
            ADD_FAILURE() << reply.error().message;
            return {};
        }
        return events->wait_end();
    }

    void queue_stream(const Json& spec) { standin.control("POST", "/hosted/stream", spec); }

    nivora::test::StandIn& standin = nivora::test::StandInEnvironment::standin();
    nivora::test::TestApp app;
};

} // namespace nivora::llm::test
