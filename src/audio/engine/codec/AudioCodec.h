// The contract between the engine and a codec plug-in: the wave format a
// codec reports, the creation record it reads, the shared code tables and
// the instance (`AudioCodec`) through which the engine calls the codec. The
// engine never calls a codec's callbacks from the sound code directly: it
// goes through the instance's operations, which convert time units, read
// through an optional decode buffer and collect tags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/plugin/PluginBase.h"
#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

class AudioFile;
class TagList;

// One sub-sound's format as a codec reports it (its stored layout: 296
// bytes, all 32-bit words after the name).
struct AudioWaveFormat {
  char name[256] = {};
  int32_t format = 0;
  int32_t channels = 0;
  int32_t rate = 0;
  uint32_t lengthBytes = 0;    // 0xFFFFFFFF when the data does not give its length
  uint32_t lengthSamples = 0;  // per channel; 0x7FFFFFFF for an unbounded stream
  uint32_t blockAlign = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t mode = 0;
  uint32_t channelMask = 0;
};
static_assert(sizeof(AudioWaveFormat) == 296, "the wave format keeps its stored size");

// Sound types codecs produce.
enum AudioSoundType : int32_t {
  kSoundTypeUnknown = 0,
  kSoundTypeAiff = 2,
  kSoundTypeMpeg = 13,
  kSoundTypeOggVorbis = 14,
  kSoundTypeRaw = 16,
  kSoundTypeUser = 19,
  kSoundTypeRiffWave = 20,
};

// Time units (bits).
enum AudioTimeUnit : uint32_t {
  kTimeUnitMilliseconds = 1,
  kTimeUnitSamples = 2,
  kTimeUnitPcmBytes = 4,
  kTimeUnitRawBytes = 8,
};

// Creation mode bits that codecs and the probe test.
enum AudioCreateMode : uint32_t {
  kModeLoop = 0x2,
  kModeRestrictRawFormats = 0x40,
  kModeStream = 0x80,
  kModeSample = 0x100,
  kModeKeepCompressed = 0x200,
  kModeUserCreated = 0x400,
  kModeRawData = 0x1000,
};

// The fields of the creation record that codecs read. The suggested sound
// type is honoured only when the caller's record size reaches it.
struct AudioCreateSoundInfo {
  int32_t size = sizeof(AudioCreateSoundInfo);
  uint32_t length = 0;      // bytes
  uint32_t fileOffset = 0;  // where the sound's data starts in the file
  int32_t channels = 0;
  int32_t defaultFrequency = 0;
  int32_t format = 0;
  uint8_t reserved[48] = {};
  int32_t suggestedSoundType = 0;
  uint8_t reserved2[8] = {};
};
inline constexpr int32_t kCreateInfoSizeWithSoundType = 73;
static_assert(offsetof(AudioCreateSoundInfo, suggestedSoundType) == 72, "a 73-byte record reaches the type");

// Kind word of an owned data block that the instance frees on release.
inline constexpr int32_t kCodecOwnedDataFreed = 8;

struct AudioCodec : AudioPluginBase {
  AudioCodecDescription description;
  // ---- what callbacks see ----
  int32_t subSoundCount = 0;  // 0: a single sound
  AudioWaveFormat* waveFormats = nullptr;
  AudioFile* fileHandle = nullptr;
  uint32_t fileSize = 0;
  // ---- engine side (the system is the base's) ----
  int32_t soundType = 0;
  uint32_t dataOffset = 0;  // 0xFFFFFFFF while a chunk walk has not found the data
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t mode = 0;
  TagList* tags = nullptr;
  AudioFile* file = nullptr;
  bool ownsFile = false;  // Release frees the file as well as closing it
  int32_t currentSubSound = 0;
  void* ownedData = nullptr;
  int32_t ownedDataKind = 0;
  uint8_t* decodeBuffer = nullptr;
  uint32_t decodeBufferSize = 0;
  uint32_t decodeCursor = 0;
  uint32_t decodeValid = 0;
  uint32_t allocationSize = 0;
  MemoryReportOnce memoryMark;

  // ---- what codecs call ----
  // Reads through the file's buffered reader (element size 1).
  AudioResult FileRead(void* buffer, uint32_t bytes, uint32_t* bytesRead);
  // Absolute within the logical file.
  AudioResult FileSeek(uint32_t position);
  AudioResult FileTell(uint32_t* position);
  // Reads at most `bytes` from the file's position, never past the sample
  // data of `dataBytes` that starts at dataOffset. 19 at or past its end;
  // *cut says the request was shortened to reach exactly its end.
  AudioResult ReadWithinData(void* buffer, uint32_t bytes, uint32_t dataBytes, uint32_t* bytesRead, bool* cut);
  // Codec-side tag entry: unique when the argument is 1.
  AudioResult AddTag(int32_t kind, const char* name, const void* data, uint32_t length, int32_t dataType,
                     int32_t unique);

  // ---- instance operations ----
  // Runs close, closes the file (and frees it when owned), frees the owned
  // block, the decode buffer, the tag list and the instance.
  void Release();
  // Frees what the engine added to a failed candidate (not the file).
  void Discard();
  AudioResult GetLength(uint32_t* length, uint32_t unit);
  AudioResult GetPosition(uint32_t* position, uint32_t unit);
  AudioResult SetPosition(int32_t subSound, uint32_t position, uint32_t unit);
  AudioResult CollectFileTags();
  AudioResult Read(void* buffer, uint32_t length, uint32_t* bytesRead);
  AudioResult GetMemoryUsed(MemoryUsageTracker* tracker);
  AudioResult CountMemoryOnce(MemoryUsageTracker* tracker);
  // A decode buffer of size bytes (0 removes it); 43 when the pool fails.
  AudioResult SetDecodeBuffer(uint32_t size);
  AudioResult ResetBuffer();
  AudioResult RunArgumentlessHook();
  AudioResult RunValueHook(uint32_t value);
  AudioResult GetWaveFormat(int32_t subSound, AudioWaveFormat* out);

  // A codec's own fields live right after the base, 16-byte aligned.
  template <class T>
  T* Extension() {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(this) + BaseBytes());
  }
  static constexpr uint32_t BaseBytes();
};

constexpr uint32_t AudioCodec::BaseBytes() { return (sizeof(AudioCodec) + 15u) & ~15u; }

// The instance size a codec with own fields of type T registers.
template <class T>
constexpr uint32_t CodecInstanceBytes() {
  return AudioCodec::BaseBytes() + static_cast<uint32_t>(sizeof(T));
}

// The answer given when a codec has no wave-format callback of its own: 33
// without formats, 37 for an index past the sub-sounds (or above 0 for a
// single sound).
AudioResult DefaultGetWaveFormat(AudioCodec* state, int32_t subSound, AudioWaveFormat* out);

}  // namespace orrery
