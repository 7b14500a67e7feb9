/*
 * Tells whether a compressed stream sits inside a RIFF/WAVE file by checking the twelve-byte
 * header, walking the chunks behind it and comparing the format tag. The result is cleared first
 * and filled in only when the tag matches, so kAudioOk alone does not mean a wrapper: the caller
 * has to look at wrapped.
 */
#include "audio/engine/codec/RiffWrapper.h"

#include <algorithm>
#include <cstring>

#include "audio/engine/memory/AudioPool.h"

namespace orrery {

AudioResult ProbeRiffWrapper(AudioCodec* c, uint16_t tagA, uint16_t tagB, RiffWrapperFound* found) {
  *found = RiffWrapperFound();
  uint8_t header[12];
  uint32_t got = 0;
  AudioResult result = c->FileRead(header, 8, &got);
  // A file shorter than the header is simply no wrapper, so end of file passes here and the byte
  // count decides below.
  if (result != kAudioOk && !(result == kAudioEndOfFile && got < 8)) return result;
  if (got < 8 || std::memcmp(header, "RIFF", 4) != 0) return kAudioOk;
  result = c->FileRead(header + 8, 4, &got);
  if (result != kAudioOk && !(result == kAudioEndOfFile && got < 4)) return result;
  if (got < 4 || std::memcmp(header + 8, "WAVE", 4) != 0) return kAudioOk;
  const uint32_t riffSize = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
                            static_cast<uint32_t>(header[6]) << 16 | static_cast<uint32_t>(header[7]) << 24;
  // Summed in 64 bits: a size field of 0xFFFFFFFF would wrap to 7 in 32 bits, and is held at
  // 0xFFFFFFFF instead.
  const uint32_t riffEnd = static_cast<uint32_t>(std::min<uint64_t>(8ull + riffSize, 0xFFFFFFFFu));
  WaveChunkInfo info;
  WaveSyncPoint* sync = nullptr;
  uint32_t syncCount = 0;
  result = RiffWaveWalkChunks(c, riffEnd, &info, &sync, &syncCount);
  auto freeSync = [&] {
    if (sync != nullptr) GetEnginePool().Free(sync, __FILE__, __LINE__);
    sync = nullptr;
  };
  // Of the walk's failures only out of memory is passed on.
  if (result != kAudioOk || !info.hasFormat || info.dataOffset == 0xFFFFFFFF) {
    freeSync();
    return result == kAudioOutOfMemory ? result : kAudioOk;
  }
  const uint16_t tag = static_cast<uint16_t>(info.format[0] | info.format[1] << 8);
  if (tag != tagA && tag != tagB) {
    freeSync();
    return kAudioUnsupported;
  }
  found->wrapped = true;
  found->dataOffset = info.dataOffset;
  found->dataBytes = info.dataBytes;
  found->loopStart = info.loopStart;
  found->loopEnd = info.loopEnd;
  // The sync points now belong to the caller, so freeSync is not run on this path.
  found->syncPoints = sync;
  found->syncPointCount = syncCount;
  return kAudioOk;
}

}  // namespace orrery
