// Writes the seed corpus of the package_link fuzz target: sample materials
// of the package builder (fills, value programs over inputs, bitmaps,
// pattern trees, level nodes), alone and in 7z archives written by the
// content tool's archive writer with companion texts, each followed by a
// recipe of selections, composed outputs and pinned inputs; and the same
// kind of archives written by 7-Zip's own archiver (`7zz`, when installed:
// LZMA2 and LZMA, solid, several solid blocks, one block per file, stored,
// plain headers), which lays entries out as no writer of ours does.
//
// Usage: package_link_seeds <output folder>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "content/MaterialArchiveWriter.h"
#include "content/MaterialPackageBuilder.h"
#include "content/SampleMaterials.h"
#include "procedural/linker/LinkerNames.h"

using namespace orrery::content;

namespace {

// The recipe goes after the image because the fuzz target takes its recipe from the last six bytes
// and treats everything before them as the body. Both vectors are taken by value, so the caller's
// image and recipe stay unchanged.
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

std::string Quoted(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
  // added, and the string reopened: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

// Writes `entries` as files of a scratch folder and archives them with 7zz
// once per switch set; gives false (and writes nothing) when 7zz is missing.
bool SevenZipArchives(const std::vector<ArchiveEntryDescription>& entries, const std::vector<const char*>& switches,
                      std::vector<std::vector<uint8_t>>& archives) {
  if (std::system("command -v 7zz >/dev/null 2>&1") != 0) return false;
  // mkdtemp replaces the six X characters in place, so the string must be writable, and it holds
  // the real folder name from then on.
  std::string scratch = (std::filesystem::temp_directory_path() / "orrery-link-seeds-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) return false;
  bool ok = true;
  std::vector<std::string> tops;
  for (const ArchiveEntryDescription& entry : entries) {
    const std::filesystem::path path = std::filesystem::path(scratch) / "in" / entry.name;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
      ok = false;
      continue;
    }
    if (!entry.bytes.empty()) std::fwrite(entry.bytes.data(), 1, entry.bytes.size(), file);
    std::fclose(file);
    // Only the first path component is handed to 7zz, which descends into folders itself; each is
    // listed once, however many entries share it. A name without a slash makes find give npos, and
    // substr then keeps the whole name.
    const std::string top = entry.name.substr(0, entry.name.find('/'));
    if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
  }
  for (size_t i = 0; ok && i < switches.size(); ++i) {
    const std::string archive = scratch + "/" + std::to_string(i) + ".7z";
    // Running from inside "in" makes the stored names relative, so they equal the entry names. The
    // archive is written one level up, outside the tree being packed.
    std::string command = "cd " + Quoted(scratch + "/in") + " && 7zz a -bd -bso0 -bsp0 -mmt=1 -t7z " + switches[i] +
                          " " + Quoted(archive);
    for (const std::string& top : tops) command += " " + Quoted(top);
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "7zz failed: %s\n", command.c_str());
      ok = false;
      break;
    }
    archives.push_back(ReadFile(archive));
  }
  // The archives are already in memory, so the folder can go. The error_code overload keeps a
  // failed cleanup from throwing or changing the result.
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // The first byte holds the switches read by LinkOnce: 1 pushes the package twice, 2 and 4 select
  // outputs, 8 composes one, 16 touches an input, and 32 gives it values rather than null. In the
  // fourth recipe 0x65 is read two bits at a time from the low end as 1, 1, 2, 1, meaning first,
  // first, second and first output, and 0xE4 gives channels 0, 1, 2, 3. The 0x1B of the fifth
  // reverses those channels.
  const std::vector<std::vector<uint8_t>> recipes = {
      {0, 0, 0, 0, 0, 0},           {1, 0, 0, 0, 0, 0},          {2, 0, 0, 0, 0, 0},
      {4 | 8, 0x65, 0xE4, 0, 0x21, 2}, {0x80 | 8 | 1, 0x95, 0x1B, 0x21, 0x32, 3}, {16 | 32, 0, 0, 0, 0, 7},
      {16, 0, 0, 0, 0, 0},          {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  // One counter runs through all the groups, both to number names and to rotate recipes. The six
  // packages take recipes 0 to 5, the next loop uses all eight and ends at 14, and the three
  // archives then take 6, 7 and 0.
  int n = 0;
  for (uint32_t nodes : {6u, 12u, 30u}) {
    for (bool tree : {false, true}) {
      SampleMaterialOptions options;
      options.nodes = nodes;
      options.patternTree = tree;
      options.seed = nodes;
      // Pattern trees get a size of 2^4 = 16, the other materials 2^10 = 1024.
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
  // The first two entries share a stem, which pairs the text with its package. The last is the
  // only one without the prefix. Prefix and suffixes come from the linker's own constants, so the
  // names follow any change there.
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
  SampleMaterialOptions third;
  third.firstOutputUid = 500;
  third.seed = 9;
  third.nodes = 30;
  third.patternTree = true;
  third.log2Size = 4;
  std::vector<ArchiveEntryDescription> sevenZipEntries = entries;
  sevenZipEntries.push_back({prefix + "deep/er/tree" + package, Image(third)});
  // An empty companion text: SevenZipArchives still creates the file but skips the write, so the
  // archives also contain a zero-length entry.
  sevenZipEntries.push_back({prefix + "deep/er/tree" + text, {}});
  std::vector<std::vector<uint8_t>> sevenZip;
  if (!SevenZipArchives(sevenZipEntries,
                        {"-m0=lzma2 -ms=on", "-m0=lzma2 -ms=2f", "-m0=lzma -ms=off", "-m0=lzma -ms=on", "-m0=copy",
                         "-m0=lzma2 -ms=off -mhc=off"},
                        sevenZip)) {
    std::fprintf(stderr, "7zz is not installed (Debian package 7zip): no 7-Zip archive seeds written\n");
    // Returns success because the seeds written so far are complete without this group.
    return 0;
  }
  for (size_t i = 0; i < sevenZip.size(); ++i) {
    const std::vector<uint8_t>& recipe = recipes[static_cast<size_t>(n) % recipes.size()];
    // The name counts from 0 within this group, in the order of the switch sets, while the recipe
    // still follows the running counter.
    Write(folder, "archive_7zz_" + std::to_string(i), sevenZip[i], recipe);
    ++n;
  }
  return 0;
}
