#include "platform/uuid.hpp"
#include "platform/z85.hpp"

#include <gtest/gtest.h>

#include <set>

namespace nivora::platform {
namespace {

TEST(Uuid, IsVersion4LowerCaseAndFresh)
{
    // x: a lower-case hex digit; y: the variant's 8, 9, a or b.
    const std::string shape = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    auto fits = [&](const std::string& id) {
        if (id.size() != shape.size()) return false;
        for (std::size_t i = 0; i < id.size(); ++i) {
            char want = shape[i];
            const char* allowed = want == 'x' ? "0123456789abcdef" : want == 'y' ? "89ab" : nullptr;
            if (allowed ? std::string_view(allowed).find(id[i]) == std::string_view::npos
                        : id[i] != want)
                return false;
        }
        return true;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = uuid_v4();
        ASSERT_TRUE(fits(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomBytes, FillsRequestsLargerThanOneKernelCall)
{
    EXPECT_TRUE(random_bytes(0).empty());
    auto bytes = random_bytes(1 << 20); // getrandom answers such requests in parts
    ASSERT_EQ(bytes.size(), 1u << 20);
    // Had a part been left unfilled, a long run of zeros would remain at the end.
    std::size_t trailing_zeros = 0;
    for (auto it = bytes.rbegin(); it != bytes.rend() && *it == 0; ++it)
        ++trailing_zeros;
    EXPECT_LT(trailing_zeros, 16u);
}

TEST(Z85, EncodesThePublishedVector)
{
    // ZeroMQ RFC 32's test vector.
    const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello), "HelloWorld");
    const std::uint8_t zeros[4] = {};
    EXPECT_EQ(z85_encode(zeros), "00000");
    EXPECT_EQ(z85_encode({}), "");
}

TEST(Z85, RefusesLengthsThatAreNotAMultipleOfFour)
{
    const std::uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(z85_encode(three), std::nullopt);
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime)
{
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    auto first = invoke_key();
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first.find_first_not_of(alphabet), std::string::npos) << first;
    EXPECT_NE(invoke_key(), first);
}

} // namespace
} // namespace nivora::platform
