/*
 * Plays the microphone and the speech library for the dictation tests and runs dictation commands
 * on a real router. A source made by fake_source() calls back with blocks of
 * FakeMicrophone::signal from its own thread, FakeEngine's models record each decode and reply
 * through its answer function, and RecordingChannel collects the events sent to it. DictationRig
 * turns the router's reply callback into a future. The recorded lists may be filled on one thread
 * while a test reads them on another, so they are mutex-guarded and handed out as copies.
 */
#include "dictation/fixture.hpp"

#include "lib/setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace nivora::test {

bool RecordingChannel::send(const Json& message)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
    return true;
}

std::vector<Json> RecordingChannel::messages()
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<Json> RecordingChannel::of_type(const std::string& type)
{
    std::vector<Json> found;
    // messages() returns a copy, so the lock is free while this filters. value() throws on
    // anything but an object, hence the is_object() check first.
    for (const auto& message : messages())
        if (message.is_object() && message.value("type", "") == type) found.push_back(message);
    return found;
}

void RecordingChannel::clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

void FakeMicrophone::release()
{
    {
        // The flag changes under the mutex that open() waits on; set outside it, the change could
        // fall between the waiter's check and its sleep, and the wake-up would be lost.
        std::lock_guard lock(mutex);
        m_released = true;
    }
    changed.notify_all();
}

bool FakeMicrophone::released()
{
    std::lock_guard lock(mutex);
    return m_released;
}

namespace {

class FakeSource final : public dictation::AudioSource {
public:
    explicit FakeSource(std::shared_ptr<FakeMicrophone> microphone) : m_mic(std::move(microphone))
    {
    }
    // A std::thread that is still joinable ends the program when destroyed. This calls halt() and
    // not stop(), which may throw.
    ~FakeSource() override { halt(); }

    Result<dictation::StreamFormat> open() override
    {
        // Counted before the hold, so a test can see that an open has begun while it is still
        // blocked.
        ++m_mic->opened;
        if (m_mic->hold_open) {
            std::unique_lock lock(m_mic->mutex);
            m_mic->changed.wait(lock, [this] { return m_mic->m_released; });
        }
        if (m_mic->open_error) return Error{*m_mic->open_error};
        return m_mic->format;
    }

    Result<void> start(dictation::BlockCallback on_block) override
    {
        if (m_mic->start_error) return Error{*m_mic->start_error};
        ++m_mic->running;
        m_running = true;
        m_thread = std::thread([this, on_block = std::move(on_block)] {
            const auto format = m_mic->format;
            const std::size_t frames = format.rate / 50; // 20 ms
            std::size_t index = 0;
            // Deadlines add up from one start time, so the time spent in on_block doesn't slow the
            // rate; after a late block sleep_until returns at once until the loop has caught up.
            auto next = std::chrono::steady_clock::now();
            while (m_running.load()) {
                std::vector<float> mono(frames);
                for (auto& x : mono)
                    x = m_mic->signal(index++);
                // Only f32 and i16 are played; enough for the commands' tests.
                if (format.format == "i16") {
                    std::vector<std::int16_t> block;
                    for (float x : mono)
                        for (int c = 0; c < format.channels; ++c)
                            block.push_back(static_cast<std::int16_t>(x * 32767.0f));
                    on_block(block.data(), block.size());
                } else {
                    std::vector<float> block;
                    for (float x : mono)
                        for (int c = 0; c < format.channels; ++c)
                            block.push_back(x);
                    on_block(block.data(), block.size());
                }
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        });
        return {};
    }

    void stop() override
    {
        halt();
        if (m_mic->throw_on_stop) throw std::runtime_error("the fake microphone broke");
    }

private:
    // stop() and the destructor both come here. The flag falls before join(), which would
    // otherwise wait forever, and joinable() is false the second time, so each start is counted as
    // stopped once.
    void halt()
    {
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
            ++m_mic->stopped;
            --m_mic->running;
        }
    }

    std::shared_ptr<FakeMicrophone> m_mic;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

class FakeModel final : public dictation::SpeechModel {
public:
    FakeModel(FakeEngine& engine, std::filesystem::path path)
        : m_engine(engine), m_path(std::move(path))
    {
    }

