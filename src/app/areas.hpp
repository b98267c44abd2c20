#pragma once

#include "dictation/recorder.hpp"
#include "llm/streams.hpp"

namespace nivora::app {

// The state each area owns for the life of the back end (running model streams, the current
// recording and its model cache). Built once by the back end and handed to the areas' command
// lists; src/lib never sees it.
struct Areas {
    llm::Streams streams;
    dictation::DictationState dictation;
};

} // namespace nivora::app
