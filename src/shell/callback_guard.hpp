#pragma once

// The one try/catch around the shell's C callbacks (GTK signals, GLib sources, WebKit's async
// callbacks): nothing thrown crosses into C. A failure is logged on stderr with where it was.

namespace nivora::shell {

// Logs the exception being handled; call only inside a catch block.
void report_failure(const char* where) noexcept;

// Runs `body`; false when it threw.
template <class Body> bool guarded(const char* where, Body&& body) noexcept
{
    try {
        body();
        return true;
    } catch (...) {
        report_failure(where);
        return false;
    }
}

// What `body` returns, or `fallback` when it threw.
template <class R, class Body> R guarded(const char* where, R fallback, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        report_failure(where);
        return fallback;
    }
}

} // namespace nivora::shell
