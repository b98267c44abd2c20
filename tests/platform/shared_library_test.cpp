/*
 * Opens the C library by name at run time and binds functions from it into typed pointers. The
 * calls go in a fixed order: open, then one bind for each function, then a single bound() that
 * answers for all the binds before it.
 */
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace nivora::platform {
namespace {

TEST(SharedLibrary, BindsTheFunctionsOfALibraryOpenedAtUse)
{
    auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library) << library.error().message;
    decltype(&std::strlen) length = nullptr;
    library->bind(length, "strlen");
    ASSERT_TRUE(library->bound());
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("nivora"), 6u);
}

// A library or function that is missing is an error naming it, which the call that needed it
// answers: the process goes on.
TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt)
{
    auto absent = SharedLibrary::open("libnivora-absent.so.0");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message.rfind("could not load libnivora-absent.so.0: ", 0), 0u)
        << absent.error().message;

    auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library) << library.error().message;
    decltype(&std::strlen) length = nullptr;
    // Starts out non-null, so the null check below proves that a failed bind clears the pointer
    // instead of leaving it alone.
    decltype(&std::strlen) missing = &std::strlen;
    decltype(&std::strlen) also_missing = nullptr;
    library->bind(missing, "nivora_no_such_function");
    library->bind(length, "strlen");
    library->bind(also_missing, "nivora_nor_this_one");
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(length, nullptr);
    auto bound = library->bound();
    ASSERT_FALSE(bound);
    // Two names were missing, and the error gives the first one asked for.
    EXPECT_EQ(bound.error().message, "libc.so.6 has no nivora_no_such_function");
}

} // namespace
} // namespace nivora::platform
