#pragma once

#include "platform/protect.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nivora::test {

// A protected value whose sealed bytes were altered: it carries the marker, but no key opens it,
// as with a value written under another user's key.
inline std::string unopenable_protected(const std::string& plain)
{
    auto sealed = platform::protect(plain);
    EXPECT_TRUE(sealed.ok());
    std::string text = sealed ? *sealed : std::string(16, 'A');
    char& inside = text[text.size() - 10];
    inside = inside == 'A' ? 'B' : 'A';
    EXPECT_FALSE(platform::unprotect(text).has_value());
    return text;
}

} // namespace nivora::test
