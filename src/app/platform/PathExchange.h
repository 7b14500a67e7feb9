// Swapping two existing paths (files or folders on one file system) in one
// atomic step, so that a reader sees the one or the other, never neither.
#pragma once

namespace orrery {

// False when the system cannot (the paths are on different file systems,
// one is missing, or the file system has no exchange).
bool ExchangePaths(const char* a, const char* b);

}  // namespace orrery
