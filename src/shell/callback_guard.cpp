/*
 * Rethrows the exception being handled to learn its type, then prints its text if it is a standard
 * one.
 */
#include "shell/callback_guard.hpp"

#include <cstdio>
#include <exception>

namespace nivora::shell {

void report_failure(const char* where) noexcept
{
    try {
        throw;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "shell: %s failed: %s\n", where, ex.what());
    } catch (...) {
        std::fprintf(stderr, "shell: %s failed\n", where);
    }
}

} // namespace nivora::shell
