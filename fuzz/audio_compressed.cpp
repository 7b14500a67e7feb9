// Opens a memory block through the compressed-audio codecs (Ogg Vorbis over
// libvorbisfile, MPEG audio over our container work and libmpg123), reads it
// whole in pieces and seeks about; data kept compressed also goes through
// the shared decoders' reader. The first byte chooses the mode bits (frame
// table, wide frame search, kept compressed), the file's block size and
// whether only one codec is registered; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/engine/codec/CodecProbe.h"
#include "audio/engine/codec/MpegCodec.h"
#include "audio/engine/codec/MpegFrameDecoder.h"
#include "audio/engine/codec/VorbisCodec.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/plugin/PluginRegistry.h"

using namespace orrery;

namespace {

void ThroughSharedDecoder(const uint8_t* data, size_t size) {
  MpegCompressedReader reader;
  if (reader.Attach(data, static_cast<uint32_t>(size)) != kAudioOk) return;
  MpegFrameDecoder decoder;
  if (decoder.Open(reader.GetHeader().rate, reader.GetHeader().channels) != kAudioOk) return;
  std::vector<int16_t> pcm(2 * 1500);
  const uint32_t length = reader.GetLengthSamples();
  for (uint32_t target : {0u, length / 2 + 3, length}) {
    if (reader.Seek(&decoder, target) != kAudioOk) continue;
    uint32_t got = 0;
    reader.Read(&decoder, pcm.data(), 1500, &got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  data += 1;
  size -= 1;
  PluginRegistry* registry = nullptr;
  if (PluginRegistry::Create(&registry) != kAudioOk) return 0;
  if ((choice & 0x40) == 0) registry->RegisterCodec(GetVorbisCodecDescription(), nullptr, kVorbisCodecPriority);
  if ((choice & 0x80) == 0 || (choice & 0x40) != 0) {
    registry->RegisterCodec(GetMpegCodecDescription(), nullptr, kMpegCodecPriority);
  }
  uint32_t mode = 0;
  if (choice & 0x01) mode |= kMpegModeFrameTable;
  if (choice & 0x02) mode |= kMpegModeWideFrameSearch;
  if (choice & 0x04) mode |= kModeKeepCompressed;
  const uint32_t blockSizes[4] = {0, 16, 700, 4096};
  AudioFileKind1 file;
  file.SetMemory(data, static_cast<uint32_t>(size));
  file.Init(nullptr, 0, blockSizes[(choice >> 3) & 3]);
  if (file.Open(nullptr, 0, false, nullptr, 0) == kAudioOk) {
    CodecProbeResult probe;
    if (ProbeCodecs(registry, nullptr, &file, mode, nullptr, &probe) == kAudioOk) {
      std::vector<uint8_t> buffer(5003);
      // Bounded by the data: every read that succeeds consumes some of it.
      for (size_t guard = 0; guard < size + 64; ++guard) {
        uint32_t got = 0;
        AudioResult result = probe.codec->Read(buffer.data(), (choice & 0x20) ? 1021u : 5003u, &got);
        if (result != kAudioOk || got == 0) break;
      }
      const uint32_t length = probe.format.lengthSamples;
      for (uint32_t target : {length / 3, length + 5, 0u, length / 2 + 1, 1u}) {
        uint32_t got = 0;
        probe.codec->SetPosition(0, target, kTimeUnitSamples);
        probe.codec->Read(buffer.data(), 4608, &got);
        probe.codec->SetPosition(0, target, kTimeUnitRawBytes);
        probe.codec->Read(buffer.data(), 333, &got);
      }
      MemoryUsageTracker tracker;
      probe.codec->GetMemoryUsed(&tracker);
      probe.codec->Release();
    }
  }
  if (mode & kModeKeepCompressed) ThroughSharedDecoder(data, size);
  file.Close();
  registry->Release();
  return 0;
}
