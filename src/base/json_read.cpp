/*
 * Converts parsed JSON values into C++ types and words the refusals. The number readers test the
 * JSON type as well as the range, which decides between an invalid type and an invalid value.
 * read_record walks an object or an array and hands the members to the callbacks in its field
 * list, which do the storing; the first failure is returned at once. Where a refused value is
 * quoted, describe supplies the text.
 */
#include "base/json_read.hpp"

#include "base/text.hpp"

#include <charconv>
#include <limits>

namespace nivora::json_read {
namespace {

// A float as the reader errors show it, always with a fraction or exponent: "5.0", not "5".
std::string float_text(double v)
{
    // The shortest form of a double needs at most 24 characters, so ec needs no test.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, end);
    // 5.0 comes out of to_chars as "5" and gets its fraction back, while 1e+30 already has an
    // exponent; inf and nan must not get one.
    if (text.find_first_of(".eE") == std::string::npos && text.find("inf") == std::string::npos &&
        text.find("nan") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace

std::string describe(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
        // A huge rejected value must not make a huge error line.
        return "string " + to_json_text(Json(
                               shorten(value.get_ref<const std::string&>(), DESCRIBED_CHARACTERS)));
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        break;
    }
    return "unknown value";
}

Error invalid_type(const Json& value, std::string_view expected)
{
    return Error{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

Error invalid_value(const Json& value, std::string_view expected)
{
    return Error{"invalid value: " + describe(value) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected)
{
    return Error{"invalid length " + std::to_string(length) + ", expected " +
                 std::string(expected)};
}

Error missing_field(std::string_view field)
{
    return Error{"missing field `" + std::string(field) + "`"};
}

Error duplicate_field(std::string_view field)
{
    return Error{"duplicate field `" + std::string(field) + "`"};
}

Result<std::string> as_string(const Json& value)
{
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> as_optional_string(const Json& value)
{
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return invalid_type(value, "a string");
    return std::optional<std::string>(value.get<std::string>());
}

Result<std::int64_t> as_i64(const Json& value)
{
    // is_number_integer() is true for unsigned numbers too, so the second test leaves the signed
    // ones. The parser stores 5 as unsigned and -5 as signed.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // 9223372036854775807 still fits; one more would turn negative in the cast.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid_value(value, "i64");
        }
        return static_cast<std::int64_t>(v);
    }
    return invalid_type(value, "i64");
}

Result<std::uint64_t> as_u64(const Json& value)
{
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Unsigned numbers have already returned, so this one is signed: -1 is refused, while a signed
    // 5 built in code passes.
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < 0) return invalid_value(value, "u64");
        return static_cast<std::uint64_t>(v);
    }
    return invalid_type(value, "u64");
}

Result<std::uint8_t> as_u8(const Json& value)
{
    // Covers both kinds of integer; 5.0 is a float and is refused by type, 256 below by value.
    if (!value.is_number_integer()) return invalid_type(value, "u8");
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > 255) return invalid_value(value, "u8");
        return static_cast<std::uint8_t>(v);
    }
    auto v = value.get<std::int64_t>();
    if (v < 0 || v > 255) return invalid_value(value, "u8");
    return static_cast<std::uint8_t>(v);
}

Result<double> as_f64(const Json& value)
{
    // Integers are accepted too; beyond 2^53 the double may round, as 9007199254740993 becomes
    // 9007199254740992.
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

Result<bool> as_bool(const Json& value)
{
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

// On failure the fields read so far are already stored, so the record may be partly filled. Field
// names have to differ, since the search stops at the first match.
Result<void> read_record(const Json& value, std::string_view name, std::span<Field> fields)
{
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, member] : value.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                if (seen[i]) return duplicate_field(key);
                seen[i] = true;
                auto read = fields[i].read(member);
                if (!read) return read;
                break;
            }
        }
        // Runs after the members, so a wrong value is reported before a missing field.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) return missing_field(fields[i].name);
        }
        return {};
    }
    const std::string with_elements =
        "struct " + std::string(name) + " with " + std::to_string(fields.size()) + " elements";
    if (value.is_array()) {
        std::size_t i = 0;
        for (; i < fields.size() && i < value.size(); ++i) {
            auto read = fields[i].read(value[i]);
            if (!read) return read;
        }
        // i carries on from the elements read. With three fields and two elements, an optional
        // third keeps its default, and a required one gives "invalid length 2".
        for (; i < fields.size(); ++i) {
            if (fields[i].required) return invalid_length(value.size(), with_elements);
        }
        // Checked last, so a bad element among the known fields is reported rather than the
        // surplus.
        if (value.size() > fields.size()) {
            return invalid_length(value.size(), "fewer elements in array");
        }
        return {};
    }
    return invalid_type(value, "struct " + std::string(name));
}

} // namespace nivora::json_read
