#pragma once

// GLib's error record, owned. For the files that call GLib (the keyring here, GTK and WebKit in
// the shell); including it takes GLib's headers, which only those files have on their path.

#include "base/unique.hpp"

#include <glib.h>

namespace nivora::platform {

using GErrorPtr = Unique<GError, g_error_free>;

} // namespace nivora::platform
