#pragma once

// Made-up Portuguese-looking words, the same on every run, for seeding benchmark databases.

#include <cstdint>
#include <string>

namespace nivora::bench {

inline std::string made_up_word(std::uint32_t n)
{
    static const char* syllables[] = {"ca", "de", "ri", "vo",  "lu",  "ta",  "me",  "so",
                                      "pa", "ni", "gu", "ber", "tro", "lan", "ção", "mí"};
    std::string out;
    for (int i = 0; i < 3; ++i) {
        out += syllables[n % 16];
        n /= 16;
    }
    return out;
}

} // namespace nivora::bench