    Result<std::vector<dictation::DecodedSegment>>
    decode(const std::vector<float>& samples, const dictation::DecodeParams& params) override
    {
        FakeEngine::Decode decode{m_path, samples.size(), 0.0f, params};
        for (float x : samples)
            decode.peak = std::max(decode.peak, std::fabs(x));
        // The hook runs before the record, so decodes() called inside it lacks the present decode.
        // Neither the hook nor answer runs under the engine's mutex, so both may call decodes().
        if (m_engine.on_decode) m_engine.on_decode();
        m_engine.record(decode);
        return m_engine.answer(decode);
    }

    std::size_t count_tokens(const std::string& text) override { return text.size(); }
    std::size_t prompt_token_limit() override { return m_engine.prompt_limit; }

private:
    // Only a reference, so the engine must outlive the models it loads.
    FakeEngine& m_engine;
    std::filesystem::path m_path;
};

} // namespace

dictation::AudioSourceFactory fake_source(std::shared_ptr<FakeMicrophone> microphone)
{
    return [microphone] { return std::make_unique<FakeSource>(microphone); };
}

Result<std::shared_ptr<dictation::SpeechModel>> FakeEngine::load(const std::filesystem::path& path)
{
    {
        std::lock_guard lock(m_mutex);
        // Recorded ahead of the load_error check, so loads() counts failed attempts too.
        m_loads.push_back(path);
    }
    if (load_error) return Error{*load_error};
    return std::shared_ptr<dictation::SpeechModel>(std::make_shared<FakeModel>(*this, path));
}

void FakeEngine::record(Decode decode)
{
    std::lock_guard lock(m_mutex);
    m_decodes.push_back(std::move(decode));
}

std::vector<FakeEngine::Decode> FakeEngine::decodes()
{
    std::lock_guard lock(m_mutex);
    return m_decodes;
}

std::vector<std::filesystem::path> FakeEngine::loads()
{
    std::lock_guard lock(m_mutex);
    return m_loads;
}

DictationRig::DictationRig()
{
    auto app = lib::app_setup();
    if (!app) throw std::runtime_error("set-up failed: " + app.error().message);
    m_app = std::move(app).value();
    m_state.ready_timeout = std::chrono::seconds(10);
    m_router = std::make_unique<lib::Router>(dictation::commands(m_state),
                                             lib::Context{*m_app, m_handle}, m_runtime);
}

DictationRig::~DictationRig()
{
    // Runs before the members are destroyed, so the router, state and app still exist during the
    // join.
    m_runtime.join();
}

std::future<lib::Reply>
DictationRig::start(const std::string& name, Json args,
                    std::map<std::string, std::shared_ptr<Channel>> channels)
{
    lib::Call call;
    call.name = name;
    call.args = std::move(args);
    call.channels = std::move(channels);
    // Shared ownership lets the callback be copied and keeps the promise alive if the caller drops
    // the future.
    auto answer = std::make_shared<std::promise<lib::Reply>>();
    auto future = answer->get_future();
    m_router->dispatch(std::move(call),
                       [answer](lib::Reply reply) { answer->set_value(std::move(reply)); });
    return future;
}

lib::Reply DictationRig::call(const std::string& name, Json args,
                              std::map<std::string, std::shared_ptr<Channel>> channels)
{
    // Blocks without a time limit; a test that must act before the reply uses start().
    return start(name, std::move(args), std::move(channels)).get();
}

void DictationRig::install(const std::string& file_name, const std::string& content)
{
    std::filesystem::create_directories(whisper_dir());
    std::ofstream(whisper_dir() / file_name, std::ios::binary) << content;
}

Json answer_of(const lib::Reply& reply)
{
    if (!reply) return "ERR: " + reply.error().message;
    if (const auto* json = std::get_if<Json>(&*reply)) return *json;
    return "BYTES";
}

std::filesystem::path make_model(const std::filesystem::path& path, const std::string& extra)
{
    // The path is quoted, so it may hold spaces but no single quote; extra stays bare so the shell
    // splits it into separate arguments.
    const std::string command =
        "python3 '" + std::string(NIVORA_MODEL_SCRIPT) + "' '" + path.string() + "' " + extra;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make " + path.string());
    return path;
}

} // namespace nivora::test
