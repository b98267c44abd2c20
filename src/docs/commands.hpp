#pragma once

#include "lib/command.hpp"

#include <vector>

namespace nivora::docs {

// The library's records.
lib::Reply docs_list(const lib::Context& context, const lib::Call& call);
lib::Reply doc_get(const lib::Context& context, const lib::Call& call);
lib::Reply doc_rename(const lib::Context& context, const lib::Call& call);
lib::Reply doc_delete(const lib::Context& context, const lib::Call& call);

// The stored PDF files: a raw body in (header "x-doc-id"), raw bytes out. Neither touches the
// database.
lib::Reply doc_file_put(const lib::Context& context, const lib::Call& call);
lib::Reply doc_file(const lib::Context& context, const lib::Call& call);

// Import: the row, its pages and its search chunks, all or nothing.
lib::Reply doc_create(const lib::Context& context, const lib::Call& call);

// Reading: whole pages, and the passages that best match a text.
lib::Reply doc_pages(const lib::Context& context, const lib::Call& call);
lib::Reply doc_search(const lib::Context& context, const lib::Call& call);

// Every library command, for the command table.
std::vector<lib::Command> commands();

} // namespace nivora::docs
