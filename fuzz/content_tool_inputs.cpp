// Feeds arbitrary bytes to the content tool's readers of description
// inputs that are not stored objects: the drawn textures and made terrains
// ("generated") and the text files with includes ("textFile").
//
// Input: one byte that chooses the reader (even: drawn texture, into a
// fresh ImageTexture, or a fresh CubeImageTexture when bit 1 is set too, or
// with bit 3 set a made terrain, into a fresh TerrainDataAsset; odd: text
// files), then
// - for a drawn texture or a terrain: the JSON of the "generated" object
//   (a terrain's picture names a file of the text-file folder);
// - for text files: up to four file texts separated by "\n--file--\n",
//   written as main.txt, a.txt, sub/b.txt and sub/c.txt into a folder of
//   the process's own (under $TMPDIR, else /tmp; removed at exit), and
//   main.txt read with its includes expanded; the expanded text is then
//   rewritten with its repeated program-text pieces declared once, as the
//   builder does for shaders (SharedProgramTexts.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "content/ContentJson.h"
#include "content/ContentTextFiles.h"
#include "content/ContentToolStartup.h"
#include "content/GeneratedPictures.h"
#include "content/GeneratedTerrain.h"
#include "content/SharedProgramTexts.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "terrain/TerrainDataAsset.h"
#include "texture/ImageTexture.h"

using namespace orrery;

namespace {

constexpr const char* kFileNames[] = {"main.txt", "a.txt", "sub/b.txt", "sub/c.txt"};
constexpr std::string_view kSeparator = "\n--file--\n";

std::string gFolder;

void RemoveFolder() {
  for (const char* name : kFileNames) std::remove((gFolder + "/" + name).c_str());
  ::rmdir((gFolder + "/sub").c_str());
  ::rmdir(gFolder.c_str());
}

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
                        "/content_tool_inputs.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  gFolder = pattern;
  if (::mkdir((gFolder + "/sub").c_str(), 0700) != 0) std::abort();
  std::atexit(&RemoveFolder);
  return true;
}

void WriteFile(const std::string& path, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

void DrawTexture(std::string_view text, bool cube) {
  const ContentJson generated = ContentJson::parse(text.begin(), text.end(), nullptr, false);
  if (generated.is_discarded()) return;
  ImageTexture* texture =
      cube ? ProduceObjectOfClass<CubeImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault)
           : ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  if (texture == nullptr) return;
  texture->Reset();
  LabeledString error;
  if (GeneratePicture(*texture, generated, "fuzz", error)) {
    // Read the drawn pixels back, corners first, so that a wrong size shows.
    texture->GetPixel(0, 0, 0);
    texture->GetPixel(0, texture->GetDataWidth() - 1, texture->GetDataHeight() - 1);
  }
  DestroyObjectAndFree(texture);
}

// Terrains past 257 samples a side cost the fixed price of their size (up
// to 4097 x 4097 samples and every patch's error) and are left out here so
// that runs stay quick; their limits are the same code.
constexpr double kLargestFuzzedResolution = 257;

void MakeTerrain(std::string_view text) {
  const ContentJson generated = ContentJson::parse(text.begin(), text.end(), nullptr, false);
  if (generated.is_discarded()) return;
  if (generated.is_object() && generated.contains("resolution") && generated["resolution"].is_number() &&
      !(generated["resolution"].get<double>() <= kLargestFuzzedResolution))
    return;
  auto* terrain = ProduceObjectOfClass<TerrainDataAsset>();
  if (terrain == nullptr) return;
  terrain->Reset();
  LabeledString error;
  std::vector<GeneratedTerrainObject> made;
  const bool generatedWell = GenerateTerrain(*terrain, generated, gFolder, "fuzz", made, error);
  for (const GeneratedTerrainObject& companion : made) DestroyObjectAndFree(companion.object);
  if (generatedWell) {
    const Heightfield& field = terrain->GetHeightfield();
    if (field.GetSamples().size() != static_cast<size_t>(field.GetWidth()) * field.GetHeight()) std::abort();
    for (const TerrainInstanceRecord& record : terrain->GetInstanceSet().instances)
      if (!(record.position.x >= 0.0f && record.position.x <= 1.0f)) std::abort();
  }
  DestroyObjectAndFree(terrain);
}

void ExpandTexts(std::string_view text) {
  for (const char* name : kFileNames) {
    const size_t end = text.find(kSeparator);
    WriteFile(gFolder + "/" + name, text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + kSeparator.size());
  }
  std::string expanded;
  LabeledString error;
  std::vector<TextSpan> blocks;
  if (!ReadExpandedTextFile("main.txt", gFolder, expanded, error, &blocks)) return;
  if (expanded.size() > kMaxExpandedTextBytes) std::abort();
  size_t previousEnd = 0;
  for (const TextSpan& block : blocks) {
    // The option blocks lie inside the text, in order, without overlap.
    if (block.begin < previousEnd || block.end <= block.begin || block.end > expanded.size()) std::abort();
    previousEnd = block.end;
  }
  std::string shared;
  if (!ShareRepeatedProgramTexts(expanded, blocks, shared) && shared != expanded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 9) == 8) {
    MakeTerrain(text);
  } else if ((data[0] & 1) == 0) {
    DrawTexture(text, (data[0] & 2) != 0);
  } else {
    ExpandTexts(text);
  }
  return 0;
}
