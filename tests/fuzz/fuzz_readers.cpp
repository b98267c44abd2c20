// Any byte string must give a value or an error from the readers: never a crash, a hang or
// unbounded memory.

#include "base/json.hpp"
#include "lib/args.hpp"
#include "lib/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)nivora::lib::read_settings_text(text);

    // Text that isn't JSON stops here, after the settings reader has had it raw.
    auto parsed = nivora::parse_json(text);
    if (!parsed) return 0;
    nivora::lib::Call call;
    call.name = "fuzz_command";
    // The arguments may be any JSON value, not just an object, and the readers must cope with
    // that.
    call.args = *parsed;
    // Every reader gets the same key, so whatever type the value has, some of them meet the wrong
    // one. The results are dropped because only surviving the call matters.
    for (const char* key : {"a", "b", "settings"}) {
        (void)nivora::lib::arg_string(call, key);
        (void)nivora::lib::arg_optional_string(call, key);
        (void)nivora::lib::arg_i64(call, key);
        (void)nivora::lib::arg_optional_i64(call, key);
        (void)nivora::lib::arg_u8(call, key);
        (void)nivora::lib::arg_json(call, key);
        (void)nivora::lib::arg_channel(call, key);
    }
    (void)nivora::lib::arg_record<nivora::lib::Settings>(call, "settings",
                                                         nivora::lib::read_settings);
    (void)nivora::to_json_text(*parsed);
    return 0;
}
