// Writes the seed corpus of the baked_visibility_read fuzz target: the
// hand-built two-tile container (written field by field from the stored
// format, the reader's own test fixture) in both byte orders, packed streams
// of the content tool's writer (a matrix of several sizes, a tree of several
// leaves), and corrupt variants of each. The first byte of each seed picks
// the byte order as the target reads it.
//
// With a second argument, the generator's fixture descriptions in that
// folder (tests/visibility/query/fixtures) are written too: the containers
// in both byte orders, and the packed descriptions as streams.
//
// Usage: baked_visibility_read_seeds <output folder> [<fixture folder>]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "content/PackedVisibilityDescription.h"
#include "content/PackedVisibilityWriter.h"
#include "content/VisibilityDataGenerator.h"
#include "visibility/query/HandBuiltContainer.h"

using namespace orrery;

namespace {

bool WriteSeed(const std::string& folder, const std::string& name, uint8_t mode, const std::vector<uint8_t>& bytes) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fputc(mode, file);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

content::PackedVisibilityContent PackedSample(uint32_t rows, uint32_t columns) {
  content::PackedVisibilityContent c;
  c.rows = rows;
  c.columns = columns;
  c.matrix.assign((rows * columns + 7) / 8, 0);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t k = 0; k < columns; ++k)
      if ((r + 2 * k) % 3 == 0 || (r / 4 + k / 4) % 2 == 0) content::SetMatrixBit(&c, k, r);
  for (uint32_t j = 0; j < 9; ++j) {
    c.objectClass.push_back(j % 4 == 3 ? -1 : static_cast<int32_t>(j % columns));
    c.userIndex.push_back(j * 3);
  }
  c.leafCell = {0, static_cast<int32_t>(rows - 1), -1, static_cast<int32_t>(rows / 2)};
  c.nodes = {{false, 0, 1, 2, 0, 0x40000000u}, {false, 0, 3, 4, 1, 0xBF800000u}, {true, 0}, {false, 0, 5, 6, 2, 0}, {true, 1},
             {true, 2}, {true, 3}};
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> [<fixture folder>]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;
  visibility_test::HandBuiltContainer c = visibility_test::MakeTwoTileContainer();
  ok &= WriteSeed(folder, "two_tiles", 0, c.bytes);
  ok &= WriteSeed(folder, "two_tiles_other_order", 1, c.bytes);
  ok &= WriteSeed(folder, "two_tiles_truncated", 0, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end() - 32));
  {
    auto bad = c;
    bad.SetWord("magic", 0xd6000006u);
    ok &= WriteSeed(folder, "two_tiles_version_6", 0, bad.bytes);
  }
  {
    auto bad = c;
    uint32_t p;
    std::memcpy(&p, bad.bytes.data() + bad.at.at("tile0.portals") + 32, 4);
    p += 3;
    std::memcpy(bad.bytes.data() + bad.at.at("tile0.portals") + 32, &p, 4);
    ok &= WriteSeed(folder, "two_tiles_portal_slot_past", 0, bad.bytes);
  }
  {
    auto bad = c;
    const uint32_t grid = 223u | (41u << 8) | (7u << 16);
    std::memcpy(bad.bytes.data() + bad.at.at("tile1.rows") + 48, &grid, 4);
    ok &= WriteSeed(folder, "two_tiles_grid_64001", 0, bad.bytes);
  }
  int index = 0;
  for (auto [rows, columns] : {std::pair{3u, 3u}, std::pair{5u, 7u}, std::pair{16u, 9u}}) {
    const std::vector<uint8_t> packed = content::WritePackedVisibilityStream(PackedSample(rows, columns));
    ok &= WriteSeed(folder, "packed_" + std::to_string(index), 0, packed);
    ok &= WriteSeed(folder, "packed_" + std::to_string(index) + "_cut", 0,
                    std::vector<uint8_t>(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2)));
    ++index;
  }
  {
    auto loop = PackedSample(4, 4);
    loop.nodes[3].secondChild = 1;
    ok &= WriteSeed(folder, "packed_loop", 0, content::WritePackedVisibilityStream(loop));
  }
  if (argc == 3) {
    for (const char* name : {"one_room", "two_rooms_door", "two_tiles_external", "open_grid", "maze", "compressed_rows",
                             "compressed_grid", "split_leaf", "explicit_splits", "coarse_portals"}) {
      std::ifstream file(std::string(argv[2]) + "/" + name + ".json");
      const nlohmann::json description = nlohmann::json::parse(file, nullptr, false);
      std::vector<uint8_t> bytes;
      std::string error;
      if (description.is_discarded() || !content::GenerateVisibilityContainer(description, false, &bytes, &error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        ok = false;
        continue;
      }
      ok &= WriteSeed(folder, std::string("generated_") + name, 0, bytes);
      ok &= WriteSeed(folder, std::string("generated_") + name + "_other_order", 1, bytes);
    }
    for (const char* name : {"packed_tree", "packed_square", "packed_no_rows"}) {
      std::ifstream file(std::string(argv[2]) + "/" + name + ".json");
      const nlohmann::json description = nlohmann::json::parse(file, nullptr, false);
      std::vector<uint8_t> bytes;
      std::string error;
      if (description.is_discarded() || !content::GeneratePackedVisibilityStream(description, &bytes, &error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        ok = false;
        continue;
      }
      ok &= WriteSeed(folder, std::string("described_") + name, 0, bytes);
    }
  }
  if (!ok) {
    std::fprintf(stderr, "could not write the seeds into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
