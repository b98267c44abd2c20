#pragma once

#include "base/result.hpp"

#include <string>
#include <utility>

namespace nivora::platform {

// A system library opened when it is first needed rather than at start, so a process that never
// sends a request or shows a notification does not pay for loading it and everything it pulls
// in. Kept open for the rest of the process: the functions taken from it may be called at any
// time, from any thread.
class SharedLibrary {
public:
    // The error names the file and says why the loader refused it.
    static Result<SharedLibrary> open(const char* file);

    // Points `function` at the library's symbol `name`, or at nothing when it is missing;
    // bound() then names the first missing one.
    template <class F> void bind(F*& function, const char* name)
    {
        function = reinterpret_cast<F*>(lookup(name));
    }
    Result<void> bound() const;

private:
    SharedLibrary(void* handle, std::string file) : m_handle(handle), m_file(std::move(file)) {}
    void* lookup(const char* name);

    void* m_handle;
    std::string m_file;
    std::string m_missing;
};

} // namespace nivora::platform
