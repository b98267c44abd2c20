/*
 * Reads doc_create's JSON argument into a DocInput: a table pairs each field name with a closure
 * that converts the value and writes it into the local record, and read_record drives the table.
 */
#include "docs/doc_input.hpp"

#include "base/json_read.hpp"

#include <array>

namespace nivora::docs {

Result<DocInput> read_doc_input(const Json& value)
{
    DocInput input;
    std::array fields{
        json_read::Field{"title", true,
                         [&](const Json& v) -> Result<void> {
                             input.title = TRY(json_read::as_string(v));
                             return {};
                         }},
        json_read::Field{"file_name", true,
                         [&](const Json& v) -> Result<void> {
                             input.file_name = TRY(json_read::as_string(v));
                             return {};
                         }},
        json_read::Field{"pages", true,
                         [&](const Json& v) -> Result<void> {
                             input.pages =
                                 TRY(json_read::as_vector<std::string>(v, json_read::as_string));
                             return {};
                         }},
        json_read::Field{"outline", true,
                         [&](const Json& v) -> Result<void> {
                             // Copied without a type check, so an outline of whatever JSON shape
                             // gets through.
                             input.outline = v;
                             return {};
                         }},
    };
    // The closures write to `input` by reference, so it is filled only once this call succeeds; on
    // failure the partly filled record is dropped.
    TRY(json_read::read_record(value, "DocInput", fields));
    return input;
}

} // namespace nivora::docs
