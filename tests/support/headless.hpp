#pragma once

#include "base/json.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nivora::test {

// The real headless host as a child process, fed whole input at once.
struct HeadlessRun {
    int exit_code = -1;
    std::vector<Json> lines; // every line of standard output, parsed
    std::string stderr_text;

    // The answer line ("ok"/"err"/"ok_base64") for a request id, if any.
    const Json* answer(const Json& id) const;
};

// Runs build/nivora-headless with the given standard input and extra environment (the
// current environment, as a TempHome set it, otherwise).
HeadlessRun run_headless(const std::string& input,
                         const std::map<std::string, std::string>& env = {});

// One request line.
std::string request(const Json& id, const std::string& cmd, const Json& args = Json::object());

} // namespace nivora::test
