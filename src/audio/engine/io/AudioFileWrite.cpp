/*
 * Writes files straight through C streams, without the function table used for reading. A caller
 * creates a file, writes, may seek back to overwrite earlier bytes, closes it, and then renames it
 * into place. Closing comes before the rename because buffered bytes may reach the file only then.
 */
#include "audio/engine/io/AudioFileWrite.h"

#include <cstdio>

namespace orrery {

AudioResult OsFileCreate(const char* path, AudioWriteHandle* handle) {
  if (path == nullptr || handle == nullptr) return kAudioInvalidArgument;
  *handle = nullptr;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return kAudioFileNotFound;
  *handle = file;
  return kAudioOk;
}

AudioResult OsFileWrite(AudioWriteHandle handle, const void* data, uint32_t length, uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (handle == nullptr || (data == nullptr && length != 0)) return kAudioInvalidArgument;
  // Returns early because a count of 0 from fwrite would be taken for a failure below.
  if (length == 0) return kAudioOk;
  const size_t put = std::fwrite(data, 1, length, static_cast<std::FILE*>(handle));
  if (written != nullptr) *written = static_cast<uint32_t>(put);
  // If 60 of 100 bytes go out the result is still kAudioOk, so callers must compare written with
  // length.
  return put == 0 ? kAudioFileFailed : kAudioOk;
}

AudioResult OsFileWriteSeek(AudioWriteHandle handle, uint32_t position) {
  if (handle == nullptr) return kAudioFileFailed;
  return std::fseek(static_cast<std::FILE*>(handle), static_cast<long>(position), SEEK_SET) == 0 ? kAudioOk
                                                                                                  : kAudioFileFailed;
}

// The handle is finished with even when this fails; it must not be closed again.
AudioResult OsFileWriteClose(AudioWriteHandle handle) {
  if (handle == nullptr) return kAudioFileFailed;
  return std::fclose(static_cast<std::FILE*>(handle)) == 0 ? kAudioOk : kAudioFileFailed;
}

AudioResult OsFileReplace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return kAudioInvalidArgument;
  return std::rename(from, to) == 0 ? kAudioOk : kAudioFileFailed;
}

AudioResult OsFileDelete(const char* path) {
  if (path == nullptr) return kAudioInvalidArgument;
  return std::remove(path) == 0 ? kAudioOk : kAudioFileFailed;
}

}  // namespace orrery
