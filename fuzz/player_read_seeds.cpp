// Writes the seed corpus of the player_read fuzz target with the content
// tool's builder: a clip player of every culling type with a clip list and
// user bounds, and a bare player, in both byte orders; each seed is one
// player's stored bytes after the three bytes that pick what is added, the
// reader and the older version.
//
// Usage: player_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"

using namespace orrery;

namespace {

const char* const kPlayers = R"J({"objects": [
  {"localId": 1, "class": "ClipPlayerComponent", "fields": {"enabled": 1,
    "defaultClip": {"localId": 2}, "clips": [{"localId": 2}, {"localId": 2}], "wrapMode": 2, "playOnStart": true,
    "animateInFixedStep": %d, "cullingType": %d,
    "userBounds": {"center": {"x": 0, "y": 1, "z": 0}, "extent": {"x": 1, "y": 2, "z": 3}}}},
  {"localId": 2, "class": "KeyframeClipAsset", "fields": {"name": "Walk"}},
  {"localId": 3, "class": "ClipPlayerComponent"}
]})J";

bool WriteSeeds(const std::string& folder, int cullingType, bool bigEndian) {
  char description[4096];
  std::snprintf(description, sizeof(description), kPlayers, cullingType & 1, cullingType);
  const uint8_t choice = static_cast<uint8_t>(0x10 * cullingType + 0x0F);
  return fuzz::WriteStoredObjectSeeds(
      folder, description, bigEndian, {1, 3}, {0, 2, 3},
      [&](int32_t localId) { return localId == 1 ? "culling" + std::to_string(cullingType) : std::string("bare"); },
      [&](uint8_t kind) { return std::vector<uint8_t>{choice, kind, static_cast<uint8_t>(kind == 3 ? 1 : 0)}; });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = true;
  for (int culling = 0; culling <= 3; ++culling) {
    ok &= WriteSeeds(folder, culling, false);
    ok &= WriteSeeds(folder, culling, true);
  }
  return ok ? 0 : 1;
}
