#pragma once

#include "base/json.hpp"
#include "base/unique_fd.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivora::test {

// One request as the stand-in received it.
struct ReceivedRequest {
    std::string method;
    std::string path; // the request target exactly as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // raw bytes

    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

// tests/support/standin/standin.py as a child process on 127.0.0.1 and a free port, scripted
// over its control routes. It ends with this object, or with the test program if that dies.
class StandIn {
public:
    StandIn(); // waits until it listens; throws when it cannot start
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int port() const { return m_port; }
    std::string base_url() const; // "http://127.0.0.1:PORT", no trailing slash

    // Forgets accounts, tokens, codes, rules and the log; releases hanging replies.
    void reset();
    // Adds a rule (see the Rule class of standin/core.py), e.g.
    // {"path":"/me","status":500,"json":{"error":{"message":"x"}}}.
    void script(const Json& rule);
    void clear_rules();
    std::vector<ReceivedRequest> requests();
    std::vector<ReceivedRequest> requests_to(std::string_view path); // exact target
    void clear_requests();
    // The last e-mail code sent to `email`.
    std::optional<std::string> code_for(const std::string& email);
    // A verified account; with `device`, also a token for it (the reply's "token").
    Json seed_account(const std::string& email, const std::string& password,
                      std::optional<std::string> device = std::nullopt);
    // A token for an existing account on another device: {"token", "id"} (the device's id).
    Json sign_in_elsewhere(const std::string& email, const std::string& device);
    Json state();

    // One control call: method, a path under /__standin, an optional JSON body. Throws when the
    // stand-in does not answer 2xx.
    Json control(std::string_view method, std::string_view path, const Json& body = nullptr);

private:
    int m_pid = -1;
    UniqueFd m_stdin; // closing it ends the stand-in
    int m_port = 0;
    std::string m_dir;
};

// One stand-in for the whole test program: NIVORA_SERVER and NIVORA_MODEL_BASE point at it and
// proxy variables are cleared, so no request leaves the machine. Register it in a test file with
// `::testing::AddGlobalTestEnvironment(new StandInEnvironment)`.
class StandInEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // The running stand-in; only between SetUp and TearDown.
    static StandIn& standin();
};

} // namespace nivora::test
