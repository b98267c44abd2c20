/*
 * Reads typed arguments out of a command call and turns each failure into an error naming the key
 * and the command. The typed readers go through two templates, required and optional, which find
 * the JSON value and hand it to a json_read function or a lambda. Both refuse a call that carries
 * a raw body before they look at its arguments. Channels take their own path, since they are
 * looked up in call.channels rather than converted from JSON.
 */
#include "lib/args.hpp"

#include "base/json_read.hpp"

namespace nivora::lib {
namespace {

// The pointer refers into call.args, so it is good only while the call lives unchanged. Arguments
// that are not an object count as holding no keys.
const Json* find(const Call& call, std::string_view key)
{
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    return it == call.args.end() ? nullptr : &*it;
}

Error bytes_payload(const Call& call, std::string_view key)
{
    return argument_error(call, key,
                          "command " + call.name + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload");
}

// A null value is not refused here; it goes to `read`, which decides. The reader knows neither key
// nor command, so its message is wrapped in argument_error.
template <class T, class Read> Result<T> required(const Call& call, std::string_view key, Read read)
{
    const Json* value = TRY(detail::required_value(call, key));
    auto parsed = read(*value);
    if (!parsed) return argument_error(call, key, parsed.error().message);
    return T(std::move(parsed).value());
}

template <class T, class Read>
Result<std::optional<T>> optional(const Call& call, std::string_view key, Read read)
{
    // Even an optional argument fails on a bytes payload, rather than reading as absent.
    if (call.body) return bytes_payload(call, key);
    const Json* value = find(call, key);
    // A missing key and an explicit null both give an empty optional, while a value of the wrong
    // type is still an error.
    if (!value || value->is_null()) return std::optional<T>();
    auto parsed = read(*value);
    if (!parsed) return argument_error(call, key, parsed.error().message);
    return std::optional<T>(std::move(parsed).value());
}

} // namespace

// A missing url for open_url, for example, ends in: command open_url missing required key url.
Error argument_error(const Call& call, std::string_view key, std::string_view description)
{
    return Error{"invalid args `" + std::string(key) + "` for command `" + call.name +
                 "`: " + std::string(description)};
}

Result<const Json*> detail::required_value(const Call& call, std::string_view key)
{
    if (call.body) return bytes_payload(call, key);
    const Json* value = find(call, key);
    if (!value) {
        return argument_error(call, key,
                              "command " + call.name + " missing required key " + std::string(key));
    }
    return value;
}

Result<std::string> arg_string(const Call& call, std::string_view key)
{
    return required<std::string>(call, key, json_read::as_string);
}

Result<std::optional<std::string>> arg_optional_string(const Call& call, std::string_view key)
{
    return optional<std::string>(call, key, json_read::as_string);
}

Result<std::int64_t> arg_i64(const Call& call, std::string_view key)
{
    return required<std::int64_t>(call, key, json_read::as_i64);
}

Result<std::optional<std::int64_t>> arg_optional_i64(const Call& call, std::string_view key)
{
    return optional<std::int64_t>(call, key, json_read::as_i64);
}

Result<std::uint8_t> arg_u8(const Call& call, std::string_view key)
{
    return required<std::uint8_t>(call, key, json_read::as_u8);
}

Result<Json> arg_json(const Call& call, std::string_view key)
{
    // The reader copies the value and never fails, which is what lets null through.
    return required<Json>(call, key, [](const Json& v) { return Result<Json>(v); });
}

Result<std::shared_ptr<Channel>> arg_channel(const Call& call, std::string_view key)
{
    if (call.body) return bytes_payload(call, key);
    auto it = call.channels.find(std::string(key));
    if (it != call.channels.end()) return it->second;
    // No channel is registered under the key, so what remains is choosing the error: missing when
    // the key is absent, a type error when it holds some plain JSON value.
    const Json* value = find(call, key);
    if (!value) {
        return argument_error(call, key,
                              "command " + call.name + " missing required key " + std::string(key));
    }
    return argument_error(call, key, json_read::invalid_type(*value, "a channel").message);
}

} // namespace nivora::lib
