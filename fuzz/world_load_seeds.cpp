// Writes the seed corpus of world_load into the folder given as the
// argument: the sample-like sound world and every hostile case of the
// player's tests as a regression seed (first byte 0: the bytes are the
// global-managers file), and a level whose visibility manager holds baked
// data with a renderer, an area box on its gate and a volume box (first
// byte 1: the first content file). Deep and large cases are written at sizes that keep
// the corpus small; the player's tests run them at full size.
#include <cstdio>
#include <string>
#include <vector>

#include "BakedRoomsSeed.h"
#include "HostileContent.h"
#include "content/ContentBuilder.h"

using namespace orrery;

namespace {

void WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& file,
               uint8_t selector = 0) {
  if (file.empty()) {
    std::fprintf(stderr, "the seed %s could not be made\n", name.c_str());
    return;
  }
  FILE* out = std::fopen((folder + "/" + name).c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(&selector, 1, 1, out);
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
}

}  // namespace

int main(int argumentCount, char** arguments) {
  if (argumentCount != 2) {
    std::fprintf(stderr, "usage: world_load_seeds <corpus folder>\n");
    return 2;
  }
  const std::string folder = arguments[1];
  using hostile::Entity;
  using hostile::Transform;
  WriteSeed(folder, "sound_world",
            hostile::Build(nlohmann::ordered_json::array({Entity(200, "Root", {{4, 201}}), Transform(201, 200, 0, {211}),
                                                          Entity(210, "Child", {{4, 211}}),
                                                          Transform(211, 210, 201, {})})));
  WriteSeed(folder, "regression_component_of_wrong_class", hostile::ComponentOfWrongClass());
  WriteSeed(folder, "regression_owner_of_wrong_class", hostile::OwnerOfWrongClass());
  WriteSeed(folder, "regression_component_listed_twice", hostile::ComponentListedTwice());
  WriteSeed(folder, "regression_huge_local_id", hostile::HugeLocalId());
  WriteSeed(folder, "regression_deep_chain", hostile::DeepChain(300));
  WriteSeed(folder, "regression_parent_cycle", hostile::ParentCycle());
  WriteSeed(folder, "regression_zero_size_objects", hostile::ZeroSizeObjectsWithLargeLayout(20, 200));
  WriteSeed(folder, "regression_overlapping_ranges", hostile::OverlappingRanges(30, 4096));
  WriteSeed(folder, "regression_baked_data_refused", hostile::BakedDataRefused());
  WriteSeed(folder, "regression_baked_references_name_nothing", hostile::BakedReferencesNameNothing());
  std::vector<uint8_t> level;
  LabeledString error;
  if (!BuildObjectStoreBytesFromText(fuzz::kBakedRoomsDescription, ContentBuildOverrides{}, level, error))
    std::fprintf(stderr, "the baked level was refused: %s\n", error.CStr());
  WriteSeed(folder, "baked_level", level, 1);
  return 0;
}
