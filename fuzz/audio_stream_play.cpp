// Plays a memory block as a stream through the engine's entry: the block is
// opened as a streamed sound (the codecs probe it), given loop points, a
// loop count and a small ring, played, refilled and seeked while blocks are
// mixed, then released. The first four bytes choose the mode, the loop
// points, the loop count, the ring size and the seek targets; the rest is
// the file. One system serves every input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"

using namespace orrery;

namespace {

constexpr uint32_t kBlock = 256;

AudioSystem* System() {
  static AudioSystem* system = [] {
    AudioSystem* s = nullptr;
    if (AudioSystemCreate(&s) != kAudioOk) return static_cast<AudioSystem*>(nullptr);
    s->SetOutput(kOutputTypeSilent);
    s->SetSoftwareFormat(48000, 5, 0, 0, 1);
    s->SetDspBufferSize(kBlock, 4);
    if (AudioSystemInit(s, 4, 0x1, nullptr) != kAudioOk) return static_cast<AudioSystem*>(nullptr);
    return s;
  }();
  return system;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  AudioSystem* system = System();
  if (system == nullptr) return 0;
  const uint8_t choice = data[0];
  const uint8_t loopByte = data[1];
  const uint8_t countByte = data[2];
  const uint8_t seekByte = data[3];
  data += 4;
  size -= 4;
  if (size == 0) return 0;
  std::vector<uint8_t> file(data, data + size);
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(file.size());
  const uint32_t chunks[4] = {256, 300, 1024, 4096};
  info.decodeBufferSize = chunks[choice & 3];
  uint32_t mode = kModeCreateStream | kModeOpenMemory;
  if (choice & 0x04) mode |= kModeLoopNormal;
  AudioSound* sound = nullptr;
  if (AudioSystemCreateSound(system, reinterpret_cast<const char*>(file.data()), mode, &info, &sound) != kAudioOk) {
    return 0;
  }
  const uint32_t length = sound->length;
  if ((choice & 0x08) && length > 2 && length != 0x7FFFFFFFu) {
    const uint32_t start = length / 256 * (loopByte & 0x0F);
    const uint32_t end = length - 1 - length / 256 * (loopByte >> 4);
    sound->SetLoopPoints(start, 2, end, 2);
  }
  sound->SetLoopCount(static_cast<int32_t>(countByte % 5) - 1);
  AudioChannelHandle handle = 0;
  if (AudioSystemPlaySound(system, -1, sound, false, &handle) == kAudioOk) {
    std::vector<float> block(kBlock * 2);
    AudioOutput* output = system->GetOutput();
    for (int i = 0; i < 24; ++i) {
      AudioSystemUpdate(system);
      if (output != nullptr) AudioOutput::Mix(&output->state, block.data(), kBlock);
      if (i % 6 == 5) {
        const uint32_t target = length != 0 && length != 0x7FFFFFFFu ? (length / 7) * ((seekByte >> (i % 4)) & 7) : 0;
        AudioChannelSetPosition(handle, target, (choice & 0x10) ? 1u : 2u);
        uint32_t position = 0;
        AudioChannelGetPosition(handle, &position, 2);
      }
    }
    AudioChannelStop(handle);
  }
  AudioSoundRelease(sound);
  return 0;
}
