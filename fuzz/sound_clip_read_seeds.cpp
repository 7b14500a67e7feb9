// Writes the seed corpus of the sound_clip_read fuzz target with the content
// tool's builder: levels of clips made from a WAV file (our writer), an AIFF
// file (our writer and sox), Ogg Vorbis (oggenc) and MPEG audio (lame), each
// decompressed, compressed and streamed, with an emitter and a zone, in both
// byte orders, with and without layouts; and levels whose streamed clips
// keep their audio in the resource file the target reads them with.
//
// Usage: sound_clip_read_seeds <output folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "CompressedFixtures.h"
#include "FuzzContentSupport.h"
#include "SoundResourceFuzzFile.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

using namespace orrery;
using namespace orrery::fixtures;

namespace {

std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// A file of one clip of these bytes, an emitter playing it and a zone.
std::string Level(const Bytes& audio, int32_t soundType, int32_t loadType) {
  nlohmann::json objects = nlohmann::json::array();
  objects.push_back({{"localId", 1},
                     {"class", "SoundAsset"},
                     {"fields", {{"name", "Seed"}, {"soundType", soundType}, {"loadType", loadType}, {"audioBytes", Hex(audio)}}}});
  objects.push_back({{"localId", 3},
                     {"class", "SoundEmitterComponent"},
                     {"fields", {{"clip", {{"localId", 1}}}, {"minDistance", 2.0}, {"maxDistance", 40.0}, {"rolloffKind", 1}}}});
  objects.push_back({{"localId", 4}, {"class", "SoundZoneComponent"}, {"fields", {{"minDistance", 3.0}, {"maxDistance", 9.0}}}});
  return nlohmann::json{{"objects", objects}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  const auto work = std::filesystem::temp_directory_path() / ("sound_clip_seeds_" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  // Short sounds: the fuzzer mutates small inputs faster.
  const Bytes wav = SineWave(600, 1, 22050);
  AiffRecipe aiff;
  aiff.channels = 2;
  aiff.rate = 11025;
  aiff.data = Bytes(400, 0x11);
  struct Source {
    const char* stem;
    Bytes bytes;
    int32_t type;
  };
  const Source sources[] = {
      {"wav", wav, 20},
      {"wav_stereo", SineWave(300, 2, 8000), 20},
      {"aiff", WriteAiff(aiff), 2},
      {"ogg", MakeOgg(work, "mono", SineWave(2000, 1, 8000)), 14},
      {"mp3", MakeMp3(work, "mono", SineWave(1152, 1, 8000), "-b 8"), 13},
  };
  bool ok = true;
  for (const Source& source : sources) {
    if (source.bytes.empty()) {
      std::fprintf(stderr, "no seed %s (encoder missing?)\n", source.stem);
      ok = false;
      continue;
    }
    for (int32_t loadType : {0, 1, 2}) {
      const std::string description = Level(source.bytes, source.type, loadType);
      ok &= fuzz::WriteSeedInEveryForm(folder, std::string(source.stem) + "_load" + std::to_string(loadType),
                                       description.c_str());
    }
  }
  // Streamed clips in the resource file: the file holds the region words
  // instead of the bytes; with and without layouts.
  const Bytes resourceWave = fuzz::SoundResourceWave();
  for (int32_t layouts = 0; layouts <= 1; ++layouts) {
    nlohmann::json description = nlohmann::json::parse(Level(resourceWave, 20, 2));
    description["resourceFile"] = true;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> resource;
    LabeledString error;
    ContentBuildOverrides overrides;
    overrides.writeLayouts = layouts;
    const std::string path = folder + "/resource_region" + (layouts ? "_layouts" : "_plain");
    if (!BuildObjectStoreBytesWithResourceFile(ContentJson::parse(description.dump()), overrides, std::string(), bytes,
                                               resource, error) ||
        resource != resourceWave || !WriteContentFile(path.c_str(), bytes.data(), bytes.size(), error)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error.CStr());
      ok = false;
    }
  }
  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
