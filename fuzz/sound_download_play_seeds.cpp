// Writes the seed corpus of the sound_download_play fuzz target: WAV files
// of our writer, Ogg Vorbis from oggenc and AIFF, each after option bytes
// that play it while it arrives or once it is complete, in small and large
// pieces, under its own name's type.
//
// Usage: sound_download_play_seeds <output folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "CompressedFixtures.h"

using namespace orrery::fixtures;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const auto work = std::filesystem::temp_directory_path() / ("sound_download_seeds_" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  AiffRecipe aiff;
  aiff.channels = 1;
  aiff.rate = 8000;
  aiff.data = Bytes(600, 0x21);
  struct Seed {
    const char* name;
    uint8_t nameChoice;  // bits 1-2 of the options
    Bytes file;
  };
  const Seed seeds[] = {
      {"wav", 0, SineWave(700, 1, 8000)},
      {"wav_stereo", 0, SineWave(300, 2, 11025)},
      {"ogg", 1, MakeOgg(work, "tone", SineWave(3000, 1, 8000))},
      {"aiff", 2, WriteAiff(aiff)},
  };
  bool ok = true;
  for (const Seed& seed : seeds) {
    if (seed.file.empty()) {
      std::fprintf(stderr, "no seed %s (encoder missing?)\n", seed.name);
      ok = false;
      continue;
    }
    for (uint8_t playWhile : {0, 1}) {
      for (uint8_t pieces : {0, 3}) {
        Bytes input = {static_cast<uint8_t>(playWhile | seed.nameChoice << 1 | pieces << 5)};
        input.insert(input.end(), seed.file.begin(), seed.file.end());
        WriteFileBytes(std::filesystem::path(out) / (std::string(seed.name) + "_play" + std::to_string(playWhile) +
                                                      "_pieces" + std::to_string(pieces)),
                       input);
      }
    }
  }
  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
