#pragma once

#include "base/channel.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nivora::shell {

// Carries channel messages from any thread to the page, in the order they were sent, batched
// into one script per main-loop turn. A channel belongs to the page that opened it: once that
// page is replaced (reload, navigation) or the view is gone, its messages are dropped.
//
// Thread safety: open(), and the channels' send(), from any thread; set_page() and the
// scheduled flush on the main thread.
class ChannelHub : public std::enable_shared_from_this<ChannelHub> {
public:
    // Queues `task` to run later on the main loop, after everything queued before it.
    using Schedule = std::function<void(std::function<void()> task)>;
    // Runs one delivery script in the page (main thread).
    using Deliver = std::function<void(const std::string& script)>;

    static std::shared_ptr<ChannelHub> create(Schedule schedule, Deliver deliver);

    // A handle for the page channel `id`, opened by page `page` (see page()).
    std::shared_ptr<class PageChannel> open(std::uint64_t id, std::uint64_t page);

    // The page now in the view; each new document gets the next number.
    std::uint64_t page() const { return m_page.load(); }
    std::uint64_t next_page();

    // Delivers everything queued now (main thread; the scheduled task calls it).
    void flush();

    // The name of the page-side function that receives a batch:
    //   deliver([[id, n, message], [id, 0], ...]) — message number n (from 1), or the close.
    static constexpr const char* DELIVER_FUNCTION = "window.__NIVORA_IPC__.deliver";

private:
    friend class PageChannel;
    ChannelHub(Schedule schedule, Deliver deliver);
    bool enqueue(std::uint64_t page, std::string entry);

    struct Pending {
        std::uint64_t page;
        std::string entry; // "[id,n,message]" or "[id,0]"
    };

    Schedule m_schedule;
    Deliver m_deliver;
    std::atomic<std::uint64_t> m_page{1};
    std::mutex m_mutex; // guards m_pending and m_scheduled
    std::vector<Pending> m_pending;
    bool m_scheduled = false;
};

// One channel argument as a command sees it. The page's handler stays registered until the
// last handle is dropped, which tells the page to release it.
class PageChannel final : public Channel {
public:
    PageChannel(std::weak_ptr<ChannelHub> hub, std::uint64_t id, std::uint64_t page);
    ~PageChannel() override;

    // False when the page or the view is gone; the message is then dropped.
    bool send(const nlohmann::json& message) override;

    std::uint64_t id() const { return m_id; }
    // Messages accepted so far; the counter outlives the channel, so an answer that comes after
    // the command dropped its handle still tells how many the page must wait for.
    std::uint64_t sent() const { return m_sent->load(); }
    std::shared_ptr<const std::atomic<std::uint64_t>> counter() const { return m_sent; }

private:
    std::weak_ptr<ChannelHub> m_hub;
    std::uint64_t m_id;
    std::uint64_t m_page;
    std::mutex m_send; // numbers and queues one message at a time, so numbers follow the queue
    std::shared_ptr<std::atomic<std::uint64_t>> m_sent =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace nivora::shell
