#pragma once

#include "lib/command.hpp"
#include "llm/streams.hpp"

#include <vector>

namespace nivora::llm {

// Answers the new stream's id at once; the reply's events follow on `onEvent`.
lib::Reply llm_stream(Streams& streams, const lib::Context& context, const lib::Call& call);
// Answers null, for an unknown or ended stream too; no event of the stream follows.
lib::Reply llm_cancel(Streams& streams, const lib::Context& context, const lib::Call& call);
// The hosted service's model ids, sorted. Waits on the network.
lib::Reply list_models(const lib::Context& context, const lib::Call& call);

// The model and usage commands, with the running streams bound in.
std::vector<lib::Command> commands(Streams& streams);

} // namespace nivora::llm
