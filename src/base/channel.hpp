#pragma once

#include <nlohmann/json.hpp>

namespace nivora {

// A per-call channel back to the caller of a command. Thread-safe: a command sends from any
// thread while it works. Messages arrive in the order they were sent. send() answers false when
// the caller is gone; the sender reports and ignores that.
class Channel {
public:
    virtual ~Channel() = default;
    virtual bool send(const nlohmann::json& message) = 0;
};

} // namespace nivora
