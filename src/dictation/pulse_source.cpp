// The microphone through the PulseAudio client library: the default source's configuration is
// read over an introspection context, then a pa_simple record stream is read on a thread of
// its own in blocks of about 20 ms. The library and the two dozen it needs are loaded on the
// first recording rather than at start-up: most runs never record.

#include "dictation/audio_source.hpp"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nivora::dictation {
namespace {

constexpr const char* NO_MICROPHONE = "Nenhum microfone encontrado.";
constexpr const char* OPEN_FAILED = "Não consegui abrir o microfone: ";
constexpr const char* RECORD_FAILED = "Não consegui gravar: ";
constexpr auto SERVER_WAIT = std::chrono::seconds(3); // a server that does not answer is none
constexpr unsigned BLOCK_MS = 20;                     // levels and partials come smoothly

// The client calls used here, each by its name without the "pa_" prefix.
#define NIVORA_PULSE_CALLS(X)                                                                      \
    X(context_connect)                                                                             \
    X(context_disconnect)                                                                          \
    X(context_get_server_info)                                                                     \
    X(context_get_source_info_by_name)                                                             \
    X(context_get_state)                                                                           \
    X(context_new)                                                                                 \
    X(context_unref)                                                                               \
    X(mainloop_free)                                                                               \
    X(mainloop_get_api)                                                                            \
    X(mainloop_iterate)                                                                            \
    X(mainloop_new)                                                                                \
    X(operation_unref)                                                                             \
    X(sample_size)                                                                                 \
    X(sample_spec_valid)                                                                           \
    X(simple_free)                                                                                 \
    X(simple_get_latency)                                                                          \
    X(simple_new)                                                                                  \
    X(simple_read)                                                                                 \
    X(strerror)                                                                                    \
    X(usec_to_bytes)

struct PulseCalls {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument names a member
#define NIVORA_PULSE_POINTER(name) decltype(&::pa_##name) name = nullptr;
    NIVORA_PULSE_CALLS(NIVORA_PULSE_POINTER)
#undef NIVORA_PULSE_POINTER
};

// The client library, loaded once and kept; none when it is not installed, which reads as no
// microphone. Any thread.
const PulseCalls* pulse()
{
    static const PulseCalls* const loaded = []() -> const PulseCalls* {
        // The simple API's library pulls in the main one; its handle finds the symbols of both.
        void* library = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static PulseCalls calls;
#define NIVORA_PULSE_LOAD(name)                                                                    \
    calls.name = reinterpret_cast<decltype(&::pa_##name)>(dlsym(library, "pa_" #name));            \
    if (!calls.name) return nullptr;
        NIVORA_PULSE_CALLS(NIVORA_PULSE_LOAD)
#undef NIVORA_PULSE_LOAD
        return &calls;
    }();
    return loaded;
}

struct MainloopFree {
    void operator()(pa_mainloop* loop) const noexcept { pulse()->mainloop_free(loop); }
};
struct ContextFree {
    void operator()(pa_context* context) const noexcept
    {
        pulse()->context_disconnect(context);
        pulse()->context_unref(context);
    }
};
struct OperationFree {
    void operator()(pa_operation* operation) const noexcept { pulse()->operation_unref(operation); }
};

// What the introspection callbacks found.
struct Probe {
    bool done = false;
    bool found = false;
    std::string name;
    pa_sample_spec spec{};
};

// The name and sample spec of the default source, or an error text.
Result<Probe> probe_default_source()
{
    if (!pulse()) return Error{NO_MICROPHONE};
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pulse()->mainloop_new());
    if (!loop) return Error{NO_MICROPHONE};
    std::unique_ptr<pa_context, ContextFree> context(
        pulse()->context_new(pulse()->mainloop_get_api(loop.get()), "Nivora"));
    if (!context) return Error{NO_MICROPHONE};
    // No autospawn: without a running server there is no microphone.
    if (pulse()->context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error{NO_MICROPHONE};

    const auto deadline = std::chrono::steady_clock::now() + SERVER_WAIT;
    auto run_until = [&](auto&& done) {
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (pulse()->mainloop_iterate(loop.get(), 0, nullptr) < 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    };
    bool ready = false;
    bool failed = false;
    if (!run_until([&] {
            const auto state = pulse()->context_get_state(context.get());
            ready = state == PA_CONTEXT_READY;
            failed = state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
            return ready || failed;
        }) ||
        failed)
        return Error{NO_MICROPHONE};

    Probe probe;
    auto on_server = [](pa_context*, const pa_server_info* info, void* user) noexcept {
        auto& found = *static_cast<Probe*>(user);
        if (info && info->default_source_name) found.name = info->default_source_name;
        found.done = true;
    };
    std::unique_ptr<pa_operation, OperationFree> server(
        pulse()->context_get_server_info(context.get(), on_server, &probe));
    if (!server || !run_until([&] { return probe.done; }) || probe.name.empty())
        return Error{NO_MICROPHONE};

    probe.done = false;
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) noexcept {
        auto& found = *static_cast<Probe*>(user);
        if (eol != 0) {
            found.done = true;
            return;
        }
        if (info) {
            found.found = true;
            found.spec = info->sample_spec;
        }
    };
    std::unique_ptr<pa_operation, OperationFree> source(pulse()->context_get_source_info_by_name(
        context.get(), probe.name.c_str(), on_source, &probe));
    if (!source || !run_until([&] { return probe.done; }) || !probe.found)
        return Error{NO_MICROPHONE};
    return probe;
}

// The capture's name of a PulseAudio format we read as it is. Any other native format is
// asked for as float32 at its own rate and channel count, and the server converts it.
std::optional<std::string> native_name(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_FLOAT32LE:
        return "f32";
    case PA_SAMPLE_S32LE:
        return "i32";
    case PA_SAMPLE_S16LE:
        return "i16";
    default:
        return std::nullopt;
    }
}

class PulseSource final : public AudioSource {
public:
    ~PulseSource() override { stop(); }

