// Opening a web address or file in the user's preferred application, the
// freedesktop way: the opener program is started with the address as its
// one argument, with no shell in between, and is left to run on its own.
#pragma once

#include <string_view>

namespace orrery {

// The opener program, looked up in PATH.
inline constexpr const char* kUrlOpenerProgram = "xdg-open";

// Only http, https and file addresses (scheme letters in any case), with
// something after the scheme and no control characters, are opened.
bool IsOpenableUrl(std::string_view url);

// Starts the opener for the address. False, with one log line, when the
// address is refused or the opener cannot be started.
bool OpenUrl(std::string_view url);

}  // namespace orrery
