// Writes the seed corpus of the audio_compressed fuzz target with the codec
// tests' fixtures: Ogg Vorbis from oggenc and from libvorbisenc (mono,
// stereo, 5.1, with comments), MPEG layer III from lame (CBR, VBR with its
// info frame, MPEG-2 rates, an ID3v1 tag), layer II from twolame, and
// RIFF/WAVE files wrapping both. Each seed starts with the choice byte.
//
// Usage: audio_compressed_seeds <output folder>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "CompressedFixtures.h"

using namespace orrery::fixtures;

namespace {

void Write(const std::string& folder, const std::string& name, uint8_t choice, const Bytes& body) {
  if (body.empty()) {
    std::fprintf(stderr, "no seed %s (encoder missing?)\n", name.c_str());
    return;
  }
  Bytes seed = {choice};
  seed.insert(seed.end(), body.begin(), body.end());
  WriteFileBytes(std::filesystem::path(folder) / name, seed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const auto work = std::filesystem::temp_directory_path() / ("audio_compressed_seeds_" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  // Short files: the fuzzer mutates small inputs faster.
  Write(out, "ogg_mono", 0x00, MakeOgg(work, "mono", SineWave(3000, 1, 22050)));
  Write(out, "ogg_stereo_tagged", 0x18, MakeOgg(work, "stereo", SineWave(3000, 2, 44100), "-c ARTIST=someone -c TITLE=a=b"));
  Write(out, "ogg_51", 0x08, MakeOgg(work, "six", SineWave(2000, 6, 48000)));
  Write(out, "ogg_unnamed_comment", 0x20, EncodeVorbis(2, 32000, 2500, {"plain comment", "K=v"}));
  Bytes ogg = EncodeVorbis(1, 16000, 1500, {});
  WaveRecipe wrap;
  wrap.tag = 0x6750;
  wrap.channels = 1;
  wrap.rate = 16000;
  wrap.bits = 0;
  wrap.blockAlign = 1;
  wrap.data = ogg;
  wrap.cues = {{1, 10, "cue"}};
  Write(out, "ogg_in_riff", 0x10, WriteWave(wrap));
  Write(out, "mp3_cbr", 0x80, MakeMp3(work, "cbr", SineWave(4000, 2, 44100), "-b 64"));
  Write(out, "mp3_cbr_table", 0x89, MakeMp3(work, "cbrt", SineWave(4000, 2, 44100), "-b 32 -t"));
  Write(out, "mp3_vbr", 0x81, MakeMp3(work, "vbr", SineWave(5000, 2, 44100), "-V 6"));
  Write(out, "mp3_mpeg2_mono", 0x98, MakeMp3(work, "lsf", SineWave(5000, 1, 44100), "--resample 16 -m m -b 24"));
  Write(out, "mp3_mpeg25", 0x80, MakeMp3(work, "m25", SineWave(5000, 1, 44100), "--resample 8 -m m -b 8"));
  Write(out, "mp3_id3v1", 0x82, MakeMp3(work, "tag", SineWave(3000, 2, 44100), "-b 48 --id3v1-only --tt Title"));
  Write(out, "mp3_kept", 0x84, MakeMp3(work, "kept", SineWave(4000, 2, 44100), "-b 40"));
  Write(out, "mp2", 0x80, MakeMp2(work, "l2", SineWave(4000, 2, 44100), "-b 96"));
  Write(out, "mp2_mono_table", 0x85, MakeMp2(work, "l2m", SineWave(4000, 1, 32000), "-m m -b 48"));
  Bytes mp3 = MakeMp3(work, "wrapped", SineWave(3000, 2, 44100), "-b 32");
  if (!mp3.empty()) Write(out, "mp3_in_riff", 0x80, WrapInRiff(mp3, 0x55, 2, 44100, {{1, 100, "verse"}}));
  std::filesystem::remove_all(work);
  return 0;
}
