/*
 * Queues channel messages from any thread and hands them to the page in batches. A channel numbers
 * each message and enqueues it in the hub; the first entry of a batch schedules a flush, which
 * joins the entries into one script. Page numbers are compared both when queueing and when
 * flushing, so entries for a replaced page are dropped.
 */
#include "shell/channels.hpp"

#include "base/json.hpp"

#include <utility>

namespace nivora::shell {

// Lock order: PageChannel::m_send, then ChannelHub::m_mutex.

std::shared_ptr<ChannelHub> ChannelHub::create(Schedule schedule, Deliver deliver)
{
    // The constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<ChannelHub>(new ChannelHub(std::move(schedule), std::move(deliver)));
}

ChannelHub::ChannelHub(Schedule schedule, Deliver deliver)
    : m_schedule(std::move(schedule)), m_deliver(std::move(deliver))
{
}

std::shared_ptr<PageChannel> ChannelHub::open(std::uint64_t id, std::uint64_t page)
{
    return std::make_shared<PageChannel>(weak_from_this(), id, page);
}

std::uint64_t ChannelHub::next_page()
{
    return ++m_page;
}

bool ChannelHub::enqueue(std::uint64_t page, std::string entry)
{
    if (page != m_page.load()) return false;
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(Pending{page, std::move(entry)});
        // Only the entry that finds no flush pending schedules one; later entries join its batch.
        schedule = !m_scheduled;
        m_scheduled = true;
    }
    // Scheduled after m_mutex is released, because flush takes the same mutex.
    if (schedule) {
        // The task holds only a weak reference: a hub that is gone delivers nothing.
        m_schedule([weak = weak_from_this()] {
            if (auto hub = weak.lock()) hub->flush();
        });
    }
    return true;
}

void ChannelHub::flush()
{
    std::vector<Pending> batch;
    {
        std::lock_guard lock(m_mutex);
        // Swapping keeps the lock short, and entries arriving from here on schedule a new flush.
        batch.swap(m_pending);
        m_scheduled = false;
    }
    const std::uint64_t page = m_page.load();
    std::string script;
    for (auto& pending : batch) {
        // The page may have changed since the entry was queued.
        if (pending.page != page) continue;
        script += script.empty() ? "[" : ",";
        script += pending.entry;
    }
    if (script.empty()) return;
    // Entries [7,1,"a"] and [7,0] become deliver([[7,1,"a"],[7,0]]).
    script = std::string(DELIVER_FUNCTION) + "(" + script + "])";
    m_deliver(script);
}

PageChannel::PageChannel(std::weak_ptr<ChannelHub> hub, std::uint64_t id, std::uint64_t page)
    : m_hub(std::move(hub)), m_id(id), m_page(page)
{
}

PageChannel::~PageChannel()
{
    // No send can still be running once the last handle goes, so the close follows the channel's
    // messages in the queue.
    if (auto hub = m_hub.lock()) hub->enqueue(m_page, "[" + std::to_string(m_id) + ",0]");
}

bool PageChannel::send(const nlohmann::json& message)
{
    auto hub = m_hub.lock();
    if (!hub) return false;
    const std::string text = to_json_text(message);
    std::lock_guard lock(m_send);
    const std::uint64_t number = m_sent->load() + 1;
    if (!hub->enqueue(m_page, "[" + std::to_string(m_id) + "," + std::to_string(number) + "," +
                                  text + "]")) {
        return false;
    }
    // Counted only once queued: a refused message uses up no number and leaves no gap for the page
    // to wait on.
    m_sent->store(number);
    return true;
}

} // namespace nivora::shell
