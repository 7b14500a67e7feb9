// Writes the seed corpus of the package_link fuzz target: sample materials
// of the package builder (fills, value programs over inputs, bitmaps,
// pattern trees, level nodes), alone and in 7z archives written by the
// content tool's archive writer with companion texts, each followed by a
// recipe of selections, composed outputs and pinned inputs.
//
// Usage: package_link_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "content/MaterialArchiveWriter.h"
#include "content/MaterialPackageBuilder.h"
#include "content/SampleMaterials.h"
#include "procedural/linker/LinkerNames.h"

using namespace orrery::content;

namespace {

void Write(const std::string& folder, const std::string& name, std::vector<uint8_t> bytes,
           std::vector<uint8_t> recipe) {
  bytes.insert(bytes.end(), recipe.begin(), recipe.end());
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::vector<uint8_t> Image(const SampleMaterialOptions& options) {
  std::vector<uint8_t> image;
  std::string error;
  if (!BuildMaterialPackage(SampleMaterial(options), image, nullptr, error)) std::fprintf(stderr, "%s\n", error.c_str());
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<std::vector<uint8_t>> recipes = {
      {0, 0, 0, 0, 0, 0},           {1, 0, 0, 0, 0, 0},          {2, 0, 0, 0, 0, 0},
      {4 | 8, 0x65, 0xE4, 0, 0x21, 2}, {0x80 | 8 | 1, 0x95, 0x1B, 0x21, 0x32, 3}, {16 | 32, 0, 0, 0, 0, 7},
      {16, 0, 0, 0, 0, 0},          {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  int n = 0;
  for (uint32_t nodes : {6u, 12u, 30u}) {
    for (bool tree : {false, true}) {
      SampleMaterialOptions options;
      options.nodes = nodes;
      options.patternTree = tree;
      options.seed = nodes;
      options.log2Size = tree ? 4 : 10;
      const std::vector<uint8_t>& recipe = recipes[static_cast<size_t>(n) % recipes.size()];
      Write(folder, "package_" + std::to_string(n), Image(options), recipe);
      ++n;
    }
  }
  for (const std::vector<uint8_t>& recipe : recipes) {
    Write(folder, "package_recipe_" + std::to_string(n++), Image({}), recipe);
  }
  const std::string prefix = orrery::linker::kArchiveNamePrefix;
  const std::string package = orrery::linker::kArchivePackageSuffix;
  const std::string text = orrery::linker::kArchiveTextSuffix;
  SampleMaterialOptions second;
  second.firstOutputUid = 300;
  second.seed = 5;
  const std::vector<ArchiveEntryDescription> entries = {
      {prefix + "stone/base" + package, Image({})},
      {prefix + "stone/base" + text, {'g', 'r', 'e', 'y'}},
      {prefix + "moss" + package, Image(second)},
      {"other/ignored" + package, Image({})},
  };
  for (ArchiveCompression compression :
       {ArchiveCompression::kLzma2, ArchiveCompression::kLzma1, ArchiveCompression::kStore}) {
    std::vector<uint8_t> archive;
    std::string error;
    if (!BuildMaterialArchive(entries, compression, archive, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const std::vector<uint8_t>& recipe = recipes[static_cast<size_t>(n) % recipes.size()];
    Write(folder, "archive_" + std::to_string(n), archive, recipe);
    ++n;
  }
  return 0;
}
