// Writes the seed corpus of the audio_stream_play fuzz target with the codec
// tests' file writer: short and long WAV files (8-, 16- and 24-bit, float,
// mono and stereo, with and without loop points), IMA ADPCM and AIFF files,
// each behind the four choice bytes.
//
// Usage: audio_stream_play_seeds <output folder>
#include <cstdio>
#include <string>

#include "SoundFileFixtures.h"

using namespace orrery::fixtures;

namespace {

void Write(const std::string& folder, const std::string& name, const Bytes& choice, const Bytes& body) {
  Bytes seed = choice;
  seed.insert(seed.end(), body.begin(), body.end());
  const std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(seed.data(), 1, seed.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  int n = 0;
  for (uint16_t bits : {uint16_t{8}, uint16_t{16}, uint16_t{24}}) {
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
      for (uint32_t frames : {100u, 3000u}) {
        WaveRecipe r;
        r.channels = channels;
        r.bits = bits;
        r.rate = 48000;
        r.data = PcmFrames(frames, channels, bits, false);
        if (frames > 1000) {
          r.loop = true;
          r.loopStart = 200;
          r.loopEnd = 2500;
        }
        const uint8_t choice = static_cast<uint8_t>(n & 0x1F);
        Write(out, "wave" + std::to_string(n++), {choice, 0x21, 2, 0x5A}, WriteWave(r));
      }
    }
  }
  WaveRecipe f;
  f.tag = 3;
  f.bits = 32;
  f.channels = 2;
  f.data = PcmFrames(2000, 2, 32, true);
  Write(out, "float", {0x0E, 0x10, 3, 0x33}, WriteWave(f));
  WaveRecipe ima;
  ima.tag = 0x11;
  ima.bits = 4;
  ima.channels = 2;
  ima.blockAlign = 72;
  ima.samplesPerBlock = 65;
  ima.data = ImaBlocks(30, 2, 72);
  Write(out, "ima", {0x05, 0x00, 1, 0x71}, WriteWave(ima));
  AiffRecipe a;
  a.channels = 1;
  a.bits = 16;
  a.data = Bytes(3000, 0x11);  // 1500 big-endian frames
  Write(out, "aiff", {0x0C, 0x12, 4, 0x0F}, WriteAiff(a));
  return 0;
}
