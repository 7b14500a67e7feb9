/*
 * Opens, sizes, reads, seeks and closes files through a table of function pointers, and turns what
 * the functions report into AudioResult codes. The Runtime functions wrap C streams and form the
 * default table; another can be installed through an atomic pointer. Handles belong to the table
 * that opened them, yet each OsFile call loads the current table afresh, so a table has to be
 * installed while no file is open.
 */
#include "audio/engine/io/AudioFileAccess.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/text/AudioText.h"
#include "core/text/UnicodeConversion.h"

namespace orrery {

namespace {

AudioFileHandle RuntimeOpen(const char* path, AudioFileFailure* failure) {
  // Cleared so that a value left by an earlier call is not taken for the reason this open failed.
  errno = 0;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    const int error = errno;
    *failure = (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == EINVAL)
                   ? kAudioFileFailureNotFound
                   : kAudioFileFailureOther;
    return nullptr;
  }
  // A folder opens as a stream here but cannot be read: it is not a file.
  std::fgetc(file);
  // An empty file passes: reading it sets the end-of-file mark, not the error mark.
  if (std::ferror(file)) {
    std::fclose(file);
    *failure = kAudioFileFailureOther;
    return nullptr;
  }
  // Puts back the byte consumed by the probe and clears the end-of-file mark.
  std::rewind(file);
  *failure = kAudioFileFailureNone;
  return file;
}

// Measures by seeking to the end, then returns to the position it found, so a caller's place in
// the file is kept.
bool RuntimeSize(AudioFileHandle file, uint64_t* bytes) {
  std::FILE* stream = static_cast<std::FILE*>(file);
  const long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(stream);
  if (end < 0 || std::fseek(stream, here, SEEK_SET) != 0) return false;
  *bytes = static_cast<uint64_t>(end);
  return true;
}

int64_t RuntimeRead(AudioFileHandle file, void* buffer, uint32_t length) {
  std::FILE* stream = static_cast<std::FILE*>(file);
  const size_t got = std::fread(buffer, 1, length, stream);
  // A short count alone means the end was reached; only the stream's error mark makes it a
  // failure.
  if (got < length && std::ferror(stream)) return -1;
  return static_cast<int64_t>(got);
}

bool RuntimeSeek(AudioFileHandle file, uint32_t position) {
  return std::fseek(static_cast<std::FILE*>(file), static_cast<long>(position), SEEK_SET) == 0;
}

bool RuntimeClose(AudioFileHandle file) { return std::fclose(static_cast<std::FILE*>(file)) == 0; }

constexpr AudioFileFunctions kRuntimeFunctions{&RuntimeOpen, &RuntimeSize, &RuntimeRead, &RuntimeSeek, &RuntimeClose};

std::atomic<const AudioFileFunctions*> gFunctions{&kRuntimeFunctions};

// Pairs with the release store in SetAudioFileFunctions, so a thread that sees a new table also
// sees its filled-in entries.
const AudioFileFunctions& Functions() { return *gFunctions.load(std::memory_order_acquire); }

// Memory type of file-layer blocks.
constexpr uint32_t kFileMemoryType = 0x100;

}  // namespace

// Keeps the pointer, not a copy: the table must outlive its use. One missing entry brings back the
// whole default table, never a mixture.
void SetAudioFileFunctions(const AudioFileFunctions* functions) {
  if (functions == nullptr || functions->open == nullptr || functions->size == nullptr || functions->read == nullptr ||
      functions->seek == nullptr || functions->close == nullptr) {
    functions = &kRuntimeFunctions;
  }
  gFunctions.store(functions, std::memory_order_release);
}

AudioResult OsFileOpen(const void* name, const char*, bool wide, uint32_t* size, AudioFileHandle* handle) {
  if (handle == nullptr || size == nullptr) return kAudioInvalidArgument;
  *handle = nullptr;
  if (name == nullptr) return kAudioFileNotFound;
  const char* path = static_cast<const char*>(name);
  char* converted = nullptr;
  if (wide) {
    // Names on this system are UTF-8: the UTF-16 name is converted whole,
    // never narrowed by dropping bytes.
    const char16_t* units = static_cast<const char16_t*>(name);
    // The bound is one above the limit, so an over-long name shows as a count over 4096.
    const uint32_t unitCount = WideTextLength(units, kAudioMaxPathBytes + 1);
    if (unitCount > kAudioMaxPathBytes) return kAudioFileNotFound;
    const WideStringView view(units, unitCount);
    // Counts the terminator. The unit check alone is not enough: 2000 units of three UTF-8 bytes
    // each pass it, but need 6001 bytes here, over the 4097 allowed.
    const size_t bytes = WideToUtf8Length(view) + 1;
    if (bytes > kAudioMaxPathBytes + 1) return kAudioFileNotFound;
    converted = static_cast<char*>(GetEnginePool().Alloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__,
                                                         kFileMemoryType, false));
    if (converted == nullptr) return kAudioOutOfMemory;
    WideToUtf8Buffer(view, converted, bytes);
    path = converted;
  } else if (TextLengthBounded(path, kAudioMaxPathBytes + 1) > kAudioMaxPathBytes) {
    return kAudioFileNotFound;
  }
  AudioFileFailure failure = kAudioFileFailureNone;
  // One reference serves open, size and close, so a table installed meanwhile cannot split them.
  const AudioFileFunctions& functions = Functions();
  AudioFileHandle file = functions.open(path, &failure);
  // Freed before the result is examined, so failed opens release the block too.
  if (converted != nullptr) GetEnginePool().Free(converted, __FILE__, __LINE__);
  if (file == nullptr) return failure == kAudioFileFailureNotFound ? kAudioFileNotFound : kAudioFileFailed;
  uint64_t bytes = 0;
  // 4294967295 bytes is the largest size accepted. The file is closed on refusal because the
  // caller, left with a null handle, could not do it.
  if (!functions.size(file, &bytes) || bytes > UINT32_MAX) {
    functions.close(file);
    return kAudioFileFailed;
  }
  *size = static_cast<uint32_t>(bytes);
  *handle = file;
  return kAudioOk;
}

AudioResult OsFileClose(AudioFileHandle handle) {
  if (handle == nullptr) return kAudioFileFailed;
  return Functions().close(handle) ? kAudioOk : kAudioFileFailed;
}

AudioResult OsFileRead(AudioFileHandle handle, void* buffer, uint32_t length, uint32_t* read) {
  if (read != nullptr) *read = 0;
  if (handle == nullptr || (buffer == nullptr && length != 0)) return kAudioFileFailed;
  const int64_t got = Functions().read(handle, buffer, length);
  if (got < 0) return kAudioFileFailed;
  if (read != nullptr) *read = static_cast<uint32_t>(got);
  // With 40 bytes left, a request for 100 sets read to 40 and gives kAudioEndOfFile; a request for
  // 0 gives kAudioOk.
  return static_cast<uint32_t>(got) == length ? kAudioOk : kAudioEndOfFile;
}

AudioResult OsFileSeek(AudioFileHandle handle, uint32_t position) {
  if (handle == nullptr) return kAudioFileFailed;
  return Functions().seek(handle, position) ? kAudioOk : kAudioFileFailed;
}

}  // namespace orrery
