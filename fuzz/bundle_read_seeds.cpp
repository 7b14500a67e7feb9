// Writes the seed corpus of the bundle_read fuzz target with the content
// tool's own writer: a bundle shaped like real content (a main file whose
// BundleAsset names assets in two files with preload ranges and duplicate
// names, an asset file, a level) in every form the format allows (LZMA
// versions 1 to 3, plain versions 2 and 3, one to three levels), and a bundle
// whose main file holds no BundleAsset. Each seed starts with the byte that
// chooses how the target cuts the archive into pieces.
//
// Usage: bundle_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentBundles.h"
#include "objectstore/content/BundleNames.h"

using namespace orrery;

namespace {

const char* const kMain = R"J({
  "externalFiles": [{"path": "assets/rocks"}, {"path": "assets/props"}],
  "objects": [{"localId": 1, "class": "BundleAsset", "fields": {"name": "Caves",
    "preloadTable": [{"file": "assets/rocks", "localId": 11}],
    "container": [
      {"first": "granite", "second": {"preloadIndex": 0, "preloadSize": 1, "asset": {"file": "assets/rocks", "localId": 10}}},
      {"first": "granite", "second": {"preloadIndex": 0, "preloadSize": 0, "asset": {"file": "assets/props", "localId": 20}}},
      {"first": "lantern", "second": {"preloadIndex": 0, "preloadSize": 0, "asset": {"file": "assets/props", "localId": 20}}}],
    "mainAsset": {"preloadIndex": 0, "preloadSize": 1, "asset": {"file": "assets/rocks", "localId": 10}},
    "scriptClasses": [{"className": "Lamp", "namespaceName": "Caves", "assemblyName": "Caves.dll", "checkValue": 7}],
    "classVersions": [{"classId": 150, "value": 1}]}}]})J";

const char* const kRocks = R"J({"objects": [
  {"localId": 10, "class": "PreloadListAsset", "fields": {"name": "Granite", "objects": [{"localId": 11}]}},
  {"localId": 11, "class": "PreloadListAsset", "fields": {"name": "Dust"}}]})J";

const char* const kProps = R"J({"objects": [
  {"localId": 20, "class": "EntityObject", "fields": {"name": "Lantern", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 21}}]}},
  {"localId": 21, "class": "TransformComponent", "fields": {"owner": {"localId": 20}}}]})J";

const char* const kLevel = R"J({"objects": [
  {"localId": 40, "class": "EntityObject", "fields": {"name": "Floor", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 41}}]}},
  {"localId": 41, "class": "TransformComponent", "fields": {"owner": {"localId": 40}}}]})J";

std::vector<uint8_t> Build(const char* description) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  if (!BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, bytes, error))
    std::fprintf(stderr, "%s\n", error.CStr());
  return bytes;
}

bool WriteSeed(const std::string& path, uint8_t cut, const std::vector<BundleContainedFile>& files,
               const BundleWriteOptions& options) {
  std::vector<uint8_t> archive;
  LabeledString error;
  if (!WriteContentArchive(files, options, archive, error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.CStr());
    return false;
  }
  archive.insert(archive.begin(), cut);
  if (!WriteContentFile(path.c_str(), archive.data(), archive.size(), error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.CStr());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  const std::vector<BundleContainedFile> caves = {{std::string(kLevelBundleMainPrefix) + "caves", Build(kMain)},
                                                  {"assets/props", Build(kProps)},
                                                  {"assets/rocks", Build(kRocks)},
                                                  {"levels/caves.level", Build(kLevel)}};
  struct Form {
    const char* name;
    BundleWriteOptions options;
    uint8_t cut;
  };
  const Form forms[] = {
      {"lzma_v1_one_level", {true, 1, 1, 1}, 20},  {"lzma_v2_two_levels", {true, 2, 2, 1}, 7},
      {"lzma_v3_three_levels", {true, 3, 3, 1}, 0}, {"plain_v2_one_level", {false, 2, 1, 1}, 12},
      {"plain_v3_two_levels", {false, 3, 2, 1}, 3}, {"plain_v3_checked", {false, 3, 1, 1}, 0x85},
  };
  bool ok = true;
  for (const Form& form : forms) ok &= WriteSeed(folder + "/" + form.name, form.cut, caves, form.options);
  const std::vector<BundleContainedFile> bare = {
      {std::string(kShortBundleMainPrefix) + "bare", Build(kRocks)}, {"assets/props", Build(kProps)}};
  ok &= WriteSeed(folder + "/plain_v3_no_bundle_asset", 9, bare, BundleWriteOptions{false, 3, 1, 1});
  ok &= WriteSeed(folder + "/lzma_v2_no_bundle_asset", 1, bare, BundleWriteOptions{true, 2, 1, 1});
  return ok ? 0 : 1;
}
