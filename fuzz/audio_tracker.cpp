// Opens a memory block as a tracker module through the engine's sound
// creation (every tracker player registered, streamed, with the exact
// length computed when the first byte asks: bits 1 and 2 both set),
// renders some of it, seeks by
// samples and by order, and releases it. The same bytes are then decoded as
// compressed IT sample data. The first byte chooses the player (bits 0 and
// 5: IT; bit 0 alone S3M; bit 5 alone XM; neither MOD), the mode, the
// output format and the decoder
// (bit 5 16-bit, bit 6 the second delta stage, bit 7 a stereo sample of two
// channels); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/tracker/ItDecompress.h"
#include "audio/engine/tracker/TrackerPlayer.h"

using namespace orrery;

namespace {

AudioSystem* System() {
  static AudioSystem* system = [] {
    AudioSystem* s = nullptr;
    AudioSystemCreate(&s);
    AudioSystemSetOutput(s, kOutputTypeSilent);
    s->SetSoftwareFormat(48000, kSampleFormatFloat, 0, 0, 1);
    AudioSystemInit(s, 16, 0, nullptr);
    return s;
  }();
  return system;
}

// Decodes the bytes as the compressed data of one sample: as many samples
// as the bytes could code at one bit each, so the work stays bounded by the
// input.
void DecodeAsCompressedSample(uint8_t choice, const uint8_t* data, size_t size) {
  const bool sixteenBit = (choice & 0x20) != 0;
  const int32_t secondDelta = (choice & 0x40) != 0 ? 1 : 0;
  const uint32_t channels = (choice & 0x80) != 0 ? 2 : 1;
  const uint32_t frames = static_cast<uint32_t>(size < 0x10000 ? size * 8 : 0x80000) / channels;
  if (frames == 0) return;
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
  orrery::ItPlayer decoder;
  const uint8_t* source = data;
  const uint8_t* end = data + size;
  for (uint32_t side = 0; side < channels; ++side) {
    const AudioResult r =
        sixteenBit ? decoder.Decompress16(&source, end, out.data() + side, frames, secondDelta, channels)
                   : decoder.Decompress8(&source, end, reinterpret_cast<int8_t*>(out.data()) + side, frames,
                                         secondDelta, channels);
    if (r != kAudioOk) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  data += 1;
  size -= 1;
  DecodeAsCompressedSample(choice, data, size);
  AudioSystem* system = System();
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(size);
  // Only the tracker players are asked: the other codecs have targets of
  // their own.
  const bool bit0 = (choice & 1) != 0;
  const bool bit5 = (choice & 0x20) != 0;
  info.suggestedSoundType = bit0 ? (bit5 ? kSoundTypeIt : kSoundTypeS3m) : (bit5 ? kSoundTypeXm : kSoundTypeMod);
  uint32_t mode = kModeOpenMemory | kModeCreateStream;
  // The exact length walks the whole song: one input in four asks for it.
  if ((choice & 6) == 6) mode |= kModeAccurateTime;
  if ((choice & 4) != 0) mode |= kModeSoftware;
  AudioSound* sound = nullptr;
  if (system->CreateSound(reinterpret_cast<const char*>(data), mode, &info, &sound) != kAudioOk) return 0;
  AudioCodec* codec = sound->codec;
  std::vector<uint8_t> buffer(4 * 1024);
  // A bounded amount of the song: rendering costs time per output frame,
  // not per input byte.
  const int reads = 1 + ((choice >> 3) & 3);
  for (int i = 0; i < reads; ++i) {
    uint32_t got = 0;
    if (codec->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got) != kAudioOk) break;
  }
  uint32_t position = 0;
  codec->GetPosition(&position, kTimeUnitSamples);
  for (uint32_t target : {position / 2, position + 3000u}) {
    uint32_t got = 0;
    codec->SetPosition(0, target, kTimeUnitSamples);
    codec->Read(buffer.data(), 599, &got);
  }
  uint32_t orders = 0;
  codec->GetLength(&orders, 0x100);
  codec->SetPosition(0, orders / 2, 0x100);
  uint32_t got = 0;
  codec->Read(buffer.data(), 1024, &got);
  uint32_t length = 0;
  codec->GetLength(&length, kTimeUnitSamples);
  sound->Release(true);
  return 0;
}
