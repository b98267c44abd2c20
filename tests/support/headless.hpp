#pragma once

#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "support/test_util.hpp"

#include <chrono>
#include <functional>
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

// The real headless host as a running child process, driven line by line: a test writes a
// request, reads the lines it gives as they come, and writes the next one when it wants (a
// cancel after the first delta). Ends the host when it goes out of scope.
class HeadlessHost {
public:
    explicit HeadlessHost(const std::map<std::string, std::string>& env = {});
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // Writes one whole line (a request from request(), with its line feed).
    void write(const std::string& line);
    // The next line of standard output, parsed; none when `limit` passes first or the output
    // has ended.
    std::optional<Json> next_line(std::chrono::milliseconds limit = WAIT_LIMIT);
    // Reads lines until one satisfies `done`; every line read, that one last. Stops early (its
    // last line then fails `done`) when `limit` passes or the output ends.
    std::vector<Json> read_until(const std::function<bool(const Json&)>& done,
                                 std::chrono::milliseconds limit = WAIT_LIMIT);
    // Ends standard input and waits for the host to exit; its exit code.
    int finish();
    const std::string& stderr_text() const { return m_err_text; }
    int pid() const { return m_pid; }

private:
    bool pump(std::chrono::steady_clock::time_point deadline);

    int m_pid = -1;
    UniqueFd m_in;
    UniqueFd m_out;
    UniqueFd m_err;
    std::string m_out_text; // read, not yet handed out as lines
    std::string m_err_text;
    std::optional<int> m_exit_code;
};

// One request line.
std::string request(const Json& id, const std::string& cmd, const Json& args = Json::object());

// One command in one run of the host: its answer line, {"ok": …} or {"err": …}. A run that
// exits badly or gives no answer fails the test.
Json run_one(const std::string& command, const Json& args = Json::object());
// The "ok" value of run_one, failing the test on an error; and the "err" text, failing on success.
Json run_ok(const std::string& command, const Json& args = Json::object());
std::string run_err(const std::string& command, const Json& args = Json::object());

} // namespace nivora::test
