#pragma once

// Typed readers over a parsed JSON value: the records and arguments the program takes in, each
// refused with the same wording wherever it is read.

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nivora {

namespace json_read {

// Reader errors, worded the same way everywhere a record or argument is read:
// "invalid type: integer `5`, expected a string", "missing field `k`", ...
std::string describe(const Json& value); // "null", "boolean `true`", "integer `5`", ...
Error invalid_type(const Json& value, std::string_view expected);
Error invalid_value(const Json& value, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);

Result<std::string> as_string(const Json& value);
Result<std::optional<std::string>> as_optional_string(const Json& value); // null = absent
Result<std::int64_t> as_i64(const Json& value);
Result<std::uint64_t> as_u64(const Json& value);
Result<std::uint8_t> as_u8(const Json& value);
Result<double> as_f64(const Json& value);
Result<bool> as_bool(const Json& value);

template <class T, class Read> Result<std::vector<T>> as_vector(const Json& value, Read read_item)
{
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto read = read_item(item);
        if (!read) return std::move(read).error();
        out.push_back(std::move(read).value());
    }
    return out;
}

// One field of a record: `read` stores the value it reads; a field that is not required keeps
// whatever default its record was built with.
struct Field {
    std::string_view name;
    bool required;
    std::function<Result<void>(const Json&)> read;
};

// Reads a record from an object (members in key order, unknown keys skipped, then the first
// missing required field in declaration order) or from an array of its fields in declaration
// order. `name` is the record's type name as errors show it ("Settings").
Result<void> read_record(const Json& value, std::string_view name, std::span<Field> fields);

} // namespace json_read
} // namespace nivora
