/*
 * Loads a library with dlopen and remembers failed symbol lookups in m_missing, so a caller can
 * bind a run of functions first and check them all once with bound().
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace nivora::platform {

Result<SharedLibrary> SharedLibrary::open(const char* file)
{
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader's text begins with the file's name.
        const char* why = ::dlerror();
        return Error{"could not load " + (why ? std::string(why) : file + std::string(": failed"))};
    }
    return SharedLibrary(handle, file);
}

void* SharedLibrary::lookup(const char* name)
{
    void* symbol = ::dlsym(m_handle, name);
    // Later misses do not overwrite the first, which is the one bound() reports.
    if (!symbol && m_missing.empty()) m_missing = name;
    return symbol;
}

Result<void> SharedLibrary::bound() const
{
    if (m_missing.empty()) return {};
    return Error{m_file + " has no " + m_missing};
}

} // namespace nivora::platform
