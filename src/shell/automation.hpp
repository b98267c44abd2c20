#pragma once

// --automation: WebKitWebDriver drives the real window, and a few commands of the shell's own
// exercise the bridge from the page (channels, raw bodies) without any of the program's commands.

#include "shell/shell.hpp"

#include <webkit2/webkit2.h>

namespace nivora::shell {

// Lets a WebDriver session take the main view. Main thread, before the view exists.
void enable_automation(WebKitWebContext* context, Shell::View* view);

// Answers the calls named "automation:…" and returns true; false for every other name.
//   automation:channel {count, onEvent}: sends {"n": 1..count} on onEvent, then answers
//     {"sent": count} at once, so the answer races the messages it must wait for;
//   automation:echo: a raw body comes back as it went; JSON arguments come back as
//     {"args": …, "headers": …}.
bool handle_automation_command(const Call& request, const Respond& respond);

} // namespace nivora::shell
