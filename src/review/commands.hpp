#pragma once

#include "lib/command.hpp"

#include <vector>

namespace nivora::review {

lib::Reply graph_upsert(const lib::Context& context, const lib::Call& call);
lib::Reply graph_get(const lib::Context& context, const lib::Call& call);
lib::Reply graph_recall(const lib::Context& context, const lib::Call& call);
lib::Reply node_detail(const lib::Context& context, const lib::Call& call);
lib::Reply review_card(const lib::Context& context, const lib::Call& call);
lib::Reply reviews_due(const lib::Context& context, const lib::Call& call);
lib::Reply review_grade(const lib::Context& context, const lib::Call& call);
lib::Reply review_stats(const lib::Context& context, const lib::Call& call);
lib::Reply activity(const lib::Context& context, const lib::Call& call);
// Shows one desktop notification through the host; touches neither the database nor any lock.
lib::Reply remind(const lib::Context& context, const lib::Call& call);

// The knowledge graph, review and reminder commands.
std::vector<lib::Command> commands();

} // namespace nivora::review
