// The commands that only read, run while the writer is held: each answers at once, with the state
// last committed and nothing of the writer's open transaction.

#include "app/areas.hpp"
#include "app/backend.hpp"
#include "app/command_table.hpp"
#include "db/transaction.hpp"
#include "lib/app_state.hpp"
#include "lib/setup.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace nivora::app {
namespace {

// The answer as text, or the error prefixed "ERR: ", so that answers compare as one string.
std::string answer_text(const lib::Reply& reply)
{
    if (!reply) return "ERR: " + reply.error().message;
    if (const auto* json = std::get_if<Json>(&*reply)) return json->dump();
    if (const auto* text = std::get_if<JsonText>(&*reply)) return Json::parse(text->text).dump();
    return "bytes";
}

TEST(ReadCommands, AnswerTheCommittedStateWhileTheWriterIsHeld)
{
    test::TempHome home;
    migrate_data();
    auto setup = lib::app_setup();
    ASSERT_TRUE(setup) << setup.error().message;
    lib::AppState& app = **setup;
    Areas areas;
    std::map<std::string, lib::Handler> handlers;
    for (auto& command : command_table(areas))
        handlers.emplace(std::string(command.name), command.handler);
    lib::AppHandle handle;
    const lib::Context context{app, handle};
    const auto run = [&](const std::string& name, const Json& args) {
        lib::Call call;
        call.name = name;
        call.args = args;
        return answer_text(handlers.at(name)(context, call));
    };

    const std::string session =
        Json::parse(
            run("session_create", {{"title", "Frações"}, {"goal", "somar"}, {"mode", "learn"}}))
            .at("id");
    ASSERT_NE(
        run("message_add", {{"sessionId", session}, {"role", "user"}, {"body", {{"text", "oi"}}}})
            .rfind("ERR", 0),
        0u);
    run("usage_add", {{"sessionId", session}, {"model", "m"}, {"input", 10}, {"output", 20}});

    const std::vector<std::pair<std::string, Json>> reads = {
        {"settings_get", Json::object()},
        {"usage_summary", {{"sessionId", session}}},
        {"usage_stats", Json::object()},
        {"docs_list", Json::object()},
        {"doc_get", {{"id", "no-such-document"}}},
        {"doc_pages", {{"id", "no-such-document"}, {"from", 1}, {"to", 2}}},
        {"sessions_list", Json::object()},
        {"session_get", {{"id", session}}},
        {"graph_get", Json::object()},
        {"review_stats", {{"until", 4'000'000'000'000}, {"dayStart", 0}}},
        {"activity", {{"offsetMin", 0}, {"today", "2030-01-01"}, {"since", "2000-01-01"}}},
    };
    std::vector<std::string> committed;
    for (const auto& [name, args] : reads)
        committed.push_back(run(name, args));

    std::future<std::vector<std::string>> during;
    bool answered = false;
    {
        auto writer = app.db.lock();
        ASSERT_TRUE(writer) << writer.error().message;
        auto transaction = db::Transaction::begin(**writer);
        ASSERT_TRUE(transaction) << transaction.error().message;
        for (const char* change :
             {"UPDATE sessions SET title = 'pendente'", "DELETE FROM messages",
              "INSERT INTO usage(session_id, model, input, output, cost, created_at) VALUES "
              "(NULL, 'm', 1, 1, 9.5, 1)",
              "INSERT INTO kv VALUES ('settings', '{}') ON CONFLICT DO UPDATE SET value = '{}'"}) {
            auto changed = (*writer)->exec(change);
            ASSERT_TRUE(changed) << change << ": " << changed.error().message;
        }
        during = std::async(std::launch::async, [&] {
            std::vector<std::string> answers;
            for (const auto& [name, args] : reads)
                answers.push_back(run(name, args));
            return answers;
        });
        // A bound for a loaded machine: a command that waited for the writer would never answer
        // while it is held here. The transaction is then rolled back.
        answered = during.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    ASSERT_TRUE(answered);
    const auto answers = during.get();
    for (std::size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(answers[i], committed[i]) << reads[i].first;
}

} // namespace
} // namespace nivora::app
