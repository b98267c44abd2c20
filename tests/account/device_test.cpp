/*
 * Checks which text device_name puts after "linux ", first with three replaceable sources and then
 * on the real machine. The table test builds the sources from each case and notes whether the
 * third one ran. The last test depends on the host it runs on, so it checks the shape of the name
 * and not its text.
 */
#include "account/device.hpp"
#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace nivora::account {
namespace {

using Text = std::optional<std::string>;

struct SourceCase {
    const char* name;
    Text file;
    Text computer_name;
    std::string program;
    std::string expected;
};

TEST(DeviceName, TakesTheFirstSourceThatGivesText)
{
    // A source that holds "" has answered, while nullopt passes the question on: file "" gives
    // "linux " and OTHER is not used.
    const SourceCase cases[] = {
        {"file wins", "desk-7\n", "OTHER", "prog", "linux desk-7"},
        {"empty readable file still wins", "", "OTHER", "prog", "linux "},
        {"variable trimmed", std::nullopt, "  Sala de Estudo \t", "prog", "linux Sala de Estudo"},
        {"program output", std::nullopt, std::nullopt, "from-program\n", "linux from-program"},
        {"nothing at all", std::nullopt, std::nullopt, "", "linux "},
        {"unicode white space", "\u3000\u00a0host\u2029\n", std::nullopt, "", "linux host"},
        {"inner spaces kept", " a  b ", std::nullopt, "", "linux a  b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool program_ran = false;
        HostNameSources sources{
            [&] { return c.file; },
            [&] { return c.computer_name; },
            [&] {
                program_ran = true;
                return c.program;
            },
        };
        EXPECT_EQ(device_name(sources), c.expected);
        // `hostname` is started only when the first two sources give nothing.
        EXPECT_EQ(program_ran, !c.file && !c.computer_name);
    }
}

TEST(DeviceName, OfThisMachineHasNoSurroundingSpace)
{
    const std::string name = device_name();
    // Has to hold before the next line, because substr(6) throws on a name shorter than the
    // prefix.
    ASSERT_EQ(name.rfind("linux ", 0), 0u) << name;
    EXPECT_EQ(name, "linux " + trim_unicode_space(name.substr(6)));
}

} // namespace
} // namespace nivora::account
