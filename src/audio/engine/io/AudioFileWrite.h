// Files the engine writes (the WAV writer's output): created under a name of
// the caller's, written, rewound, closed, and moved into place by renaming,
// so that a reader never finds a half-written file under the final name.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

using AudioWriteHandle = void*;

// Creates (or truncates) path for binary writing; 23 when it cannot be
// created, 37 for null arguments.
AudioResult OsFileCreate(const char* path, AudioWriteHandle* handle);
// written is the number of bytes that went out (short writes are not errors
// here; 19 only when nothing could be written of a non-empty request).
AudioResult OsFileWrite(AudioWriteHandle handle, const void* data, uint32_t length, uint32_t* written);
// From the file's beginning; 19 on failure.
AudioResult OsFileWriteSeek(AudioWriteHandle handle, uint32_t position);
// Flushes and closes; 19 when the data could not all be flushed.
AudioResult OsFileWriteClose(AudioWriteHandle handle);
// Moves from onto to, replacing it; 19 on failure.
AudioResult OsFileReplace(const char* from, const char* to);
// Removes path; 19 on failure.
AudioResult OsFileDelete(const char* path);

}  // namespace orrery
