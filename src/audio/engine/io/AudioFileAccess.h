// File access of the engine's platform layer: open for reading, close, read
// and seek, each answering with an AudioResult (23 a missing file or folder or
// a name that cannot be a path, 19 any other failure, 22 a short read). The
// operations go through a table of file functions; by default the C runtime's
// streams serve it, and the shell may install the platform layer's own.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

// An open file of the table's own kind; null is never an open file.
using AudioFileHandle = void*;

// The kind of failure a table function reports.
enum AudioFileFailure : int32_t {
  kAudioFileFailureNone = 0,
  kAudioFileFailureNotFound = 1,  // no such file or folder, or not a valid name
  kAudioFileFailureOther = 2,
};

struct AudioFileFunctions {
  // Opens an existing file for reading (UTF-8 path); null and the failure
  // kind when it cannot.
  AudioFileHandle (*open)(const char* path, AudioFileFailure* failure) = nullptr;
  // False when the size cannot be read.
  bool (*size)(AudioFileHandle file, uint64_t* bytes) = nullptr;
  // Bytes read (fewer at the end); -1 on failure.
  int64_t (*read)(AudioFileHandle file, void* buffer, uint32_t length) = nullptr;
  // From the file's beginning; false on failure.
  bool (*seek)(AudioFileHandle file, uint32_t position) = nullptr;
  bool (*close)(AudioFileHandle file) = nullptr;
};

// Installs a table (all five functions set) or, with null, the C runtime's.
void SetAudioFileFunctions(const AudioFileFunctions* functions);

// Longest path, in bytes, that an open takes (a longer one is not found).
inline constexpr uint32_t kAudioMaxPathBytes = 4096;

// name is UTF-8, or UTF-16 code units when wide is set (converted to UTF-8,
// as paths are here); the mode text is not used. On success size is the
// file's size and handle the open file; on failure handle is null. A file of
// 4 GB or more cannot be sized in 32 bits and gives 19.
AudioResult OsFileOpen(const void* name, const char* mode, bool wide, uint32_t* size, AudioFileHandle* handle);
// 19 for a null handle.
AudioResult OsFileClose(AudioFileHandle handle);
// read is the bytes read; 0 when all were, 22 when fewer, 19 on failure.
AudioResult OsFileRead(AudioFileHandle handle, void* buffer, uint32_t length, uint32_t* read);
// From the file's beginning; 19 on failure.
AudioResult OsFileSeek(AudioFileHandle handle, uint32_t position);

}  // namespace orrery
