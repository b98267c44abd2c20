#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <string>
#include <vector>

namespace nivora::docs {

// doc_create's "input": a PDF as the page has read it, one text a page.
struct DocInput {
    std::string title;
    std::string file_name;
    std::vector<std::string> pages;
    Json outline;
};

// Refuses a missing or mistyped field with the readers' usual words; the outline is taken as it
// comes.
Result<DocInput> read_doc_input(const Json& value);

} // namespace nivora::docs
