// Opens a memory block through each codec of the sound-file readers (RIFF/
// WAVE with IMA ADPCM, AIFF and AIFF-C, raw data, user-created sounds), then
// reads it whole in pieces and seeks about. The first byte chooses the codec
// and the mode bits, the next two the raw and user codecs' format and
// channel count; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/engine/codec/AiffCodec.h"
#include "audio/engine/codec/CodecProbe.h"
#include "audio/engine/codec/RawCodecs.h"
#include "audio/engine/codec/RiffWaveCodec.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/plugin/PluginRegistry.h"

using namespace orrery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t choice = data[0];
  const uint8_t formatByte = data[1];
  const uint8_t channelByte = data[2];
  data += 3;
  size -= 3;
  PluginRegistry* registry = nullptr;
  if (PluginRegistry::Create(&registry) != kAudioOk) return 0;
  uint32_t mode = 0;
  switch (choice & 3) {
    case 0: registry->RegisterCodec(GetRiffWaveCodecDescription(), nullptr, kRiffWavePriority); break;
    case 1: registry->RegisterCodec(GetAiffCodecDescription(), nullptr, kAiffPriority); break;
    case 2:
      registry->RegisterCodec(GetRawCodecDescription(), nullptr, kRawCodecPriority);
      mode |= kModeRawData;
      break;
    default:
      registry->RegisterCodec(GetUserCodecDescription(), nullptr, kUserCodecPriority);
      mode |= kModeUserCreated;
      break;
  }
  if (choice & 0x04) mode |= kModeKeepCompressed;
  if (choice & 0x08) mode |= kModeRestrictRawFormats;
  const uint32_t blockSizes[4] = {0, 16, 512, 4096};
  AudioFileKind1 file;
  file.SetMemory(data, static_cast<uint32_t>(size));
  file.Init(nullptr, 0, blockSizes[(choice >> 4) & 3]);
  if (file.Open(nullptr, 0, false, nullptr, 0) == kAudioOk) {
    AudioCreateSoundInfo info;
    info.format = formatByte % 14;
    info.channels = channelByte % 40;
    info.defaultFrequency = 44100;
    info.length = static_cast<uint32_t>(size) * (formatByte >> 4);
    CodecProbeResult probe;
    if (ProbeCodecs(registry, nullptr, &file, mode, &info, &probe) == kAudioOk) {
      std::vector<uint8_t> buffer(1021);
      // Bounded by the data: a codec that makes no progress ends the loop.
      for (size_t guard = 0; guard < size + 64; ++guard) {
        uint32_t got = 0;
        AudioResult result = probe.codec->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
        if (result != kAudioOk || got == 0) break;
        if ((choice & 3) == 3 && guard > 4) break;  // user sounds never end by themselves
      }
      const uint32_t length = probe.format.lengthSamples;
      for (uint32_t target : {length / 3, length + 5, 0u, length / 2 + 1}) {
        uint32_t got = 0;
        probe.codec->SetPosition(0, target, kTimeUnitSamples);
        probe.codec->Read(buffer.data(), 333, &got);
        probe.codec->SetPosition(0, target, kTimeUnitRawBytes);
        probe.codec->Read(buffer.data(), 7, &got);
      }
      uint32_t value = 0;
      probe.codec->GetLength(&value, kTimeUnitRawBytes);
      probe.codec->RunArgumentlessHook();
      probe.codec->Release();
    }
  }
  file.Close();
  registry->Release();
  return 0;
}
