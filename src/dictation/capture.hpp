#pragma once

#include "base/channel.hpp"
#include "base/result.hpp"
#include "dictation/audio.hpp"
#include "dictation/audio_source.hpp"
#include "dictation/queue.hpp"

#include <atomic>
#include <future>
#include <memory>

namespace nivora::dictation {

struct CaptureInputs {
    std::unique_ptr<AudioSource> source;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<ClosableQueue<AudioSegment>> segments; // closed when the loop ends
    std::shared_ptr<Channel> events;
};

// The capture thread's body: opens the microphone, answers `ready` once (success, or the first
// failure's text, which is also the result), then sends a level event every 50 ms and cuts the
// recording into segments until `stop` is raised or 300 s are recorded. Ends with a final
// segment of what is left.
Result<void> capture_loop(CaptureInputs inputs, std::promise<Result<void>> ready);

} // namespace nivora::dictation
