/*
 * Keeps shared objects under numbers, with every access made while holding the table's lock.
 */
#include "shell/resources.hpp"

#include <utility>

namespace nivora::shell {

ResourceTable::Rid ResourceTable::add(std::shared_ptr<void> resource)
{
    auto table = m_table.lock();
    // The first resource gets 1, the next 2; closing 1 does not make it the next number handed
    // out.
    const Rid rid = table->next++;
    table->entries.emplace(rid, std::move(resource));
    return rid;
}

std::shared_ptr<void> ResourceTable::get(Rid rid)
{
    auto table = m_table.lock();
    auto it = table->entries.find(rid);
    // The copy is made under the lock, so a close() right after cannot free the object in the
    // caller's hands.
    return it == table->entries.end() ? nullptr : it->second;
}

bool ResourceTable::close(Rid rid)
{
    std::shared_ptr<void> dropped; // released after the lock: a destructor may take its own
    {
        auto table = m_table.lock();
        auto it = table->entries.find(rid);
        if (it == table->entries.end()) return false;
        dropped = std::move(it->second);
        table->entries.erase(it);
    }
    return true;
}

} // namespace nivora::shell
