// Writes the seed corpus of the audio_codecs fuzz target with the codec
// tests' file writer: WAV files of every width, float, extensible, IMA ADPCM
// with cue, label and sampler chunks, AIFF and AIFF-C files, and raw and
// user-created data. Each seed starts with the three choice bytes.
//
// Usage: audio_codecs_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "SoundFileFixtures.h"

using namespace orrery::fixtures;

namespace {

// The three bytes go out in the order the fuzz target takes them off: codec and mode, format,
// channel count. The folder must already exist, because fopen creates none and a failed open drops
// the seed.
void Write(const std::string& folder, const std::string& name, uint8_t choice, uint8_t format, uint8_t channels,
           const Bytes& body) {
  Bytes seed = {choice, format, channels};
  seed.insert(seed.end(), body.begin(), body.end());
  std::string path = folder + "/" + name;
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
  struct Width {
    uint16_t bits;
    bool isFloat;
  };
  for (Width w : {Width{8, false}, Width{16, false}, Width{24, false}, Width{32, false}, Width{32, true}}) {
    WaveRecipe recipe;
    recipe.tag = w.isFloat ? 3 : 1;
    recipe.bits = w.bits;
    recipe.channels = 2;
    recipe.data = PcmFrames(40, 2, w.bits, w.isFloat);
    recipe.cues = {{1, 3, "go"}, {2, 20, ""}};
    recipe.loop = true;
    recipe.loopStart = 4;
    recipe.loopEnd = 30;
    recipe.oddChunkBeforeData = true;
    // The f suffix keeps the float file from overwriting wave_32.
    Write(out, "wave_" + std::to_string(w.bits) + (w.isFloat ? "f" : ""), 0x20, 0, 0, WriteWave(recipe));
  }
  WaveRecipe ext;
  ext.extensible = true;
  ext.subFormat = 3;
  ext.bits = 32;
  ext.channels = 6;
  ext.channelMask = 0x3F;
  ext.data = PcmFrames(10, 6, 32, true);
  Write(out, "wave_extensible", 0x30, 0, 0, WriteWave(ext));
  for (uint16_t channels : {1, 2, 3}) {
    WaveRecipe ima;
    ima.tag = 0x11;
    ima.bits = 4;
    ima.channels = channels;
    ima.blockAlign = static_cast<uint16_t>(36 * channels);
    // Per channel, a block has a 4-byte header, which holds one sample, and 32 data bytes, which
    // hold 64 nibbles: 65 samples.
    ima.samplesPerBlock = 65;
    ima.data = ImaBlocks(3, channels, 36u * channels, 20u * channels);
    Write(out, "wave_ima_" + std::to_string(channels), 0x10, 0, 0, WriteWave(ima));
    // 0x14 adds bit 0x04 to 0x10, so the same file is also opened with its data kept compressed.
    Write(out, "wave_ima_kept_" + std::to_string(channels), 0x14, 0, 0, WriteWave(ima));
  }
  for (uint16_t bits : {8, 16, 24, 32}) {
    AiffRecipe aiff;
    aiff.bits = bits;
    aiff.data = PcmFrames(30, 2, bits, false, true);
    aiff.oddChunkFirst = bits == 16;
    Write(out, "aiff_" + std::to_string(bits), 0x21, 0, 0, WriteAiff(aiff));
  }
  AiffRecipe aifc;
  aifc.aifc = true;
  // sowt is AIFF-C's little-endian PCM, so PcmFrames gets no fifth argument here.
  aifc.compression = "sowt";
  aifc.data = PcmFrames(30, 2, 16, false);
  aifc.ssndOffset = 4;
  Write(out, "aifc_sowt", 0x11, 0, 0, WriteAiff(aifc));
  Write(out, "raw_16_stereo", 0x22, 2, 2, PcmFrames(50, 2, 16, false));
  Write(out, "raw_ima", 0x2E, 7, 2, ImaBlocks(2, 2, 72));
  // The target uses 0x13 twice: 19 % 14 gives format 5, and the high nibble 1 times the 60 body
  // bytes gives length 60. The raw seeds have high nibble 0 and so pass length 0.
  Write(out, "user_24", 0x23, 0x13, 2, Bytes(60, 0));
  return 0;
}
