/*
 * Turns JSON descriptions into baked visibility containers with GenerateVisibilityContainer, opens
 * them through CreateBakedVisibilityData and checks the stored bytes against answers worked out
 * here from the description alone. The large parameterized test maps slots to tile records first,
 * then builds the expected portal graph, object lists and coarse numbering, and finally compares
 * tables, tree leaves and rows tile by tile. Byte offsets into the records are written out as
 * numbers, so a change of layout has to be followed here by hand. Further tests cover descriptions
 * that must be refused, a target tile whose generation changes after baking, and agreement with a
 * container assembled by hand.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/VisibilityDataGenerator.h"
#include "visibility/query/BakedDataSections.h"
#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/PackedTables.h"
#include "visibility/query/HandBuiltContainer.h"
#include "visibility/query/RowDecoding.h"

namespace orrery::generated_fixture_tests {
namespace {

using nlohmann::json;

// The directory macro has to come from the build. If the file can't be opened, json::parse sees an
// empty input and throws, so a missing fixture fails its test instead of passing as an empty
// description.
json LoadFixture(const std::string& name) {
  std::ifstream file(std::string(ORRERY_VISIBILITY_FIXTURES) + "/" + name + ".json");
  return json::parse(file);
}

// The position is a byte offset, not a word index. Copying with memcpy avoids any demand on
// alignment, and the value is taken in the host's byte order, so containers generated in the other
// order must read as host order once they are opened.
uint32_t Word(const uint8_t* base, int64_t at) {
  uint32_t v;
  std::memcpy(&v, base + at, 4);
  return v;
}
float Float(const uint8_t* base, int64_t at) {
  float v;
  std::memcpy(&v, base + at, 4);
  return v;
}

// The leaf a point falls in, found by descending the stored tree: midpoint
// splits, children of inner node k at 2k + 1 and 2k + 2, the rank from
// CountInnerCodes; a point on a split goes to the second child.
int32_t LeafAt(const uint8_t* tile, const float point[3]) {
  // The word at 12 is the node count and the word at 28 the offset of the node codes, counted from
  // the start of the tile record like the record's other offsets.
  const uint32_t n = Word(tile, 12);
  const auto* codes = reinterpret_cast<const uint32_t*>(tile + static_cast<int32_t>(Word(tile, 28)));
  // The descent starts from the tile's own box and halves it at each step. The minimum lies at
  // bytes 0 to 11 and the maximum at 16 to 27.
  float min[3], max[3];
  for (int k = 0; k < 3; ++k) {
    min[k] = Float(tile, k * 4);
    max[k] = Float(tile, 16 + k * 4);
  }
  uint32_t node = 0;
  // The bound ends the descent even if the stored codes never lead to a leaf; the caller then gets
  // -1 and has to check for it before using the result as an index.
  for (int depth = 0; depth <= 40; ++depth) {
    const uint32_t code = NodeCode(codes, node);
    // Code 3 marks a leaf, while 0 to 2 name the axis an inner node splits. A leaf's number is the
    // count of leaves before it: with a split root and two leaves, node 2 has one inner node up to
    // it, so it is leaf 2 - 1 = 1.
    if (code == 3) return static_cast<int32_t>(node - CountInnerCodes(codes, n, node));
    // The count includes the node itself, hence the - 1. The root counts 1, giving k = 0 and the
    // children 1 and 2.
    const uint32_t k = CountInnerCodes(codes, n, node) - 1;
    const float middle = 0.5f * (min[code] + max[code]);
    if (point[code] < middle) {
      max[code] = middle;
      node = 2 * k + 1;
    } else {
      min[code] = middle;
      node = 2 * k + 2;
    }
  }
  return -1;
}

// Both ends are inclusive, so a point on a face is inside, unlike the strict comparison used for
// box overlap below.
bool PointInBox(const float point[3], const nlohmann::json& box) {
  for (int k = 0; k < 3; ++k)
    if (!(point[k] >= box["min"][k].get<float>() && point[k] <= box["max"][k].get<float>())) return false;
  return true;
}

// A portal's flat box, as PortalBox reads it in the frame [min, max], lies
// on the described plane and around the described rectangle, at most one
// fraction outward.
void ExpectPortalBoxAround(const uint8_t* record, const float min[3], const float max[3], const nlohmann::json& p) {
  const uint32_t axis = p["axis"].get<uint32_t>();
  float first[3], second[3];
  PortalBox(record, min, max, first, second);
  // Stored coordinates are 16-bit fractions of the frame's extent, so one step of the frame is the
  // largest error accepted on the plane.
  const float step = 1.0f / 65535.0f;
  EXPECT_NEAR(first[axis], p["plane"].get<float>(), (max[axis] - min[axis]) * step);
  for (uint32_t j = 0; j < 2; ++j) {
    // The rectangle's two coordinates belong to the axes that follow the plane's axis in cyclic
    // order: for axis 1 they are axis 2 and then axis 0.
    const uint32_t a = (axis + 1 + j) % 3;
    // The extra one percent and the 1e-5 below absorb float rounding. Inward the box may miss the
    // rectangle only by that 1e-5; outward it may exceed it by a whole step.
    const float unit = (max[a] - min[a]) * step * 1.01f;
    EXPECT_LE(first[a], p["min"][j].get<float>() + 1e-5f);
    EXPECT_GE(first[a], p["min"][j].get<float>() - unit);
    EXPECT_GE(second[a], p["max"][j].get<float>() - 1e-5f);
    EXPECT_LE(second[a], p["max"][j].get<float>() + unit);
  }
}

// Applies the same limits as ExpectPortalBoxAround but returns the result, because the search
// through coarse portals tries several candidates and one that doesn't fit must not count as a
// test failure.
bool PortalBoxIsAround(const uint8_t* record, const float min[3], const float max[3], const nlohmann::json& p) {
  const uint32_t axis = p["axis"].get<uint32_t>();
  float first[3], second[3];
  PortalBox(record, min, max, first, second);
  const float step = 1.0f / 65535.0f;
  if (std::fabs(first[axis] - p["plane"].get<float>()) > (max[axis] - min[axis]) * step) return false;
  for (uint32_t j = 0; j < 2; ++j) {
    const uint32_t a = (axis + 1 + j) % 3;
    const float unit = (max[a] - min[a]) * step * 1.01f;
    const float lo = p["min"][j].get<float>(), hi = p["max"][j].get<float>();
    if (first[a] > lo + 1e-5f || first[a] < lo - unit || second[a] < hi - 1e-5f || second[a] > hi + unit) return false;
  }
  return true;
}

// One run of the large test. The name serves both as the fixture's file name without its extension
// and as part of the test's name, so it may hold only letters, digits and underscores.
struct FixtureCase {
  const char* name;
  bool otherByteOrder;
};

class GeneratedFixtures : public ::testing::TestWithParam<FixtureCase> {};

// The expected side comes from the JSON and this test's own walks, so the generator is not checked
// against itself. The stored side is read partly through the query functions and partly straight
// from the records.
TEST_P(GeneratedFixtures, EverythingTheDescriptionHoldsIsFoundWhereItPutIt) {
  const json d = LoadFixture(GetParam().name);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(content::GenerateVisibilityContainer(d, GetParam().otherByteOrder, &bytes, &error)) << error;
  // Set beforehand so that the failure message below has a valid string to print even if opening
  // leaves the pointer alone.
  const char* reason = "unset";
  BakedVisibilityData* data = CreateBakedVisibilityData(bytes.data(), bytes.size(), nullptr, &reason);
  ASSERT_NE(data, nullptr) << reason;

  const json objects = d.value("objects", json::array());
  const json gates = d.value("gates", json::array());
  ASSERT_EQ(GetObjectCount(data), static_cast<int32_t>(objects.size()));
  ASSERT_EQ(GetGateCount(data), static_cast<int32_t>(gates.size()));
  // Gate bits fill whole 32-bit words: no gates take 0 bytes, 1 to 32 take 4, and 33 take 8.
  EXPECT_EQ(GetGateBitBytes(data), (gates.size() + 31) / 32 * 4);
  // An object without a userIndex is expected to report its own position, whereas a gate has to
  // state its index in the description.
  for (size_t i = 0; i < objects.size(); ++i)
    EXPECT_EQ(GetObjectUserIndex(data, static_cast<int32_t>(i)), objects[i].value("userIndex", static_cast<int32_t>(i)));
  for (size_t g = 0; g < gates.size(); ++g)
    EXPECT_EQ(GetGateUserIndex(data, static_cast<int32_t>(g)), gates[g]["userIndex"].get<int32_t>());

  // Which tile each description tile became, found through the slots.
  const json& tiles = d["tiles"];
  const uint8_t* top = GetTopSection(data);
  const int32_t slots = static_cast<int32_t>(Word(top, 36));
  // Tiles may be stored in another order than described, so records are looked up by the
  // description's tile number. A tile that no slot maps to stays null and is caught by the
  // assertion in the tile loop.
  std::vector<const uint8_t*> records(tiles.size(), nullptr);
  for (int32_t s = 0; s < slots; ++s) {
    const int32_t t = MapSlotToTile(data, s);
    ASSERT_GE(t, 0);
    records[t] = GetTileRecordOfSlot(data, s);
  }
  // Objects: each cell's list holds exactly the objects its box overlaps.
  auto overlaps = [](const json& a, const json& b) {
    // The comparison is strict, so boxes that only touch do not overlap: [0, 4] and [4, 8] fail on
    // 4 < 4. A flat object lying exactly on the face between those two cells therefore belongs to
    // neither.
    for (int k = 0; k < 3; ++k)
      if (!(a["min"][k].get<float>() < b["max"][k].get<float>() && b["min"][k].get<float>() < a["max"][k].get<float>()))
        return false;
    return true;
  };
  // The description's graph, computed once: each cell's neighbours through
  // portals (both ways), the objects each cell's box overlaps, the objects
  // in no cell.
  std::map<std::pair<size_t, size_t>, std::vector<std::pair<size_t, size_t>>> neighbours;
  // Keys are pairs of tile and cell number. Reading a missing key through the index operator adds
  // an empty list, which is the right answer for a cell without objects.
  std::map<std::pair<size_t, size_t>, std::vector<uint32_t>> objectsOf;
  std::vector<uint32_t> outside;
  for (size_t u = 0; u < tiles.size(); ++u) {
    // A portal is described once but can be crossed from either side, so both directions are
    // entered. Without a toTile it stays within its tile. Gated portals are entered like the rest,
    // so the expected rows count what lies behind a gate as reachable.
    for (const json& p : tiles[u].value("portals", json::array())) {
      const std::pair<size_t, size_t> a{u, p["from"].get<size_t>()};
      const std::pair<size_t, size_t> b{p.value("toTile", u), p["to"].get<size_t>()};
      neighbours[a].push_back(b);
      neighbours[b].push_back(a);
    }
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    bool inAny = false;
    for (size_t u = 0; u < tiles.size(); ++u) {
      const json cells = tiles[u].value("cells", json::array());
      for (size_t c = 0; c < cells.size(); ++c)
        if (overlaps(objects[i], cells[c])) {
          objectsOf[{u, c}].push_back(static_cast<uint32_t>(i));
          inAny = true;
        }
    }
    // These objects have no cell through which they could be reached, so they are later added to
    // the expected objects of each computed row.
    if (!inAny) outside.push_back(static_cast<uint32_t>(i));
  }
  // Coarse cells: numbered across the level in tile order, each the run of
  // a tile's cells that name it.
  std::map<std::pair<size_t, size_t>, uint32_t> globalCoarse;
  // Running totals with one entry more than there are tiles: tiles with 1 and 2 coarse cells give
  // 0, 1, 3. Entry u is the first coarse number of tile u and the last entry is the level's total.
  std::vector<uint32_t> firstCoarse{0};
  std::vector<std::set<uint32_t>> coarseObjects;
  for (size_t u = 0; u < tiles.size(); ++u) {
    const json cells = tiles[u].value("cells", json::array());
    uint32_t count = 0;
    for (size_t c = 0; c < cells.size(); ++c)
      if (cells[c].contains("coarse")) {
        const uint32_t k = cells[c]["coarse"].get<uint32_t>();
        // The count follows from the highest number used, so a number skipped in the description
        // still takes a place.
        count = std::max(count, k + 1);
        globalCoarse[{u, c}] = firstCoarse.back() + k;
      }
    firstCoarse.push_back(firstCoarse.back() + count);
  }
  const uint32_t coarseTotal = firstCoarse.back();
  coarseObjects.resize(coarseTotal);
  // A coarse cell holds the union of its fine cells' objects; the set keeps an object that spans
  // several of them from appearing twice.
  for (const auto& [at, g] : globalCoarse) coarseObjects[g].insert(objectsOf[at].begin(), objectsOf[at].end());
  if (coarseTotal > 0) {
    SCOPED_TRACE("coarse cells");
    const uint8_t* firstTable = top + static_cast<int32_t>(Word(top, 60));
    // The loop runs one past the last tile because the stored table also ends with the total.
    for (size_t u = 0; u <= tiles.size(); ++u) EXPECT_EQ(Word(firstTable, u * 4), firstCoarse[u]);
    const uint8_t* records = top + static_cast<int32_t>(Word(top, 80));
    const uint8_t* coarsePortals = top + static_cast<int32_t>(Word(top, 84));
    const uint8_t* lists = top + static_cast<int32_t>(Word(top, 88));
    // Coarse portals are stored as fractions of the level's box, not of a tile's, so their
    // rectangles need this frame.
    float lmin[3], lmax[3];
    for (int k = 0; k < 3; ++k) {
      lmin[k] = Float(top, k * 4);
      lmax[k] = Float(top, 16 + k * 4);
    }
    for (uint32_t g = 0; g < coarseTotal; ++g) {
      // A coarse cell's record is three words, the first for portals and the second for objects.
      // Each range packs the number of entries into the low 12 bits and the first index above
      // them: 0x5003 means 3 entries starting at 5.
      const uint32_t range = Word(records, g * 12 + 4);
      std::set<uint32_t> found;
      for (uint32_t k = 0; k < (range & 0xFFF); ++k) found.insert(Word(lists, ((range >> 12) + k) * 4));
      EXPECT_EQ(found, coarseObjects[g]) << "coarse cell " << g;
    }
    // Each described portal between two coarse cells, from each side, is a
    // coarse portal of its from cell's coarse cell into the other, in the
    // level's frame.
    std::vector<uint32_t> expectedCount(coarseTotal, 0);
    for (size_t u = 0; u < tiles.size(); ++u)
      for (const json& p : tiles[u].value("portals", json::array())) {
        const size_t v = p.value("toTile", u);
        const std::pair<size_t, size_t> a{u, p["from"].get<size_t>()}, b{v, p["to"].get<size_t>()};
        // A portal with an end outside the coarse cells, or with both ends in the same one, has no
        // coarse counterpart and must not be counted.
        if (!globalCoarse.count(a) || !globalCoarse.count(b) || globalCoarse[a] == globalCoarse[b]) continue;
        // Each portal is expected twice, once in the range of either coarse cell, with the target
        // being the cell on the other side.
        for (int side = 0; side < 2; ++side) {
          const auto from = side == 0 ? a : b, to = side == 0 ? b : a;
          const uint32_t g = globalCoarse[from];
          ++expectedCount[g];
          const uint32_t range = Word(records, g * 12);
          bool matched = false;
          for (uint32_t k = 0; k < (range & 0xFFF) && !matched; ++k) {
            const uint8_t* record = coarsePortals + ((range >> 12) + k) * 16;
            const uint32_t w0 = Word(record, 0), w1 = Word(record, 4);
            // The stored target cell is numbered within its tile, so the tile's first coarse
            // number is subtracted: global number 2 in a tile that starts at 1 is stored as 1. The
            // external bit must be set exactly when the portal leads to another tile, and the open
            // bit exactly when it has a gate.
            if (MapSlotToTile(data, static_cast<int32_t>(PortalTargetSlot(w0))) != static_cast<int32_t>(to.first) ||
                PortalTargetCell(w1) != globalCoarse[to] - firstCoarse[to.first] || PortalAxis(w0) != p["axis"].get<uint32_t>() ||
                PortalIsExternal(w0) != (u != v) || PortalIsOpen(w0) != p.contains("gate"))
              continue;
            // With a gate, the word at byte 8 holds the gate's number, so there is no rectangle to
            // compare. Otherwise the rectangle decides between candidates that agree in everything
            // else.
            matched = p.contains("gate") ? Word(record, 8) == p["gate"].get<uint32_t>() : PortalBoxIsAround(record, lmin, lmax, p);
          }
          EXPECT_TRUE(matched) << p.dump() << " side " << side;
        }
      }
    // The search above shows that nothing is missing; the exact count shows that no further
    // portals are stored.
    for (uint32_t g = 0; g < coarseTotal; ++g) EXPECT_EQ(Word(records, g * 12) & 0xFFF, expectedCount[g]) << "coarse cell " << g;
  }
  for (size_t t = 0; t < tiles.size(); ++t) {
    SCOPED_TRACE("tile " + std::to_string(t));
    const uint8_t* tile = records[t];
    ASSERT_NE(tile, nullptr);
    const json cells = tiles[t].value("cells", json::array());
    // Only the low half of this word is the cell count, and only the top byte of the word at 32 is
    // the generation, hence the mask here and the shift below.
    ASSERT_EQ(Word(tile, 40) & 0xFFFF, cells.size());
    EXPECT_EQ(Word(tile, 32) >> 24, tiles[t].value("generation", 0u));
    const uint8_t* cellRecords = tile + static_cast<int32_t>(Word(tile, 56));
    const uint8_t* lists = tile + static_cast<int32_t>(Word(tile, 64));
    const uint8_t* portals = tile + static_cast<int32_t>(Word(tile, 60));
    for (size_t c = 0; c < cells.size(); ++c) {
      std::set<uint32_t> expected, found;
      for (size_t i = 0; i < objects.size(); ++i)
        if (overlaps(objects[i], cells[c])) expected.insert(static_cast<uint32_t>(i));
      const uint32_t range = Word(cellRecords, c * 12 + 4);
      // A fine cell's record has the same shape as a coarse one, with the object range in its
      // second word. Comparing sets leaves the order of the stored list open.
      for (uint32_t k = 0; k < (range & 0xFFF); ++k) found.insert(Word(lists, ((range >> 12) + k) * 4));
      EXPECT_EQ(found, expected) << "cell " << c;
    }
    // Portals: each description portal is found in its from cell's range,
    // its rectangle within one fraction outward of the described one.
    float tmin[3], tmax[3];
    for (int k = 0; k < 3; ++k) {
      tmin[k] = Float(tile, k * 4);
      tmax[k] = Float(tile, 16 + k * 4);
    }
    for (const json& p : tiles[t].value("portals", json::array())) {
      const uint32_t from = p["from"].get<uint32_t>();
      const uint32_t range = Word(cellRecords, from * 12);
      const uint32_t axis = p["axis"].get<uint32_t>();
      bool matched = false;
      for (uint32_t k = 0; k < (range & 0xFFF) && !matched; ++k) {
        const uint8_t* record = portals + ((range >> 12) + k) * 16;
        const uint32_t w0 = Word(record, 0), w1 = Word(record, 4);
        // The first record that agrees in axis, target cell and external bit is taken as the match
        // and the rest of the checks run on it. Portals of one from cell in a fixture therefore
        // have to differ in at least one of these.
        if (PortalAxis(w0) != axis || PortalTargetCell(w1) != p["to"].get<uint32_t>()) continue;
        if (PortalIsExternal(w0) != p.contains("toTile")) continue;
        matched = true;
        if (p.contains("gate")) {
          EXPECT_TRUE(PortalIsOpen(w0));
          EXPECT_EQ(Word(record, 8), p["gate"].get<uint32_t>());
          continue;
        }
        // Even when the portal leads to another tile, the rectangle is read in the frame of the
        // tile that owns the record.
        ExpectPortalBoxAround(record, tmin, tmax, p);
        if (p.contains("toTile")) {
          const uint32_t target = p["toTile"].get<uint32_t>();
          EXPECT_EQ(MapSlotToTile(data, static_cast<int32_t>(PortalTargetSlot(w0))), static_cast<int32_t>(target));
          // The portal record carries the target's generation as it was when the portal was baked;
          // here both come from the same run, so they must agree.
          EXPECT_TRUE(PortalGenerationMatches(w0, Word(records[target], 32)));
        }
      }
      EXPECT_TRUE(matched) << p.dump();
    }
    // Leaf cells at the centre of every cell, and rows: every object of
    // every cell reachable through portals (within maxPortals), plus the
    // outside objects, computed here from the description.
    const uint32_t leaves = Word(tile, 12) - (Word(tile, 12) ? CountInnerCodes(reinterpret_cast<const uint32_t*>(tile + static_cast<int32_t>(Word(tile, 28))), Word(tile, 12), Word(tile, 12) - 1) : 0);
    // The byte at 36 holds the tile's flags. Bit 4 says that the rows are compressed and that the
    // leaf-to-row table is packed too, so both have to be read accordingly.
    const bool compact = (tile[36] & 4u) != 0;
    const RelativeArrayView leafRows = MakeIndexTableView(tile, 72, compact, Word(tile, 68) & 0xFFFF, leaves);
    // Fine-cell bounds: entry c holds six fractions of the tile's extent,
    // minimum x, y, z then maximum x, y, z, two to a word with the high half
    // first; each box lies around the described cell, at most one fraction
    // outward.
    if (tiles[t].value("fineCellBounds", false)) {
      EXPECT_EQ(Word(top, 92), 5u);
      // An offset of zero would point back at the tile record itself, so the entries can be read
      // only if the tile has the table.
      ASSERT_NE(Word(tile, 80), 0u);
      const uint8_t* entries = tile + static_cast<int32_t>(Word(tile, 80));
      for (size_t c = 0; c < cells.size(); ++c) {
        uint32_t fraction[6];
        for (int w = 0; w < 3; ++w) {
          const uint32_t word = Word(entries, c * 12 + w * 4);
          // Word 0 holds minimum x and y, word 1 minimum z and maximum x, word 2 maximum y and z.
          // After unpacking, the maximum of axis k is at 3 + k.
          fraction[2 * w] = word >> 16;
          fraction[2 * w + 1] = word & 0xFFFF;
        }
        for (int k = 0; k < 3; ++k) {
          // Doubles keep the test's own rounding far below one unit. In a tile from 0 to 8, a wall
          // at 4 falls on fraction 32767.5, so as a minimum it is stored as 32767 (about 3.99994)
          // and as a maximum as 32768 (about 4.00006).
          const double unit = (double(tmax[k]) - tmin[k]) / 65535.0;
          const double low = tmin[k] + fraction[k] * unit, high = tmin[k] + fraction[3 + k] * unit;
          const double wantLow = cells[c]["min"][k].get<double>(), wantHigh = cells[c]["max"][k].get<double>();
          EXPECT_LE(low, wantLow + 1e-6) << "cell " << c << " axis " << k;
          EXPECT_GT(low, wantLow - unit * 1.001) << "cell " << c << " axis " << k;
          EXPECT_GE(high, wantHigh - 1e-6) << "cell " << c << " axis " << k;
          EXPECT_LT(high, wantHigh + unit * 1.001) << "cell " << c << " axis " << k;
        }
      }
    }
    // The split leaves: a point inside one lands in a leaf coded with its
    // first cell and the split bit, whose side entry (found by counting the
    // split leaves before it) names the other cell and the triangles.
    const json splits = tiles[t].value("splitLeaves", json::array());
    for (size_t k = 0; k < splits.size(); ++k) {
      float centre[3];
      for (int a = 0; a < 3; ++a) centre[a] = 0.5f * (splits[k]["min"][a].get<float>() + splits[k]["max"][a].get<float>());
      const int32_t leaf = LeafAt(tile, centre);
      ASSERT_GE(leaf, 0);
      const uint32_t first = splits[k]["cells"][0].get<uint32_t>(), other = splits[k]["cells"][1].get<uint32_t>();
      // A leaf's code is twice its cell number, plus one if the leaf is split: first cell 3 gives
      // 7.
      EXPECT_EQ(ReadTileLeafCell(tile, leaves, static_cast<uint32_t>(leaf)), static_cast<int32_t>(first * 2 + 1));
      uint32_t before = 0;
      // Side entries exist only for split leaves and follow leaf order, so the number of odd codes
      // before this leaf is the index of its entry.
      for (int32_t j = 0; j < leaf; ++j) before += (ReadTileLeafCell(tile, leaves, static_cast<uint32_t>(j)) & 1) == 1 ? 1 : 0;
      const uint8_t* entry = tile + static_cast<int32_t>(Word(tile, 48)) + before * 12;
      const json& triangles = splits[k]["triangles"];
      EXPECT_EQ(Word(entry, 8), other);
      ASSERT_EQ(Word(entry, 4), triangles.size());
      // An entry holds the first triangle, the number of triangles and the other cell. A triangle
      // is nine floats, hence the stride of 36 bytes, and they must equal the described values
      // exactly.
      const uint8_t* stored = tile + static_cast<int32_t>(Word(tile, 52)) + Word(entry, 0) * 36;
      for (size_t n = 0; n < triangles.size(); ++n)
        for (int v = 0; v < 9; ++v) EXPECT_EQ(Float(stored, (n * 9 + v) * 4), triangles[n][v].get<float>());
    }
    // Explicit split values: each inner node's midpoint, negated, in tree
    // order, found by the test's own breadth-first walk over the boxes.
    if (tiles[t].value("explicitSplits", false)) {
      // Bit 8 of the flags announces the split values. They are reached through the word at 60,
      // which elsewhere leads to the portal records; this fits with the refusal below of a portal
      // in a tile with explicit splits.
      ASSERT_NE(tile[36] & 8u, 0);
      const uint32_t n = Word(tile, 12);
      const auto* codes = reinterpret_cast<const uint32_t*>(tile + static_cast<int32_t>(Word(tile, 28)));
      const uint8_t* values = tile + static_cast<int32_t>(Word(tile, 60));
      std::deque<std::pair<uint32_t, std::array<float, 6>>> queue{{0, {tmin[0], tmin[1], tmin[2], tmax[0], tmax[1], tmax[2]}}};
      uint32_t walked = 0;
      while (!queue.empty()) {
        // The front element has to be copied, not referenced, since it is removed on the next
        // line.
        const auto [node, box] = queue.front();
        queue.pop_front();
        ++walked;
        const uint32_t code = NodeCode(codes, node);
        if (code == 3) {
          // Leaves have an entry as well, so that values can be looked up by node number; it is
          // zero because a leaf splits nothing.
          EXPECT_EQ(Float(values, node * 4), 0.0f);
          continue;
        }
        const float middle = 0.5f * (box[code] + box[3 + code]);
        // Compared exactly, so the midpoint here has to be computed by the same float formula as
        // the stored one. A root box from 0 to 8 along its axis gives -4.
        EXPECT_EQ(Float(values, node * 4), -middle) << "node " << node;
        const uint32_t k = CountInnerCodes(codes, n, node) - 1;
        std::array<float, 6> low = box, high = box;
        low[3 + code] = middle;
        high[code] = middle;
        queue.push_back({2 * k + 1, low});
        queue.push_back({2 * k + 2, high});
      }
      // Fewer visits than nodes would mean that some stored nodes can't be reached from the root.
      EXPECT_EQ(walked, n);
    }
    // The rows' parts: object bits, then (with coarse bits) the level's
    // coarse cells, then the grid regions, each on a whole word.
    const bool coarseBits = tiles[t].value("coarseBits", false);
    EXPECT_EQ((tile[36] & 2u) != 0, coarseBits);
    // Each part starts at the next multiple of 32. With 5 objects and 3 coarse cells, the coarse
    // bits start at 32 and the grid bits at (32 + 3 + 31) / 32 * 32 = 64.
    const uint32_t coarseBase = (static_cast<uint32_t>(objects.size()) + 31) / 32 * 32;
    const uint32_t gridBase = coarseBits ? (coarseBase + coarseTotal + 31) / 32 * 32 : coarseBase;
    for (size_t c = 0; c < cells.size(); ++c) {
      float centre[3];
      for (int k = 0; k < 3; ++k) centre[k] = 0.5f * (cells[c]["min"][k].get<float>() + cells[c]["max"][k].get<float>());
      const int32_t leaf = LeafAt(tile, centre);
      ASSERT_GE(leaf, 0);
      // Normally the centre lies in a leaf of its own cell, with an even code. If it lies in a
      // split leaf shared by this cell, the leaf is coded with the first of the two cells, which
      // may not be this one.
      int32_t expectedCode = static_cast<int32_t>(c * 2);
      for (const json& split : splits)
        if (PointInBox(centre, split) && (split["cells"][0] == c || split["cells"][1] == c))
          expectedCode = split["cells"][0].get<int32_t>() * 2 + 1;
      const int32_t code = ReadTileLeafCell(tile, leaves, static_cast<uint32_t>(leaf));
      EXPECT_EQ(code, expectedCode) << "cell " << c;
      const int32_t row = ReadPackedIndex(compact, Word(tile, 68) & 0xFFFF, leafRows, static_cast<uint32_t>(leaf));
      // Rows are numbered like cells, so dropping the split bit from the code gives the row. For a
      // split leaf this is the first cell's row, which is why the walk below starts from the row's
      // cell and not from c.
      ASSERT_EQ(row, code >> 1);
      const size_t rowCell = static_cast<size_t>(row);
      // Reachability over (tile, cell) pairs through the description's
      // portals, both ways, from the row's cell.
      const uint32_t limit = d.value("maxPortals", 0xFFFFFFFFu);
      // The order matters under a limit: going breadth first, each pair is first met after the
      // fewest portals, so marking it as seen can't cut off a longer way onward.
      std::set<std::pair<size_t, size_t>> seen{{t, rowCell}};
      std::deque<std::pair<std::pair<size_t, size_t>, uint32_t>> queue{{{t, rowCell}, 0}};
      std::set<uint32_t> visible;
      std::vector<json> reached;
      std::set<uint32_t> reachedCoarse;
      while (!queue.empty()) {
        const auto [at, depth] = queue.front();
        queue.pop_front();
        reached.push_back(tiles[at.first]["cells"][at.second]);
        if (globalCoarse.count(at)) reachedCoarse.insert(globalCoarse[at]);
        const auto& objectsHere = objectsOf[at];
        visible.insert(objectsHere.begin(), objectsHere.end());
        if (depth >= limit) continue;
        for (const auto& next : neighbours[at])
          if (seen.insert(next).second) queue.push_back({next, depth + 1});
      }
      visible.insert(outside.begin(), outside.end());
      // The high half of the word at 68 is the row's width in bits. A row takes whole words, so a
      // width of 70 gives 3.
      const uint32_t width = Word(tile, 68) >> 16, words = (width + 31) / 32;
      std::vector<uint32_t> decoded(words);
      const uint8_t* rowTable = tile + static_cast<int32_t>(Word(tile, 76));
      if (compact) {
        ASSERT_TRUE(visibility_test::DecodeCompressedRowForTest(reinterpret_cast<const uint32_t*>(rowTable),
                                                                Word(tile, 68) & 0xFFFF, width, static_cast<uint32_t>(row),
                                                                &decoded));
      } else {
        // Uncompressed rows lie back to back: with 3 words each, row 2 starts at byte 24.
        std::memcpy(decoded.data(), rowTable + static_cast<size_t>(row) * words * 4, words * 4);
      }
      auto bitOf = [&](uint32_t bit) { return ((decoded[bit / 32] >> (bit % 32)) & 1) != 0; };
      if (tiles[t].contains("rows")) {
        // Rows given in the description: exactly their bits.
        const json& given = tiles[t]["rows"][rowCell];
        std::set<uint32_t> bits;
        for (const json& o : given.value("objects", json::array())) bits.insert(o.get<uint32_t>());
        for (const json& k : given.value("coarse", json::array())) bits.insert(coarseBase + k.get<uint32_t>());
        for (const json& g : given.value("regions", json::array())) bits.insert(gridBase + g.get<uint32_t>());
        // The whole width is checked, so the padding bits between the parts must be zero too.
        // Given rows replace the computed ones, so reachability is not compared for this tile.
        for (uint32_t bit = 0; bit < width; ++bit) EXPECT_EQ(bitOf(bit), bits.count(bit) == 1) << "cell " << c << " bit " << bit;
        continue;
      }
      for (uint32_t i = 0; i < objects.size(); ++i)
        EXPECT_EQ(bitOf(i), visible.count(i) == 1) << "cell " << c << " object " << i;
      if (coarseBits) {
        for (uint32_t k = 0; k < coarseTotal; ++k)
          EXPECT_EQ(bitOf(coarseBase + k), reachedCoarse.count(k) == 1) << "cell " << c << " coarse cell " << k;
      }
      // Grid regions after the object bits: those a reachable cell overlaps.
      if (tiles[t].contains("grid")) {
        ASSERT_NE(tile[36] & 0x10u, 0);
        const json& g = tiles[t]["grid"];
        const uint32_t n[3] = {g["sizes"][0].get<uint32_t>(), g["sizes"][1].get<uint32_t>(), g["sizes"][2].get<uint32_t>()};
        const uint32_t base = gridBase;
        for (uint32_t iz = 0; iz < n[2]; ++iz)
          for (uint32_t iy = 0; iy < n[1]; ++iy)
            for (uint32_t ix = 0; ix < n[0]; ++ix) {
              // Built as JSON only so that the overlap test used for objects can take it, with the
              // same strict rule: a region that merely touches a reachable cell stays unset.
              json region = {{"min", json::array()}, {"max", json::array()}};
              const uint32_t index[3] = {ix, iy, iz};
              for (int k = 0; k < 3; ++k) {
                const float lo = g["min"][k].get<float>(), hi = g["max"][k].get<float>();
                const float step = (hi - lo) / n[k];
                region["min"].push_back(lo + step * index[k]);
                region["max"].push_back(lo + step * (index[k] + 1));
              }
              bool seen = false;
              for (const json& cell : reached) seen |= overlaps(region, cell);
              // Regions are numbered with x running fastest, then y, then z. With sizes 4, 3, 2,
              // the region (1, 2, 1) has the number 1 + 4 * (2 + 3 * 1) = 21, counted from the
              // start of the grid bits.
              const uint32_t bit = base + ix + n[0] * (iy + n[1] * iz);
              EXPECT_EQ(((decoded[bit / 32] >> (bit % 32)) & 1) != 0, seen) << "cell " << c << " region " << bit - base;
            }
      }
    }
  }
  DestroyBakedVisibilityData(data, nullptr);
}

// Each fixture runs in both byte orders against the same expectations, so opening a container must
// give equal contents either way.
INSTANTIATE_TEST_SUITE_P(Fixtures, GeneratedFixtures,
                         ::testing::Values(FixtureCase{"one_room", false}, FixtureCase{"one_room", true},
                                           FixtureCase{"two_rooms_door", false}, FixtureCase{"two_rooms_door", true},
                                           FixtureCase{"two_tiles_external", false}, FixtureCase{"two_tiles_external", true},
                                           FixtureCase{"open_grid", false}, FixtureCase{"open_grid", true},
                                           FixtureCase{"maze", false}, FixtureCase{"maze", true},
                                           FixtureCase{"compressed_rows", false}, FixtureCase{"compressed_rows", true},
                                           FixtureCase{"compressed_grid", false}, FixtureCase{"compressed_grid", true},
                                           FixtureCase{"split_leaf", false}, FixtureCase{"split_leaf", true},
                                           FixtureCase{"explicit_splits", false}, FixtureCase{"explicit_splits", true},
                                           FixtureCase{"coarse_portals", false}, FixtureCase{"coarse_portals", true}),
                         [](const auto& info) {
                           // The suffix keeps the two runs of a fixture apart, since test names
                           // within a suite must be unique.
                           return std::string(info.param.name) + (info.param.otherByteOrder ? "_OtherByteOrder" : "");
                         });

// Descriptions the generator refuses, each naming the place.
struct RefusedCase {
  // Becomes the name of the test instance, so it is limited to letters and digits or underscores
  // and must not repeat.
  const char* name;
  // JSON text, parsed when the test runs. It has to be valid JSON, because the refusal is expected
  // from the generator and not from the parser.
  const char* description;
  // What the error message must begin with; the wording after it is left open.
  const char* place;
};

// GoogleTest finds this function through the type's namespace and uses it to print the parameter,
// giving the short name instead of the structure's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The place is as narrow as the problem allows. Overlapping cells are reported at the later one:
// the first ends at 4 and the second starts at 3, so cells[1] is named. A portal on plane 3
// between cells that meet at 4 names the portal. A wall the midpoint tree can't reach concerns the
// whole tile, and having no tiles concerns the description. In the last case the cell has a coarse
// number, but the tile doesn't ask for coarse bits, so its row can't name any.
const RefusedCase kRefused[] = {
    {"OverlappingCells",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[4,8,8]},{"min":[3,0,0],"max":[8,8,8]}]}]})",
     "tiles[0].cells[1]"},
    {"CellOutsideItsTile", R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[9,8,8]}]}]})",
     "tiles[0].cells[0]"},
    {"PortalNotOnASharedFace",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[4,8,8]},{"min":[4,0,0],"max":[8,8,8]}],
        "portals":[{"from":0,"to":1,"axis":0,"plane":3,"min":[0,0],"max":[1,1]}]}]})",
     "tiles[0].portals[0]"},
    {"PortalOutsideTheFace",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[4,8,8]},{"min":[4,0,0],"max":[8,8,8]}],
        "portals":[{"from":0,"to":1,"axis":0,"plane":4,"min":[0,0],"max":[9,1]}]}]})",
     "tiles[0].portals[0]"},
    {"WallNoMidpointReaches",
     // Midpoints of [0, 3,000,000] come within a float's step of 0.1 only
     // after some 48 halvings.
     R"({"tiles":[{"min":[0,0,0],"max":[3000000,1,1],"cells":[{"min":[0,0,0],"max":[0.1,1,1]},{"min":[0.1,0,0],"max":[3000000,1,1]}]}]})",
     "tiles[0]"},
    {"GateThatDoesNotExist",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[4,8,8]},{"min":[4,0,0],"max":[8,8,8]}],
        "portals":[{"from":0,"to":1,"axis":0,"plane":4,"min":[0,0],"max":[1,1],"gate":0}]}]})",
     "tiles[0].portals[0]"},
    {"NoTiles", R"({"tiles":[]})", "description"},
    {"SplitLeafReachedByAThirdCell",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[2,8,8]},{"min":[2,0,0],"max":[4,8,8]},{"min":[4,0,0],"max":[8,8,8]}],
        "splitLeaves":[{"min":[0,0,0],"max":[8,4,8],"cells":[0,1],"triangles":[[2,0,0,2,4,0,2,0,8]]}]}]})",
     "tiles[0].splitLeaves[0]"},
    {"SplitLeafWithoutTriangles",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[2,8,8]},{"min":[2,0,0],"max":[8,8,8]}],
        "splitLeaves":[{"min":[0,0,0],"max":[4,8,8],"cells":[0,1]}]}]})",
     "tiles[0].splitLeaves[0]"},
    {"PortalIntoATileWithExplicitSplits",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"explicitSplits":true,"cells":[{"min":[0,0,0],"max":[4,8,8]},{"min":[4,0,0],"max":[8,8,8]}],
        "portals":[{"from":0,"to":1,"axis":0,"plane":4,"min":[0,0],"max":[1,1]}]}]})",
     "tiles[0].portals[0]"},
    {"GivenRowsNotOnePerCell",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[4,8,8]},{"min":[4,0,0],"max":[8,8,8]}],
        "rows":[{"objects":[]}]}]})",
     "tiles[0].rows"},
    {"GivenRowNamesAMissingObject",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[8,8,8]}],"rows":[{"objects":[0]}]}]})",
     "tiles[0].rows[0]"},
    {"GivenRowNamesCoarseBitsTheTileHasNot",
     R"({"tiles":[{"min":[0,0,0],"max":[8,8,8],"cells":[{"min":[0,0,0],"max":[8,8,8],"coarse":0}],"rows":[{"coarse":[0]}]}]})",
     "tiles[0].rows[0]"},
};

class RefusedDescriptions : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDescriptions, NameThePlace) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(content::GenerateVisibilityContainer(json::parse(GetParam().description), false, &bytes, &error));
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // message begins with the place.
  EXPECT_EQ(error.rfind(GetParam().place, 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedDescriptions, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::generated_fixture_tests

namespace orrery::generated_fixture_tests {
namespace {

// A plain test despite sharing its first name with the parameterized class: it takes no parameter
// and opens its fixture itself.
TEST(GeneratedFixtures, ChangedTargetGenerationIsRecognisedAndStillAccepted) {
  // Two tiles joined by an external portal; then the target tile is given
  // another generation, as when it was baked again: the data stays valid,
  // and the portal is recognisably one into another generation.
  std::ifstream file(std::string(ORRERY_VISIBILITY_FIXTURES) + "/two_tiles_external.json");
  const nlohmann::json d = nlohmann::json::parse(file);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(content::GenerateVisibilityContainer(d, false, &bytes, &error)) << error;
  // The unchanged pass is the control: it shows that the generations match before the edit, so the
  // mismatch in the second pass comes from the edit alone.
  for (bool changed : {false, true}) {
    std::vector<uint8_t> copy = bytes;
    BakedVisibilityData* data = CreateBakedVisibilityData(copy.data(), copy.size(), nullptr);
    ASSERT_NE(data, nullptr);
    const uint8_t* base = ContainerBytes(data);
    const uint8_t* target = GetTileRecordOfSlot(data, 1);  // the second tile: slot 1
    ASSERT_NE(target, nullptr);
    // The container is opened once just to find where the target's record lies. An offset is kept
    // rather than the pointer because it can be applied to the bytes after this opening has been
    // destroyed.
    const uint32_t targetOffset = static_cast<uint32_t>(target - base);
    DestroyBakedVisibilityData(data, nullptr);
    // Byte 35 is the top byte of the little-endian word at 32, where the generation is kept. The
    // cast lets 255 wrap to 0, which still differs from the old value.
    if (changed) copy[targetOffset + 35] = static_cast<uint8_t>(copy[targetOffset + 35] + 1);
    data = CreateBakedVisibilityData(copy.data(), copy.size(), nullptr);
    // Half of what is tested: a container whose target tile has a different generation from its
    // portals must still open.
    ASSERT_NE(data, nullptr);
    const uint8_t* source = GetTileRecordOfSlot(data, 0);
    target = GetTileRecordOfSlot(data, 1);
    uint32_t cellsAt, portalsAt, range, w0, identity;
    std::memcpy(&cellsAt, source + 56, 4);
    std::memcpy(&portalsAt, source + 60, 4);
    // Cell records are 12 bytes long and begin with the portal range, so 12 bytes in is the range
    // of cell 1.
    std::memcpy(&range, source + cellsAt + 12, 4);  // cell 1's portals
    std::memcpy(&identity, target + 32, 4);
    // Without this the test would pass unnoticed if the range held no external portal, as the
    // comparison would never run.
    bool sawExternal = false;
    for (uint32_t k = 0; k < (range & 0xFFF); ++k) {
      std::memcpy(&w0, source + portalsAt + ((range >> 12) + k) * 16, 4);
      if (!PortalIsExternal(w0)) continue;
      sawExternal = true;
      EXPECT_EQ(PortalGenerationMatches(w0, identity), !changed);
    }
    EXPECT_TRUE(sawExternal);
    DestroyBakedVisibilityData(data, nullptr);
  }
}

}  // namespace
}  // namespace orrery::generated_fixture_tests

namespace orrery::generated_fixture_tests {
namespace {

// Follows one offset: the field at this byte of the record says where an array starts, relative to
// the record, and the result is that array's word of the given index.
uint32_t At(const uint8_t* record, uint32_t field, uint32_t word) {
  return Word(record + static_cast<int32_t>(Word(record, field)), word * 4);
}

// Goes through the container's own table of tile offsets, found by the header word at 12, and not
// through slots, because the two containers compared below number their slots differently.
const uint8_t* TileOfIndex(const BakedVisibilityData* data, uint32_t tile) {
  const uint8_t* base = ContainerBytes(data);
  return base + Word(base, Word(base, 12) + tile * 4);
}

// Both containers are opened side by side and compared array by array, so the layout the generator
// writes is held to one it did not produce itself.
TEST(GeneratedFixtures, SplitLeafCoarseAndGivenRowFormsAgreeWithTheHandBuiltContainer) {
  // The description of split_leaf.json lays out the hand-built container's
  // first tile (a split leaf, three fine cells in one coarse cell, rows
  // with object and coarse bits given explicitly) and its coarse cells and
  // portals. Slots differ (the hand-built one reaches its tiles through a
  // remap table), so slot fields are compared through the tiles they map to;
  // its fine portal records are its own (written one-sided, with rectangles
  // no pair of boxes makes) and are not compared.
  const visibility_test::HandBuiltContainer hand = visibility_test::MakeTwoTileContainer();
  std::vector<uint8_t> generated;
  std::string error;
  std::ifstream file(std::string(ORRERY_VISIBILITY_FIXTURES) + "/split_leaf.json");
  ASSERT_TRUE(content::GenerateVisibilityContainer(nlohmann::json::parse(file), false, &generated, &error)) << error;
  BakedVisibilityData* h = CreateBakedVisibilityData(hand.bytes.data(), hand.bytes.size(), nullptr);
  BakedVisibilityData* g = CreateBakedVisibilityData(generated.data(), generated.size(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(g, nullptr);
  // The assertions keep a missing array from being compared as if the record were its contents.
  // Inside a lambda they leave only the lambda, so the later comparisons still run.
  auto sameWords = [](const uint8_t* a, const uint8_t* b, uint32_t field, uint32_t words, const char* name) {
    ASSERT_NE(Word(a, field), 0u) << name;
    ASSERT_NE(Word(b, field), 0u) << name;
    for (uint32_t w = 0; w < words; ++w) EXPECT_EQ(At(a, field, w), At(b, field, w)) << name << " word " << w;
  };

  // The tile record: every field of the forms.
  const uint8_t* ht = TileOfIndex(h, 0);
  const uint8_t* gt = TileOfIndex(g, 0);
  // Fields that hold offsets are left out, since the arrays may lie elsewhere in each container;
  // what they lead to is compared below.
  for (uint32_t field : {0u, 4u, 8u, 12u, 16u, 20u, 24u, 40u, 68u}) EXPECT_EQ(Word(ht, field), Word(gt, field)) << "field " << field;
  EXPECT_EQ(ht[35], gt[35]);  // generation
  EXPECT_EQ(ht[36], gt[36]);  // flags: object and coarse bits
  const uint32_t n = Word(ht, 12);
  // The codes are followed directly by the directory used for counting inner nodes, so one run
  // covers both.
  sameWords(ht, gt, 28, NodeCodeWords(n) + NodeCodeDirectoryWords(n), "node codes");
  // A row takes two words: the five objects fit in the first, and the coarse bits start on the
  // next whole word.
  const uint32_t leaves = 3, cells = 3, rowWords = 2;
  sameWords(ht, gt, 44, 1 + leaves, "coarse first cells and leaf cells");
  sameWords(ht, gt, 48, 3, "split-leaf entry");
  sameWords(ht, gt, 52, 9, "triangle");
  // Only the second word of each cell record, the object range, is compared. The first is the
  // range of fine portals, which differ between the two.
  for (uint32_t c = 0; c < cells; ++c) EXPECT_EQ(At(ht, 56, c * 3 + 1), At(gt, 56, c * 3 + 1)) << "objects of cell " << c;
  sameWords(ht, gt, 64, 4, "object lists");
  sameWords(ht, gt, 72, leaves, "leaf rows");
  sameWords(ht, gt, 76, cells * rowWords, "rows");
  sameWords(ht, gt, 80, cells * 3, "fine-cell bounds");

  // The top section's coarse cells, coarse portals and lists.
  const uint8_t* hp = GetTopSection(h);
  const uint8_t* gp = GetTopSection(g);
  // The slot count at 36 is not in this list, because the two containers arrange their slots
  // differently.
  for (uint32_t field : {0u, 4u, 8u, 16u, 20u, 24u, 40u, 44u, 48u, 56u, 92u}) EXPECT_EQ(Word(hp, field), Word(gp, field)) << "top field " << field;
  sameWords(hp, gp, 60, 3, "coarse first cells");
  sameWords(hp, gp, 64, 3, "fine first cells");
  sameWords(hp, gp, 76, 1, "outside objects");
  // Six words are two coarse cells of three words each: portal range, object range and one more.
  sameWords(hp, gp, 80, 6, "coarse cells");
  sameWords(hp, gp, 88, 4, "coarse object lists");
  for (uint32_t p = 0; p < 2; ++p) {
    const uint32_t hw = At(hp, 84, p * 4), gw = At(gp, 84, p * 4);
    // The low 22 bits, which hold the target slot, are masked off, so the remaining bits of the
    // word, among them the axis and the flags, must be equal. The slots are then compared by the
    // tiles they map to.
    EXPECT_EQ(hw & ~0x3FFFFFu, gw & ~0x3FFFFFu) << "coarse portal " << p;
    EXPECT_EQ(MapSlotToTile(h, static_cast<int32_t>(PortalTargetSlot(hw))),
              MapSlotToTile(g, static_cast<int32_t>(PortalTargetSlot(gw))));
    for (uint32_t w = 1; w < 4; ++w) EXPECT_EQ(At(hp, 84, p * 4 + w), At(gp, 84, p * 4 + w)) << "coarse portal " << p;
  }
  // The user indices are the numbers a caller knows objects and gates by, so both containers must
  // report the same ones in the same order.
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(GetObjectUserIndex(h, i), GetObjectUserIndex(g, i));
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(GetGateUserIndex(h, i), GetGateUserIndex(g, i));
  DestroyBakedVisibilityData(h, nullptr);
  DestroyBakedVisibilityData(g, nullptr);
}

}  // namespace
}  // namespace orrery::generated_fixture_tests
