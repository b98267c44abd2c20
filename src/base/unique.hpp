#pragma once

#include <memory>

namespace nivora {

template <auto Free> struct FreeWith {
    template <class T> void operator()(T* p) const noexcept
    {
        if (p) Free(p);
    }
};

// A unique_ptr that releases a C library's object with that library's own function.
template <class T, auto Free> using Unique = std::unique_ptr<T, FreeWith<Free>>;

} // namespace nivora
