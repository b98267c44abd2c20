#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "lib/command.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nivora::lib {

// Argument readers. A missing or mistyped argument gives the one argument error:
// "invalid args `KEY` for command `NAME`: <description>".
Error argument_error(const Call& call, std::string_view key, std::string_view description);

Result<std::string> arg_string(const Call& call, std::string_view key);
Result<std::optional<std::string>> arg_optional_string(const Call& call, std::string_view key);
Result<std::int64_t> arg_i64(const Call& call, std::string_view key);
Result<std::optional<std::int64_t>> arg_optional_i64(const Call& call, std::string_view key);
Result<std::uint8_t> arg_u8(const Call& call, std::string_view key);
Result<Json> arg_json(const Call& call, std::string_view key); // null accepted, missing refused
Result<std::shared_ptr<Channel>> arg_channel(const Call& call, std::string_view key);

namespace detail {
// A required argument's value, or the missing-key / bytes-payload error.
Result<const Json*> required_value(const Call& call, std::string_view key);
} // namespace detail

// A record argument: `read` turns the JSON value into T or gives the reader's description.
template <class T, class Read>
Result<T> arg_record(const Call& call, std::string_view key, Read read)
{
    auto value = detail::required_value(call, key);
    if (!value) return std::move(value).error();
    Result<T> parsed = read(**value);
    if (!parsed) return argument_error(call, key, parsed.error().message);
    return parsed;
}

} // namespace nivora::lib
