#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nivora::dictation {

// The default microphone's configuration.
struct StreamFormat {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::string format; // "f32", "i32", "i16", "u16", or the name of one the capture refuses
};

// Called on the source's own thread with one block of interleaved samples.
using BlockCallback = std::function<void(const void* data, std::size_t sample_count)>;

// The microphone. One recording opens it, starts it and stops it, in that order, from the
// capture thread. Error texts are the user's: "Nenhum microfone encontrado.",
// "Não consegui abrir o microfone: …", "Não consegui gravar: …".
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual Result<StreamFormat> open() = 0;
    // Blocks arrive on the source's thread from now until stop() has returned.
    virtual Result<void> start(BlockCallback on_block) = 0;
    virtual void stop() = 0;
};

using AudioSourceFactory = std::function<std::unique_ptr<AudioSource>()>;

// The default input of the PulseAudio server (PipeWire's pulse server as well).
std::unique_ptr<AudioSource> make_pulse_source();

} // namespace nivora::dictation
