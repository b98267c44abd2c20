/*
 * Checks parsing, ordering and printing of version numbers. Texts are parsed first and then
 * compared as values, with a negative, zero or positive result for lower, equal or higher; refused
 * texts stop at the parser.
 */
#include "platform/updater/semver.hpp"

#include <gtest/gtest.h>

namespace nivora::platform::updater {
namespace {

// Throws on a bad text, so a mistake in a test's own data fails with that text instead of reading
// an empty result.
SemVer parsed(const char* text)
{
    auto version = parse_semver(text);
    if (!version) throw std::runtime_error(std::string("not a version: ") + text);
    return *version;
}

// semver.org's own precedence example, each one above the one before.
TEST(SemVer, FollowsThePublishedPrecedenceChain)
{
    // Numeric parts compare as numbers: beta.2 comes before beta.11, though as text "11" would
    // sort first.
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0",         "10.0.0"};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        SCOPED_TRACE(chain[i]);
        EXPECT_LT(compare_semver(parsed(chain[i - 1]), parsed(chain[i])), 0);
        // Comparing in both directions catches a comparison that gives the same answer whichever
        // side comes first.
        EXPECT_GT(compare_semver(parsed(chain[i]), parsed(chain[i - 1])), 0);
    }
}

TEST(SemVer, LeadingVAndBuildMetadataDoNotChangeTheOrder)
{
    EXPECT_EQ(compare_semver(parsed("v0.2.0"), parsed("0.2.0")), 0);
    EXPECT_EQ(compare_semver(parsed("0.2.0+build.7"), parsed("0.2.0+other")), 0);
    EXPECT_EQ(to_string(parsed("v1.2.3-rc.1+b.01")), "1.2.3-rc.1+b.01");
    // The major number is 2^64 - 1, the largest that 64 bits hold; one more is refused in the test
    // below.
    EXPECT_EQ(compare_semver(parsed("18446744073709551615.0.0"), parsed("1.0.0")), 1);
}

TEST(SemVer, RefusesWhatIsNotAVersion)
{
    const char* texts[] = {"",          "v",        "1",          "1.2",
                           "1.2.3.4",   "01.2.3",   "1.02.3",     "1.2.03",
                           "1.2.3-",    "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                           "1.2.3-a_b", " 1.2.3",   "1.2.3 ",     "V1.2.3",
                           "vv1.2.3",   "-1.2.3",   "1.2.x",      "18446744073709551616.0.0"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_semver(text).has_value());
    }
}

} // namespace
} // namespace nivora::platform::updater