    Result<StreamFormat> open() override
    {
        auto probe = probe_default_source();
        if (!probe) return std::move(probe).error();
        m_source = probe->name;
        m_spec = probe->spec;
        auto name = native_name(m_spec.format);
        if (!name) {
            m_spec.format = PA_SAMPLE_FLOAT32LE;
            name = "f32";
        }
        if (!pulse()->sample_spec_valid(&m_spec))
            return Error{std::string(OPEN_FAILED) + pulse()->strerror(PA_ERR_INVALID)};
        return StreamFormat{m_spec.rate, m_spec.channels, *name};
    }

    Result<void> start(BlockCallback on_block) override
    {
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        // Without it the record fragment defaults to about two seconds.
        attr.fragsize =
            static_cast<uint32_t>(pulse()->usec_to_bytes(pa_usec_t{BLOCK_MS} * 1000, &m_spec));
        int error = 0;
        m_stream = pulse()->simple_new(nullptr, "Nivora", PA_STREAM_RECORD, m_source.c_str(),
                                       "Ditado", &m_spec, nullptr, &attr, &error);
        if (!m_stream) return Error{std::string(OPEN_FAILED) + pulse()->strerror(error)};

        // pa_simple streams from its creation; asking the server for its latency shows that the
        // stream runs. Its first block is not waited for: a source whose device sleeps (a null
        // sink's monitor, for one) holds it back for up to two seconds.
        if (pulse()->simple_get_latency(m_stream, &error) == static_cast<pa_usec_t>(-1)) {
            pulse()->simple_free(m_stream);
            m_stream = nullptr;
            return Error{std::string(RECORD_FAILED) + pulse()->strerror(error)};
        }
        std::vector<unsigned char> block(attr.fragsize);
        const std::size_t sample_bytes = pulse()->sample_size(&m_spec);
        m_running.store(true);
        m_reader = std::thread([this, block = std::move(block), sample_bytes,
                                on_block = std::move(on_block)]() mutable {
            try {
                while (m_running.load()) {
                    int read_error = 0;
                    if (pulse()->simple_read(m_stream, block.data(), block.size(), &read_error) <
                        0) {
                        std::fprintf(stderr, "[dictation] %s\n", pulse()->strerror(read_error));
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        continue;
                    }
                    on_block(block.data(), block.size() / sample_bytes);
                }
            } catch (const std::exception& ex) {
                // Out of memory for the recording: stop reading, the capture loop goes on.
                std::fprintf(stderr, "[dictation] %s\n", ex.what());
            }
        });
        return {};
    }

    void stop() override
    {
        m_running.store(false);
        if (m_reader.joinable()) m_reader.join();
        if (m_stream) {
            pulse()->simple_free(m_stream);
            m_stream = nullptr;
        }
    }

private:
    std::string m_source;
    pa_sample_spec m_spec{};
    pa_simple* m_stream = nullptr;
    std::atomic<bool> m_running{false};
    std::thread m_reader;
};

} // namespace

std::unique_ptr<AudioSource> make_pulse_source()
{
    return std::make_unique<PulseSource>();
}

} // namespace nivora::dictation
