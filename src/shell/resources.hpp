#pragma once

#include "base/guarded.hpp"

#include <cstdint>
#include <map>
#include <memory>

namespace nivora::shell {

// Objects the page refers to by number (an update found by the updater, its downloaded package).
// Thread-safe.
class ResourceTable {
public:
    using Rid = std::uint32_t;

    Rid add(std::shared_ptr<void> resource);
    std::shared_ptr<void> get(Rid rid);
    // False when no resource has that number.
    bool close(Rid rid);

    template <class T> std::shared_ptr<T> get_as(Rid rid)
    {
        return std::static_pointer_cast<T>(get(rid));
    }

private:
    struct Table {
        Rid next = 1;
        std::map<Rid, std::shared_ptr<void>> entries;
    };
    Guarded<Table> m_table;
};

} // namespace nivora::shell
