#include "support/standin_client.hpp"

#include <gtest/gtest.h>

// One stand-in server for every test of this program.
static ::testing::Environment* const standin_environment =
    ::testing::AddGlobalTestEnvironment(new nivora::test::StandInEnvironment);
