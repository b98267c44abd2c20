#pragma once

#include "dictation/recorder.hpp"
#include "lib/command.hpp"

#include <vector>

namespace nivora::dictation {

// The dictation commands with the area's state bound in. dictation_start, dictation_stop,
// dictation_cancel, dictation_download and dictation_remove wait on the microphone, the
// recording's threads, the network or the model cache, so each runs on a thread of its own.
std::vector<lib::Command> commands(DictationState& state);

} // namespace nivora::dictation
