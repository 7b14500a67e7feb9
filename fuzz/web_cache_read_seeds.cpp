// Writes the seed corpus of the web_cache_read fuzz target: a bundle shaped
// like real content (a main file naming assets of a second file, a level)
// as plain and LZMA archives for each piece size, an entry info file and a
// cache info file, and a response's header lines with a redirect. Each seed
// starts with the byte that chooses the reader.
//
// Usage: web_cache_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentBundles.h"
#include "objectstore/content/BundleNames.h"

using namespace orrery;

namespace {

const char* const kMain = R"J({
  "externalFiles": [{"path": "garden/plants"}],
  "objects": [{"localId": 1, "class": "BundleAsset", "fields": {"name": "Garden",
    "container": [{"first": "fern", "second": {"preloadIndex": 0, "preloadSize": 0,
      "asset": {"file": "garden/plants", "localId": 10}}}],
    "mainAsset": {"preloadIndex": 0, "preloadSize": 0, "asset": {"file": "garden/plants", "localId": 10}}}}]})J";

const char* const kPlants = R"J({"objects": [
  {"localId": 10, "class": "PreloadListAsset", "fields": {"name": "Fern"}}]})J";

const char* const kLevel = R"J({"objects": [
  {"localId": 40, "class": "EntityObject", "fields": {"name": "Path", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 41}}]}},
  {"localId": 41, "class": "TransformComponent", "fields": {"owner": {"localId": 40}}}]})J";

std::vector<uint8_t> Build(const char* description) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  if (!BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, bytes, error))
    std::fprintf(stderr, "%s\n", error.CStr());
  return bytes;
}

bool WriteSeed(const std::string& path, uint8_t selector, std::vector<uint8_t> bytes) {
  bytes.insert(bytes.begin(), selector);
  LabeledString error;
  if (!WriteContentFile(path.c_str(), bytes.data(), bytes.size(), error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.CStr());
    return false;
  }
  return true;
}

std::vector<uint8_t> Text(const char* text) { return std::vector<uint8_t>(text, text + std::string(text).size()); }

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  const std::vector<BundleContainedFile> garden = {{std::string(kLevelBundleMainPrefix) + "garden", Build(kMain)},
                                                   {"garden/plants", Build(kPlants)},
                                                   {"levels/garden.level", Build(kLevel)}};
  bool ok = true;
  for (uint8_t selector = 0; selector < 4; ++selector) {
    for (bool compressed : {false, true}) {
      std::vector<uint8_t> archive;
      LabeledString error;
      if (!WriteContentArchive(garden, BundleWriteOptions{compressed, 3, 1, 1}, archive, error)) {
        std::fprintf(stderr, "%s\n", error.CStr());
        return 1;
      }
      ok &= WriteSeed(folder + "/archive_" + (compressed ? "lzma" : "plain") + "_pieces" + std::to_string(selector),
                      selector, archive);
    }
  }
  ok &= WriteSeed(folder + "/entry_info", 4, Text("-1\n1800000000\n3\nlevel-group-garden\ngarden/plants\nlevels/garden.level\n"));
  ok &= WriteSeed(folder + "/cache_info", 4, Text("1900000000\n1\n1800000000\n"));
  ok &= WriteSeed(folder + "/headers", 5,
                  Text("HTTP/1.1 302 Found\r\nLocation: /garden.pack\r\nContent-Length: 0\r\n\r\n"
                       "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 4096\r\n\r\n"));
  return ok ? 0 : 1;
}
