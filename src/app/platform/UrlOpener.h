// Opening a web address in the user's preferred application, the
// freedesktop way: the opener program is started with the address as its
// one argument, with no shell in between, and is left to run on its own.
#pragma once

#include <string_view>

namespace orrery {

// The opener program, looked up in PATH.
inline constexpr const char* kUrlOpenerProgram = "xdg-open";

// Only http and https addresses (scheme letters in any case), with something
// after the scheme and no control characters, are opened. Content asks for
// these: a file address would let it start whatever the desktop associates
// with a file it wrote.
bool IsOpenableUrl(std::string_view url);

// Starts the opener for the address. False, with one log line, when the
// address is refused or the opener cannot be started.
bool OpenUrl(std::string_view url);

}  // namespace orrery
