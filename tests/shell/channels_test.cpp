/*
 * Exercises the hub that carries messages from native code to the page, with a small queue in
 * place of the real main loop. A send schedules a task, a turn of the loop runs it, and the hub
 * then hands over one script whose argument is a JSON array of entries. The tests decode those
 * scripts and check order, numbering, release of a channel, and what happens once the page or the
 * hub has gone. Nothing is delivered until a test calls turn, so what is still queued can be
 * observed.
 */
#include "base/json.hpp"
#include "shell/channels.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nivora::shell {
namespace {

// A stand-in main loop: scheduled tasks wait in a queue until the test runs a turn.
class Loop {
public:
    // The returned function keeps a pointer to this loop, so the loop has to outlive its use. It
    // locks because senders on several threads may schedule at once.
    ChannelHub::Schedule schedule()
    {
        return [this](std::function<void()> task) {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        };
    }
    ChannelHub::Deliver deliver()
    {
        // No lock here: deliveries happen inside turn, and the tests read the scripts from that
        // same thread or after joining it.
        return [this](const std::string& script) { scripts.push_back(script); };
    }
    std::size_t queued()
    {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }
    // Takes the whole queue under the lock and runs it unlocked. A task may therefore schedule
    // another without deadlocking, and the new one waits for the next turn.
    void turn()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
    }

    // Every delivered entry, in delivery order, as parsed JSON.
    std::vector<Json> entries() const
    {
        std::vector<Json> all;
        const std::string prefix = std::string(ChannelHub::DELIVER_FUNCTION) + "(";
        for (const auto& script : scripts) {
            EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
            // Strips the function name with its opening parenthesis and the closing one, which
            // leaves the array of entries.
            const Json batch =
                Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
            for (const auto& entry : batch)
                all.push_back(entry);
        }
        return all;
    }

    std::vector<std::string> scripts;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

TEST(Channels, MessagesOfOneTurnGoInOneScriptInTheOrderSent)
{
    Loop loop;
    auto hub = ChannelHub::create(loop.schedule(), loop.deliver());
    auto a = hub->open(3, hub->page());
    auto b = hub->open(4, hub->page());
    EXPECT_TRUE(a->send(Json{{"t", "a1"}}));
    EXPECT_TRUE(b->send(Json("b1")));
    EXPECT_TRUE(a->send(Json(2)));
    EXPECT_EQ(loop.queued(), 1u); // one delivery per turn, however many messages
    loop.turn();
    ASSERT_EQ(loop.scripts.size(), 1u);
    // An entry holds the channel id, the message's number and the message. Numbers count from 1
    // within each channel, so the second message of channel 3 is [3,2,2] even though channel 4
    // sent in between.
    EXPECT_EQ(loop.entries(),
              (std::vector<Json>{Json::parse(R"([3,1,{"t":"a1"}])"), Json::parse(R"([4,1,"b1"])"),
                                 Json::parse("[3,2,2]")}));
    EXPECT_EQ(a->sent(), 2u);
    EXPECT_EQ(b->sent(), 1u);

    // A null payload is an ordinary message: it takes number 2 and schedules a fresh delivery.
    EXPECT_TRUE(b->send(Json(nullptr)));
    loop.turn();
    EXPECT_EQ(loop.scripts.size(), 2u);
    EXPECT_EQ(loop.entries().back(), Json::parse("[4,2,null]"));
}

TEST(Channels, DroppingTheLastHandleTellsThePageToRelease)
{
    Loop loop;
    auto hub = ChannelHub::create(loop.schedule(), loop.deliver());
    auto channel = hub->open(9, hub->page());
    channel->send(Json("last"));
    auto counter = channel->counter();
    channel.reset();
    loop.turn();
    // The release is a two-element entry with number 0, which no message can have, and it follows
    // the last message.
    EXPECT_EQ(loop.entries(),
              (std::vector<Json>{Json::parse(R"([9,1,"last"])"), Json::parse("[9,0]")}));
    EXPECT_EQ(counter->load(), 1u); // an answer after the drop still knows what to wait for
}

TEST(Channels, ANewPageGetsNothingOfTheOldOnesChannels)
{
    Loop loop;
    auto hub = ChannelHub::create(loop.schedule(), loop.deliver());
    auto old_channel = hub->open(1, hub->page());
    old_channel->send(Json("queued before the reload"));
    // Turning the page discards what was queued and cuts off the old channels. Dropping the old
    // handle below must not send a release either, because [1,0] would close the new page's
    // channel 1.
    hub->next_page();
    EXPECT_FALSE(old_channel->send(Json("after")));
    auto fresh = hub->open(1, hub->page()); // the new page reuses the id
    fresh->send(Json("new"));
    old_channel.reset();
    loop.turn();
    EXPECT_EQ(loop.entries(), std::vector<Json>{Json::parse(R"([1,1,"new"])")});
    EXPECT_EQ(fresh->sent(), 1u);
}

TEST(Channels, SendAnswersFalseOnceTheViewIsGone)
{
    Loop loop;
    auto hub = ChannelHub::create(loop.schedule(), loop.deliver());
    auto channel = hub->open(5, hub->page());
    channel->send(Json(1));
    // The channel does not keep the hub alive, so this destroys it. The refused send afterwards is
    // not counted, and sent stays at 1.
    hub.reset();
    loop.turn(); // the queued delivery finds no hub and does nothing
    EXPECT_TRUE(loop.scripts.empty());
    EXPECT_FALSE(channel->send(Json(2)));
    EXPECT_EQ(channel->sent(), 1u);
}

TEST(Channels, ConcurrentSendersKeepEachChannelsOrder)
{
    Loop loop;
    auto hub = ChannelHub::create(loop.schedule(), loop.deliver());
    constexpr int THREADS = 6;
    constexpr int MESSAGES = 500;
    // The handles live past the check of the entries, so no two-element release is mixed in and
    // entry[2] exists throughout.
    std::vector<std::shared_ptr<PageChannel>> channels;
    for (int t = 0; t < THREADS; ++t)
        channels.push_back(hub->open(std::uint64_t(t + 1), hub->page()));
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 1; i <= MESSAGES; ++i)
                channels[t]->send(Json(i));
        });
    }
    // Delivers while the senders are still at work. The 50 turns may be over before they finish,
    // so one more turn after the joins collects the rest.
    std::thread looper([&] {
        for (int i = 0; i < 50; ++i)
            loop.turn();
    });
    for (auto& sender : senders)
        sender.join();
    looper.join();
    loop.turn();

    // Indexed by channel id, which starts at 1, so slot 0 stays unused.
    std::vector<int> last(THREADS + 1, 0);
    std::size_t total = 0;
    for (const auto& entry : loop.entries()) {
        const auto id = entry[0].get<std::size_t>();
        const int number = entry[1].get<int>();
        // Requiring exactly one more than the last number catches a lost, doubled or swapped
        // message; the total of 6 * 500 = 3000 then catches messages missing at the end.
        ASSERT_EQ(number, last[id] + 1) << "channel " << id;
        ASSERT_EQ(entry[2].get<int>(), number); // the number is the message's own place
        last[id] = number;
        ++total;
    }
    EXPECT_EQ(total, std::size_t(THREADS * MESSAGES));
}

} // namespace
} // namespace nivora::shell
