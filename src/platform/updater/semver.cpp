/*
 * Parses, orders and prints semantic versions. Parsing peels the text from the right, first the
 * build part, then the pre-release, and reads the three numbers from what remains. The pre-release
 * is stored as separate identifiers because ordering compares them one by one, while the build
 * part stays a single string that is only printed. The comparison relies on the parser having
 * refused leading zeros and empty identifiers.
 */
#include "platform/updater/semver.hpp"

#include <limits>

namespace nivora::platform::updater {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text)
{
    // An empty text passes, so callers rule that out first.
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (text.empty() || !all_digits(text)) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently.
        // 18446744073709551615 is still accepted; with 6 as its last digit the limit drops to
        // 1844674407370955160, below the value so far, and the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; `numeric_rule` refuses leading zeros
// in identifiers made of digits only (pre-release identifiers; build ones may have them).
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rule)
{
    std::vector<std::string> out;
    for (;;) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        // Catches an empty text as well as leading, trailing and doubled dots: "rc..1" fails at
        // its second part.
        if (part.empty()) return std::nullopt;
        for (char c : part)
            if (!is_identifier_char(c)) return std::nullopt;
        if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0')
            return std::nullopt;
        out.emplace_back(part);
        if (dot == std::string_view::npos) return out;
        text.remove_prefix(dot + 1);
    }
}

int compare_identifier(const std::string& a, const std::string& b)
{
    bool a_numeric = all_digits(a);
    bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros, the longer number is the larger one; no overflow either way.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        // Digit strings of equal length sort as text just as they do as numbers.
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
    // Plain character order, so capitals sort before small letters.
    int order = a.compare(b);
    return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

int compare_number(std::uint64_t a, std::uint64_t b)
{
    return a < b ? -1 : (a == b ? 0 : 1);
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text)
{
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);

    SemVer version;
    // The build part goes first because it may contain "-", which the next search would take for
    // the start of a pre-release. "1.2.3-rc.1+build.5" leaves "1.2.3-rc.1" here and "1.2.3" after
    // the next step.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        if (!parse_identifiers(build, false)) return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // The first dash starts the pre-release; later ones belong to its identifiers.
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto prerelease = parse_identifiers(text.substr(dash + 1), true);
        if (!prerelease) return std::nullopt;
        version.prerelease = std::move(*prerelease);
        text = text.substr(0, dash);
    }

    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

int compare_semver(const SemVer& a, const SemVer& b)
{
    if (int order = compare_number(a.major, b.major)) return order;
    if (int order = compare_number(a.minor, b.minor)) return order;
    if (int order = compare_number(a.patch, b.patch)) return order;
    // An empty list means a release, so it must be handled before the loop, whose length rule
    // would rank it lowest.
    if (a.prerelease.empty() || b.prerelease.empty()) {
        if (a.prerelease.empty() == b.prerelease.empty()) return 0;
        return a.prerelease.empty() ? 1 : -1;
    }
    for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i)
        if (int order = compare_identifier(a.prerelease[i], b.prerelease[i])) return order;
    // With all shared identifiers equal, the longer list wins: 1.0.0-rc is below 1.0.0-rc.1. A
    // difference is settled in the loop, where rc.2 is below rc.10 because "2" is shorter.
    return compare_number(a.prerelease.size(), b.prerelease.size());
}

std::string to_string(const SemVer& version)
{
    std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                      std::to_string(version.patch);
    // "-" opens the list and "." joins the rest, so parsing the result gives back the same
    // version.
    for (std::size_t i = 0; i < version.prerelease.size(); ++i)
        out += (i == 0 ? "-" : ".") + version.prerelease[i];
    if (!version.build.empty()) out += "+" + version.build;
    return out;
}

} // namespace nivora::platform::updater
