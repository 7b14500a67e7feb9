/*
 * Turns a JSON description of a level into one binary container that holds a top section, one
 * record per tile and the user indices of objects and gates. Tiles with their cells are read and
 * checked first, because the portal pass may point at any tile. Portals and objects are then
 * sorted into cells, and a top tree over the tile boxes gives the slot numbers that portal records
 * refer to. Each cell's row of bits comes from the description or from a walk through the portals.
 * Last, the data gathered in the tiles is written through section buffers whose header fields hold
 * offsets from the start of their own section, so a finished section can be appended without
 * change.
 */
#include "content/VisibilityDataGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

#include "visibility/query/PackedTables.h"
#include "visibility/query/VisibilityDataConstants.h"

namespace orrery::content {

namespace {

using nlohmann::json;

// ReadBox accepts a box only when min lies strictly below max on each axis, and the quantising
// functions rely on that because they divide by max - min.
struct Box {
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
};

// One direction of an opening. An opening in the description becomes two of these, one in the list
// of each cell it joins. The rectangle's entries follow the axes after `axis` in cyclic order: for
// axis 1, entry 0 is z and entry 1 is x.
struct Portal {
  uint32_t fromCell = 0, toTile = 0, toCell = 0, axis = 0;
  float plane = 0, rectMin[2] = {0, 0}, rectMax[2] = {0, 0};
  // A negative value means no gate; otherwise it is an index into the description's gates.
  int32_t gate = -1;
  bool external = false;
};

// Everything gathered about one tile, filled in stages: the description fields and the tree first,
// then the portals, the objects and the slot. The writing stage only reads it.
struct Tile {
  Box bounds;
  uint32_t generation = 0;
  bool fineCellBounds = false;
  // Compressed rows: vectors per delta stream (log2), a shared mask stream,
  // the run unit; a moving-object grid (only with compressed rows).
  bool compressed = false, maskStream = false;
  uint32_t log2Group = 0, runUnit = 1;
  bool grid = false;
  Box gridBounds;
  uint32_t gridSizes[3] = {0, 0, 0};
  // Each size is at most 255 by the time this is used, so the product, at most 16,581,375, fits 32
  // bits.
  uint32_t GridBits() const { return grid ? gridSizes[0] * gridSizes[1] * gridSizes[2] : 0; }
  std::vector<Box> cells;
  std::vector<int32_t> coarse;       // per cell, -1 = none
  // Leaves two cells share: a box, its two cells, the triangles between them.
  struct Split {
    Box box;
    // The order matters: leaf codes and rows use the first cell, while the second appears only in
    // the side entry.
    uint32_t cells[2] = {0, 0};
    std::vector<float> triangles;  // 9 floats each
  };
  std::vector<Split> splits;
  bool explicitSplits = false;  // one split value per node instead of portals
  bool coarseBits = false;      // rows carry the level's coarse-cell bits
  // Rows given in the description, one per cell: object bits, coarse-cell
  // bits and grid regions; empty = computed by reachability.
  struct GivenRow {
    // Objects and coarse cells are numbered over the whole level, not within the tile. Regions are
    // numbered with x running fastest, then y, then z.
    std::vector<uint32_t> objects, coarse, regions;
  };
  std::vector<GivenRow> givenRows;
  // Also receives the return sides of portals described under other tiles, so a list is complete
  // only after the portal pass has gone through every tile.
  std::vector<std::vector<Portal>> portalsOf;  // per cell, leading out
  // Built: breadth-first kinds, per leaf its cell (-1 none, -2 - s inside
  // split s), and per inner node its split coordinate.
  std::vector<uint8_t> kinds;
  std::vector<int32_t> leafCells;
  std::vector<float> splitValues;
  std::vector<std::vector<uint32_t>> objectsOf;  // per cell
  // The first top-tree leaf that lies in this tile. A tile cut into several leaves has several
  // slots, and portals name this one.
  uint32_t slot = 0;
  uint32_t firstFine = 0, firstCoarse = 0, coarseCount = 0;
};

// Returns false in every case, so a check can store its message and leave the generator in a
// single return statement.
struct Failure {
  std::string* error;
  bool operator()(const std::string& place, const std::string& what) const {
    *error = place + ": " + what;
    return false;
  }
};

// Needs exactly `count` numbers. On a wrong element the earlier ones are already in `out`, so
// callers must not use it after a false.
bool ReadVector(const json& value, int count, float* out) {
  if (!value.is_array() || static_cast<int>(value.size()) != count) return false;
  for (int k = 0; k < count; ++k) {
    if (!value[k].is_number()) return false;
    out[k] = value[k].get<float>();
  }
  return true;
}

bool ReadBox(const json& value, Box* box) {
  if (!value.is_object() || !value.contains("min") || !value.contains("max")) return false;
  if (!ReadVector(value["min"], 3, box->min) || !ReadVector(value["max"], 3, box->max)) return false;
  // The test is made on floats, so two different JSON numbers that round to the same float are
  // refused. The negated form also refuses NaN.
  for (int k = 0; k < 3; ++k)
    if (!(box->min[k] < box->max[k])) return false;
  return true;
}

// Boxes that merely touch do not overlap: 0..4 and 4..8 fail the test 4 < 4. Neighbouring cells
// and tiles can therefore share a wall.
bool Overlap(const Box& a, const Box& b) {
  for (int k = 0; k < 3; ++k)
    if (!(a.min[k] < b.max[k] && b.min[k] < a.max[k])) return false;
  return true;
}

// Unlike Overlap this counts equal faces as inside, so a box lies inside itself and a cell may
// fill its tile to the wall.
bool Inside(const Box& inner, const Box& outer) {
  for (int k = 0; k < 3; ++k)
    if (inner.min[k] < outer.min[k] || inner.max[k] > outer.max[k]) return false;
  return true;
}

// A midpoint k-d tree over `regions` inside `bounds`, in breadth-first order:
// a box inside one of `shared` (boxes two regions share) is a leaf of that
// box (-2 - index), a box inside one region a leaf of that region, a box
// overlapping none a leaf of none (-1); otherwise it splits at the middle of
// its longest axis among those a region's or shared box's wall crosses.
// `splitValues` receives each node's split coordinate (0 for leaves).
bool BuildMidpointTree(const Box& bounds, const std::vector<Box>& regions, const std::vector<Box>& shared,
                       std::vector<uint8_t>* kinds, std::vector<int32_t>* leaves,
                       std::vector<float>* splitValues = nullptr) {
  struct Pending {
    Box box;
    uint32_t depth;
  };
  // First in, first out is what gives breadth-first order: the children of the j-th inner node,
  // counted from 0, end up at positions 2j + 1 and 2j + 2, so no child links need storing.
  std::deque<Pending> queue{{bounds, 0}};
  while (!queue.empty()) {
    const Pending p = queue.front();
    queue.pop_front();
    int32_t inside = -1;
    bool any = false, partlyShared = false;
    for (size_t s = 0; s < shared.size() && inside == -1; ++s) {
      // Shared box 0 becomes -2 and box 1 becomes -3, which keeps these codes apart from -1 for no
      // region.
      if (Inside(p.box, shared[s])) inside = -2 - static_cast<int32_t>(s);
      else if (Overlap(p.box, shared[s])) partlyShared = true;
    }
    // Regions are looked at only when no shared box reaches into this box. A box that is partly
    // shared must be split further, whatever region it overlaps.
    if (inside == -1 && !partlyShared) {
      for (size_t r = 0; r < regions.size(); ++r) {
        if (!Overlap(p.box, regions[r])) continue;
        any = true;
        if (Inside(p.box, regions[r])) inside = static_cast<int32_t>(r);
      }
    }
    // A box that overlaps a region without lying inside it is not a leaf: part of it belongs to
    // that region and part does not, so it is split below.
    if (inside <= -2 || (!partlyShared && (!any || inside >= 0))) {
      // Kind 3 marks a leaf; kinds 0 to 2 are the split axis of an inner node.
      kinds->push_back(3);
      leaves->push_back(inside <= -2 || any ? inside : -1);
      if (splitValues != nullptr) splitValues->push_back(0.0f);
      continue;
    }
    // Halving may never land on a wall: with bounds 0..3 and a wall at 1 the splits go 1.5, 0.75,
    // 1.125 and so on. Without the limit such a level would keep splitting.
    if (p.depth >= kMaxTreeDepth) return false;
    // The longest axis on which some wall crosses the box (a split on
    // another axis cannot separate anything); the longest axis when none.
    bool crossed[3] = {false, false, false};
    // The comparisons are strict, so a wall lying on the box's own face does not count as crossing
    // it; a split there would separate nothing.
    auto cross = [&](const Box& r) {
      if (!Overlap(p.box, r)) return;
      for (uint32_t k = 0; k < 3; ++k)
        crossed[k] |= (r.min[k] > p.box.min[k] && r.min[k] < p.box.max[k]) ||
                      (r.max[k] > p.box.min[k] && r.max[k] < p.box.max[k]);
    };
    for (const Box& r : regions) cross(r);
    for (const Box& r : shared) cross(r);
    const bool anyCrossed = crossed[0] || crossed[1] || crossed[2];
    uint32_t axis = 3;
    for (uint32_t k = 0; k < 3; ++k) {
      if (anyCrossed && !crossed[k]) continue;
      // The strict comparison leaves ties with the lower axis: a box of 8 x 8 x 4 crossed on all
      // axes splits on x first.
      if (axis == 3 || p.box.max[k] - p.box.min[k] > p.box.max[axis] - p.box.min[axis]) axis = k;
    }
    const float middle = 0.5f * (p.box.min[axis] + p.box.max[axis]);
    kinds->push_back(static_cast<uint8_t>(axis));
    if (splitValues != nullptr) splitValues->push_back(middle);
    // The lower half is queued before the upper half, which fixes the order of the two children in
    // the tree.
    Pending first = p, second = p;
    first.box.max[axis] = middle;
    second.box.min[axis] = middle;
    first.depth = second.depth = p.depth + 1;
    queue.push_back(first);
    queue.push_back(second);
    if (kinds->size() > (1u << 24)) return false;
  }
  return true;
}

// Maps min..max to 0..kQuantizationSteps; a value at three quarters of the range gives three
// quarters of the steps, rounded. The clamp holds values outside the range at its ends. Doubles
// keep the float inputs from losing digits before rounding.
uint32_t FractionNearest(float v, float min, float max) {
  const double f = std::round((double(v) - min) / (double(max) - min) * kQuantizationSteps);
  return static_cast<uint32_t>(std::clamp(f, 0.0, double(kQuantizationSteps)));
}
// For minima: rounding down, paired with FractionUp for maxima, makes a quantised box or rectangle
// at least as large as the real one, within the frame.
uint32_t FractionDown(float v, float min, float max) {
  const double f = std::floor((double(v) - min) / (double(max) - min) * kQuantizationSteps);
  return static_cast<uint32_t>(std::clamp(f, 0.0, double(kQuantizationSteps)));
}
uint32_t FractionUp(float v, float min, float max) {
  const double f = std::ceil((double(v) - min) / (double(max) - min) * kQuantizationSteps);
  return static_cast<uint32_t>(std::clamp(f, 0.0, double(kQuantizationSteps)));
}

// A growing byte buffer that begins with a zeroed header. Chunks are added behind the header and
// their offsets are stored in header fields, so a field that is never written reads 0 and stands
// for an absent chunk.
class Section {
 public:
  explicit Section(uint32_t header) : data(header, 0) {}
  // Writes in the machine's byte order, and `at` + 4 must lie within the data already there.
  void Put(uint32_t at, uint32_t v) { std::memcpy(data.data() + at, &v, 4); }
  void PutFloat(uint32_t at, float v) { std::memcpy(data.data() + at, &v, 4); }
  // Leaves bytes 12 to 15 and 28 to 31 free between and after the two corners; the callers put the
  // node count and the offset of the node codes there.
  void PutBounds(const Box& b) {
    for (int k = 0; k < 3; ++k) {
      PutFloat(k * 4, b.min[k]);
      PutFloat(16 + k * 4, b.max[k]);
    }
  }
  void Chunk(uint32_t field, const std::vector<uint32_t>& words) {
    if (words.empty()) return;
    const uint32_t at = static_cast<uint32_t>(data.size());
    // Pads to a multiple of 16 bytes with zeros: 5 words are 20 bytes and take 32. The field is
    // written after the resize because growing may move the buffer.
    data.resize(at + (words.size() * 4 + 15) / 16 * 16, 0);
    std::memcpy(data.data() + at, words.data(), words.size() * 4);
    Put(field, at);
  }
  // Adds the bytes without padding and returns where they start, counted from this section's own
  // beginning.
  uint32_t Append(const std::vector<uint8_t>& section) {
    const uint32_t at = static_cast<uint32_t>(data.size());
    data.insert(data.end(), section.begin(), section.end());
    return at;
  }
  std::vector<uint8_t> data;
};

// Value i starts at bit i * w, lowest bit first, and may run over into the next word. With w = 5
// the values 3 and 4 give 3 | 4 << 5 = 131, and value 6 fills bits 30 to 34. Bits of a value above
// w are dropped.
std::vector<uint32_t> PackFields(const std::vector<uint32_t>& values, uint32_t w) {
  std::vector<uint32_t> words((values.size() * w + 31) / 32, 0);
  for (size_t i = 0; i < values.size(); ++i)
    for (uint32_t b = 0; b < w; ++b)
      if ((values[i] >> b) & 1u) words[(i * w + b) / 32] |= 1u << ((i * w + b) % 32);
  return words;
}

// The run-length code of a bit string: a run code for 2 or more units of
// equal bits (up to 63 units), a literal of 7 bits otherwise; the reader
// takes 32 bits at a time, so the string is padded with zeros to whole
// words first.
void EncodeBits(std::vector<bool> bits, uint32_t unit, std::vector<uint8_t>* out) {
  bits.resize((bits.size() + 31) / 32 * 32, false);
  size_t p = 0;
  while (p < bits.size()) {
    size_t same = 1;
    while (p + same < bits.size() && bits[p + same] == bits[p] && same < 63 * unit) ++same;
    // Only whole units are taken and the rest starts the next code. With unit 4, ten equal zero
    // bits give 0x82 for eight of them and leave two; with unit 1, ten ones give 0xCA. The cap of
    // 63 units keeps the count within the low 6 bits.
    if (same >= 2 * unit) {
      const size_t units = same / unit;
      out->push_back(static_cast<uint8_t>(0x80 | (bits[p] ? 0x40 : 0) | units));
      p += units * unit;
      continue;
    }
    // The top bit stays clear, which tells a literal from a run. The last literal may reach past
    // the string, where its bits are zero: 32 alternating bits with unit 1 take five literals, or
    // 35 bits.
    uint8_t literal = 0;
    for (uint32_t t = 0; t < 7; ++t)
      if (p + t < bits.size() && bits[p + t]) literal |= static_cast<uint8_t>(1u << t);
    out->push_back(literal);
    p += 7;
  }
}

std::vector<uint32_t> CompressRows(const Tile& tile, const std::vector<uint32_t>& rows, uint32_t rowCount,
                                   uint32_t width);

// The node codes and their directory share one array, sized here for both because the writer fills
// the caller's memory.
std::vector<uint32_t> CodesOf(const std::vector<uint8_t>& kinds) {
  const uint32_t n = static_cast<uint32_t>(kinds.size());
  std::vector<uint32_t> words(NodeCodeWords(n) + NodeCodeDirectoryWords(n));
  WriteNodeCodesWithDirectory(kinds.data(), n, words.data());
  return words;
}

// A compressed table: rows in groups of 2^log2Group, each group one delta
// stream (its first row, then each row XOR the one before), with the mask
// stream first when the tile has one (the union of all rows: the deltas then
// carry only the bits at the mask's set positions).
std::vector<uint32_t> CompressRows(const Tile& tile, const std::vector<uint32_t>& rows, uint32_t rowCount,
                                   uint32_t width) {
  const uint32_t words = (width + 31) / 32;
  auto bit = [&](uint32_t row, uint32_t b) { return ((rows[row * words + b / 32] >> (b % 32)) & 1u) != 0; };
  std::vector<uint32_t> maskPositions;
  std::vector<uint8_t> bytes;
  auto alignToWord = [&]() {
    while (bytes.size() % 4) bytes.push_back(0x80);  // runs of length 0
  };
  // The mask has a bit set wherever some row has one. Positions outside it are zero in every row,
  // so leaving them out of the deltas loses nothing.
  if (tile.maskStream) {
    std::vector<bool> mask(width, false);
    for (uint32_t b = 0; b < width; ++b)
      for (uint32_t r = 0; r < rowCount && !mask[b]; ++r) mask[b] = bit(r, b);
    for (uint32_t b = 0; b < width; ++b)
      if (mask[b]) maskPositions.push_back(b);
    // The mask is coded before any group and padded to a word, so the group starts recorded below
    // already count it.
    EncodeBits(mask, tile.runUnit, &bytes);
    alignToWord();
  }
  const uint32_t groupSize = 1u << tile.log2Group;
  std::vector<uint32_t> starts;
  for (uint32_t first = 0; first < rowCount; first += groupSize) {
    // Starts are counted in words from the beginning of the data. That is why each group is padded
    // to a whole word once its last row is coded.
    starts.push_back(static_cast<uint32_t>(bytes.size() / 4));
    for (uint32_t r = first; r < std::min(rowCount, first + groupSize); ++r) {
      // The first row of a group is coded as it is, so a group can be decoded without the ones
      // before it. Later rows hold only changes: 1011 followed by 1001 gives the delta 0010.
      std::vector<bool> delta;
      if (tile.maskStream) {
        for (uint32_t b : maskPositions) delta.push_back(bit(r, b) != (r > first && bit(r - 1, b)));
      } else {
        for (uint32_t b = 0; b < width; ++b) delta.push_back(bit(r, b) != (r > first && bit(r - 1, b)));
      }
      // Each row is coded by its own call, so a run does not carry over from one row into the
      // next, and each row's bits are padded to whole words separately.
      EncodeBits(delta, tile.runUnit, &bytes);
    }
    alignToWord();
  }
  const uint32_t dataWords = static_cast<uint32_t>(bytes.size() / 4);
  // No start lies beyond dataWords, so its bit length is wide enough for each offset. The width
  // can change whenever the data grows, so offsets are packed only after the last group.
  const std::vector<uint32_t> offsets = PackFields(starts, BitLength(dataWords));
  std::vector<uint32_t> table;
  // Bit 0 tells of the mask stream, the run unit starts at bit 16 and the group size at bit 24. A
  // mask, unit 1 and groups of 4 rows give 0x02010001.
  table.push_back((tile.maskStream ? 1u : 0u) | (tile.runUnit << 16) | (tile.log2Group << 24));
  table.push_back(dataWords);
  table.insert(table.end(), offsets.begin(), offsets.end());
  const size_t dataAt = table.size();
  // Seven words follow the data in every table, six for the grid's box and one for its sizes. They
  // stay zero when the tile has no grid.
  table.resize(dataAt + dataWords + 7, 0);
  std::memcpy(table.data() + dataAt, bytes.data(), bytes.size());
  if (tile.grid) {
    for (int k = 0; k < 3; ++k) {
      std::memcpy(&table[dataAt + dataWords + k], &tile.gridBounds.min[k], 4);
      std::memcpy(&table[dataAt + dataWords + 3 + k], &tile.gridBounds.max[k], 4);
    }
    // One byte per axis, x lowest: 8 x 4 x 2 regions become 0x00020408. This is why the sizes are
    // held to 255.
    table[dataAt + dataWords + 6] = tile.gridSizes[0] | (tile.gridSizes[1] << 8) | (tile.gridSizes[2] << 16);
  }
  return table;
}

// The facing bit of a portal leaving `from`: the walk keeps a portal with
// bit 1 while the camera lies below its plane (the portal on the cell's
// upper face leads up the axis) and one with bit 0 while the camera lies
// above it.
uint32_t FacingBit(const Box& from, const Portal& p) { return from.max[p.axis] == p.plane ? 1u : 0u; }

}  // namespace

// Stops at the first check that fails, with the place and the reason in `error`. `out` is assigned
// only after everything has been built, so such a failure leaves its old content alone.
bool GenerateVisibilityContainer(const json& description, bool otherByteOrder, std::vector<uint8_t>* out,
                                 std::string* error) {
  Failure fail{error};
  if (!description.is_object() || !description.contains("tiles") || !description["tiles"].is_array() ||
      description["tiles"].empty())
    return fail("description", "needs a non-empty \"tiles\" array");
  std::vector<Tile> tiles(description["tiles"].size());
  std::vector<Box> objects;
  std::vector<uint32_t> objectUsers, gateUsers;
  if (description.contains("objects")) {
    const json& list = description["objects"];
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string place = "objects[" + std::to_string(i) + "]";
      Box box;
      if (!ReadBox(list[i], &box)) return fail(place, "needs \"min\" below \"max\" (three numbers each)");
      objects.push_back(box);
      // Without a user index an object keeps its position in the list; gates do the same below.
      objectUsers.push_back(list[i].value("userIndex", static_cast<uint32_t>(i)));
    }
  }
  if (description.contains("gates"))
    for (size_t g = 0; g < description["gates"].size(); ++g)
      gateUsers.push_back(description["gates"][g].value("userIndex", static_cast<uint32_t>(g)));
  if (objects.size() > 0xFFFF) return fail("objects", "more than 65535 objects do not fit a row's width");

  // Grows to the box around all tiles. It is seeded from tile 0 in the loop, since starting from
  // the zeroed box would always draw the origin into the level.
  Box level;
  for (size_t t = 0; t < tiles.size(); ++t) {
    const json& d = description["tiles"][t];
    const std::string place = "tiles[" + std::to_string(t) + "]";
    Tile& tile = tiles[t];
    if (!ReadBox(d, &tile.bounds)) return fail(place, "needs \"min\" below \"max\" (three numbers each)");
    // Eight bits are kept for the tile's own record, but an external portal carries just the
    // lowest four of its target's.
    tile.generation = d.value("generation", 0u) & 0xFFu;
    tile.fineCellBounds = d.value("fineCellBounds", false);
    if (d.contains("compressedRows")) {
      const json& r = d["compressedRows"];
      tile.compressed = true;
      tile.maskStream = r.value("maskStream", false);
      tile.log2Group = r.value("log2GroupSize", 0u);
      tile.runUnit = r.value("runUnit", 1u);
      if (tile.log2Group > 16 || tile.runUnit < 1 || tile.runUnit > kMaxRunUnit)
        return fail(place + ".compressedRows", "needs a log2 group size up to 16 and a run unit of 1 to 7");
    }
    if (d.contains("grid")) {
      const json& g = d["grid"];
      tile.grid = true;
      float sizes[3];
      if (!ReadBox(g, &tile.gridBounds) || !g.contains("sizes") || !ReadVector(g["sizes"], 3, sizes))
        return fail(place + ".grid", "needs \"min\" below \"max\" and three \"sizes\"");
      for (int k = 0; k < 3; ++k) {
        // Checked before the conversion, which cuts off any fraction: 3.9 becomes 3 regions.
        if (!(sizes[k] >= 1 && sizes[k] <= 255)) return fail(place + ".grid", "sizes are 1 to 255");
        tile.gridSizes[k] = static_cast<uint32_t>(sizes[k]);
      }
      // The grid's box and sizes are written into the tail of the compressed table, and plain rows
      // have no such place.
      if (!tile.compressed) return fail(place + ".grid", "a moving-object grid comes only with compressed rows");
      if (tile.GridBits() > kMaxGridBits) return fail(place + ".grid", "more than 64,000 regions");
    }
    for (size_t o = 0; o < tiles.size() && o < t; ++o)
      if (Overlap(tile.bounds, tiles[o].bounds)) return fail(place, "overlaps tiles[" + std::to_string(o) + "]");
    for (int k = 0; k < 3; ++k) {
      level.min[k] = t == 0 ? tile.bounds.min[k] : std::min(level.min[k], tile.bounds.min[k]);
      level.max[k] = t == 0 ? tile.bounds.max[k] : std::max(level.max[k], tile.bounds.max[k]);
    }
    const json cells = d.value("cells", json::array());
    // Cell numbers go into 16-bit halves of words, both in the portal records and in the tile
    // header's cell count.
    if (cells.size() > 0xFFFF) return fail(place, "more than 65535 cells");
    int32_t lastCoarse = -1;
    for (size_t c = 0; c < cells.size(); ++c) {
      const std::string cellPlace = place + ".cells[" + std::to_string(c) + "]";
      Box box;
      if (!ReadBox(cells[c], &box)) return fail(cellPlace, "needs \"min\" below \"max\" (three numbers each)");
      if (!Inside(box, tile.bounds)) return fail(cellPlace, "lies outside its tile");
      for (size_t o = 0; o < c; ++o)
        if (Overlap(box, tile.cells[o])) return fail(cellPlace, "overlaps cells[" + std::to_string(o) + "]");
      const int32_t coarse = cells[c].value("coarse", -1);
      // Cells numbered 0, 0, 1, 1 pass. Cells numbered 0, 1, 0 fail at the third, because 0 is
      // neither the current run nor the next new number, 2. The writer stores just the first cell
      // of each run, so a run must not be interrupted.
      if (coarse >= 0 && coarse != lastCoarse && coarse != static_cast<int32_t>(tile.coarseCount))
        return fail(cellPlace, "coarse cells must be contiguous runs numbered from 0");
      if (coarse >= 0 && coarse != lastCoarse) ++tile.coarseCount;
      if (coarse < 0 && tile.coarseCount > 0) return fail(cellPlace, "a tile with coarse cells puts every cell in one");
      lastCoarse = coarse;
      tile.cells.push_back(box);
      tile.coarse.push_back(coarse);
    }
    tile.portalsOf.resize(tile.cells.size());
    tile.objectsOf.resize(tile.cells.size());
    tile.explicitSplits = d.value("explicitSplits", false);
    tile.coarseBits = d.value("coarseBits", false);
    const json splits = d.value("splitLeaves", json::array());
    // Kept in step with tile.splits: the tree names a shared box by its index here, and the writer
    // uses that same index to find the split.
    std::vector<Box> sharedBoxes;
    for (size_t k = 0; k < splits.size(); ++k) {
      const std::string splitPlace = place + ".splitLeaves[" + std::to_string(k) + "]";
      const json& e = splits[k];
      Tile::Split split;
      if (!ReadBox(e, &split.box)) return fail(splitPlace, "needs \"min\" below \"max\" (three numbers each)");
      if (!Inside(split.box, tile.bounds)) return fail(splitPlace, "lies outside its tile");
      if (!e.contains("cells") || !e["cells"].is_array() || e["cells"].size() != 2)
        return fail(splitPlace, "needs \"cells\": the two cells that share it");
      for (int w = 0; w < 2; ++w) {
        if (!e["cells"][w].is_number_unsigned() || e["cells"][w].get<uint64_t>() >= tile.cells.size())
          return fail(splitPlace, "names a cell that does not exist");
        split.cells[w] = e["cells"][w].get<uint32_t>();
      }
      if (split.cells[0] == split.cells[1]) return fail(splitPlace, "needs two different cells");
      // Only its two cells may reach into it, and both must.
      for (uint32_t c = 0; c < tile.cells.size(); ++c) {
        const bool named = c == split.cells[0] || c == split.cells[1];
        // A single comparison covers both faults: a named cell that stays out of the box, and an
        // unnamed one that reaches in.
        if (Overlap(split.box, tile.cells[c]) != named)
          return fail(splitPlace, named ? "a cell it names does not reach into it"
                                        : "cells[" + std::to_string(c) + "] reaches into it besides its two cells");
      }
      for (const Box& other : sharedBoxes)
        if (Overlap(split.box, other)) return fail(splitPlace, "overlaps another split leaf");
      const json triangles = e.value("triangles", json::array());
      if (triangles.empty()) return fail(splitPlace, "needs the triangles that divide its two cells");
      for (const json& triangle : triangles) {
        float corners[9];
        if (!ReadVector(triangle, 9, corners)) return fail(splitPlace, "a triangle is nine numbers");
        split.triangles.insert(split.triangles.end(), corners, corners + 9);
      }
      sharedBoxes.push_back(split.box);
      tile.splits.push_back(split);
    }
    if (d.contains("rows")) {
      const json& rows = d["rows"];
      if (!rows.is_array() || rows.size() != tile.cells.size())
        return fail(place + ".rows", "needs one row per cell");
      for (size_t r = 0; r < rows.size(); ++r) {
        Tile::GivenRow row;
        for (const auto& [key, list] : {std::pair{"objects", &row.objects}, std::pair{"coarse", &row.coarse},
                                        std::pair{"regions", &row.regions}}) {
          for (const json& v : rows[r].value(key, json::array())) {
            // Only the general range is tested here. Whether an index exists depends on the totals
            // over all tiles, so that check waits until the rows are built.
            if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFu)
              return fail(place + ".rows[" + std::to_string(r) + "]", std::string("\"") + key + "\" holds indices");
            list->push_back(v.get<uint32_t>());
          }
        }
        tile.givenRows.push_back(row);
      }
    }
    if (!BuildMidpointTree(tile.bounds, tile.cells, sharedBoxes, &tile.kinds, &tile.leafCells, &tile.splitValues))
      return fail(place, "a cell wall is not reached by midpoint splits within 40 levels");
  }

  // Portals, once from each side.
  for (size_t t = 0; t < tiles.size(); ++t) {
    // This runs after every tile has been read, since a portal may lead to a tile later in the
    // list and is checked against that tile's cells.
    const json portals = description["tiles"][t].value("portals", json::array());
    for (size_t p = 0; p < portals.size(); ++p) {
      const std::string place = "tiles[" + std::to_string(t) + "].portals[" + std::to_string(p) + "]";
      const json& d = portals[p];
      Portal portal;
      portal.fromCell = d.value("from", 0u);
      portal.toCell = d.value("to", 0u);
      portal.toTile = d.value("toTile", static_cast<uint32_t>(t));
      portal.external = portal.toTile != t;
      portal.axis = d.value("axis", 0u);
      portal.plane = d.value("plane", 0.0f);
      portal.gate = d.value("gate", -1);
      if (!d.contains("min") || !d.contains("max") || !ReadVector(d["min"], 2, portal.rectMin) ||
          !ReadVector(d["max"], 2, portal.rectMax))
        return fail(place, "needs \"min\" and \"max\" (two numbers each)");
      if (portal.axis > 2 || portal.toTile >= tiles.size() || portal.fromCell >= tiles[t].cells.size() ||
          portal.toCell >= tiles[portal.toTile].cells.size())
        return fail(place, "names an axis, tile or cell that does not exist");
      if (portal.gate >= static_cast<int32_t>(gateUsers.size())) return fail(place, "names a gate that does not exist");
      // Such a tile's portal field holds its split values instead.
      if (tiles[t].explicitSplits || tiles[portal.toTile].explicitSplits)
        return fail(place, "joins a tile with explicit split values, which has no portals");
      const Box& a = tiles[t].cells[portal.fromCell];
      const Box& b = tiles[portal.toTile].cells[portal.toCell];
      const uint32_t ax = portal.axis;
      // The comparison is exact, so the plane must be the very number used for both cells' walls.
      // Cells x 0..4 and 4..8 meet at plane 4 with the first on the low side.
      const bool aLow = a.max[ax] == portal.plane && b.min[ax] == portal.plane;
      const bool aHigh = a.min[ax] == portal.plane && b.max[ax] == portal.plane;
      if (!aLow && !aHigh) return fail(place, "is not on a face its two cells share");
      for (uint32_t k = 0; k < 2; ++k) {
        // Walks the two other axes in the cyclic order in which the rectangle is stored: axis 1
        // checks z, then x. The writers below use the same formula and must stay in step with it.
        const uint32_t other = (ax + 1 + k) % 3;
        if (!(portal.rectMin[k] < portal.rectMax[k]) || portal.rectMin[k] < std::max(a.min[other], b.min[other]) ||
            portal.rectMax[k] > std::min(a.max[other], b.max[other]))
          return fail(place, "its rectangle is not inside the face its two cells share");
      }
      tiles[t].portalsOf[portal.fromCell].push_back(portal);
      // The plane, rectangle, gate and external mark are the same from both sides, so just the
      // ends are exchanged. The facing bit is worked out from each side's own cell when the record
      // is written.
      Portal back = portal;
      back.fromCell = portal.toCell;
      back.toCell = portal.fromCell;
      back.toTile = static_cast<uint32_t>(t);
      tiles[portal.toTile].portalsOf[portal.toCell].push_back(back);
    }
  }

  // Objects into the cells their boxes overlap.
  std::vector<uint32_t> outside;
  for (uint32_t i = 0; i < objects.size(); ++i) {
    bool placed = false;
    for (Tile& tile : tiles)
      for (size_t c = 0; c < tile.cells.size(); ++c)
        if (Overlap(objects[i], tile.cells[c])) {
          // An object is listed in each cell its box reaches into, possibly in several tiles, so
          // it becomes visible as soon as one of them is reached.
          tile.objectsOf[c].push_back(i);
          placed = true;
        }
    if (!placed) outside.push_back(i);
  }
  // Counts share a word with a first index and have its low 12 bits, hence the limit of 4095.
  for (size_t t = 0; t < tiles.size(); ++t)
    for (size_t c = 0; c < tiles[t].cells.size(); ++c)
      if (tiles[t].portalsOf[c].size() > 0xFFF || tiles[t].objectsOf[c].size() > 0xFFF)
        return fail("tiles[" + std::to_string(t) + "].cells[" + std::to_string(c) + "]",
                    "more than 4095 portals or objects");

  // The top tree: its leaves are the slots; each leaf lies in one tile.
  std::vector<Box> tileBoxes;
  for (const Tile& tile : tiles) tileBoxes.push_back(tile.bounds);
  std::vector<uint8_t> topKinds;
  std::vector<int32_t> slotTiles;
  if (!BuildMidpointTree(level, tileBoxes, {}, &topKinds, &slotTiles))
    return fail("tiles", "tile walls are not reached by midpoint splits within 40 levels");
  const uint32_t slots = static_cast<uint32_t>(slotTiles.size());
  if (slots >= (1u << kPortalSlotBits)) return fail("tiles", "more slots than a portal's field holds");
  std::vector<bool> slotted(tiles.size(), false);
  for (uint32_t s = 0; s < slots; ++s) {
    // A leaf of -1 is a part of the level that no tile covers. Refusing it here is what allows
    // slotTiles to be used as an index from now on.
    if (slotTiles[s] < 0) return fail("tiles", "the tiles do not cover the level: a part of it lies in no tile");
    if (!slotted[slotTiles[s]]) tiles[slotTiles[s]].slot = s;
    slotted[slotTiles[s]] = true;
  }
  // When slot s is tile s throughout, the table from slots to tiles is left out and its header
  // field stays 0.
  bool identity = slots == tiles.size();
  for (uint32_t s = 0; identity && s < slots; ++s) identity = slotTiles[s] == static_cast<int32_t>(s);

  // Rows: reachability from every cell through portals (all gates open).
  const uint32_t maxPortals = description.value("maxPortals", 0xFFFFFFFFu);
  // Running totals with one entry more than there are tiles: tiles of 3 and 2 cells give 0, 3, 5.
  // Adding a cell's own number to its tile's entry numbers it over the whole level.
  std::vector<uint32_t> firstFine(tiles.size() + 1, 0), firstCoarse(tiles.size() + 1, 0);
  for (size_t t = 0; t < tiles.size(); ++t) {
    firstFine[t + 1] = firstFine[t] + static_cast<uint32_t>(tiles[t].cells.size());
    firstCoarse[t + 1] = firstCoarse[t] + tiles[t].coarseCount;
  }
  std::vector<std::vector<uint32_t>> rowsOf(tiles.size());
  std::vector<uint32_t> widthOf(tiles.size());
  const uint32_t coarseTotal = firstCoarse.back();
  auto wordUp = [](uint64_t bits) { return (bits + 31) / 32 * 32; };
  for (size_t t = 0; t < tiles.size(); ++t) {
    const Tile& tile = tiles[t];
    const std::string place = "tiles[" + std::to_string(t) + "]";
    // A row: the object bits, then the coarse-cell bits, then the grid
    // regions, each part after the first on a whole word.
    const uint32_t objectBits = static_cast<uint32_t>(objects.size());
    const uint64_t coarseBase = wordUp(objectBits);
    // With 40 objects, 3 coarse cells and 8 grid regions, the coarse bits start at 64, the regions
    // at 96, and the width is 104 bits in 4 words.
    uint64_t width = tile.coarseBits ? coarseBase + coarseTotal : objectBits;
    const uint64_t gridBase = wordUp(width);
    if (tile.grid) width = gridBase + tile.GridBits();
    if (width > 0xFFFF) return fail(place, "a row wider than 65535 bits");
    widthOf[t] = static_cast<uint32_t>(width);
    const uint32_t rowWords = static_cast<uint32_t>((width + 31) / 32);
    // Given rows replace the walk entirely: the portals add nothing to them, and neither do the
    // objects that lie in no cell.
    if (!tile.givenRows.empty()) {
      for (size_t c = 0; c < tile.givenRows.size(); ++c) {
        const Tile::GivenRow& given = tile.givenRows[c];
        const std::string rowPlace = place + ".rows[" + std::to_string(c) + "]";
        std::vector<uint32_t> row(rowWords, 0);
        auto set = [&](uint64_t bit) { row[bit / 32] |= 1u << (bit % 32); };
        for (uint32_t o : given.objects) {
          if (o >= objectBits) return fail(rowPlace, "names an object that does not exist");
          set(o);
        }
        for (uint32_t k : given.coarse) {
          if (!tile.coarseBits || k >= coarseTotal)
            return fail(rowPlace, "names a coarse cell that does not exist or a tile without \"coarseBits\"");
          set(coarseBase + k);
        }
        for (uint32_t g : given.regions) {
          if (g >= tile.GridBits()) return fail(rowPlace, "names a grid region that does not exist");
          set(gridBase + g);
        }
        rowsOf[t].insert(rowsOf[t].end(), row.begin(), row.end());
      }
      continue;
    }
    for (size_t c = 0; c < tiles[t].cells.size(); ++c) {
      std::vector<uint32_t> row(rowWords, 0);
      std::vector<const Box*> reached;
      // Doubles as the visited mark, with all ones for a cell not reached yet. Portals lead back
      // to where they came from, so the walk would not end without it.
      std::vector<uint32_t> depth(firstFine.back(), 0xFFFFFFFFu);
      std::deque<std::pair<uint32_t, uint32_t>> queue{{static_cast<uint32_t>(t), static_cast<uint32_t>(c)}};
      depth[firstFine[t] + c] = 0;
      while (!queue.empty()) {
        const auto [qt, qc] = queue.front();
        queue.pop_front();
        for (uint32_t o : tiles[qt].objectsOf[qc]) row[o / 32] |= 1u << (o % 32);
        reached.push_back(&tiles[qt].cells[qc]);
        if (tile.coarseBits && tiles[qt].coarse[qc] >= 0) {
          const uint64_t bit = coarseBase + firstCoarse[qt] + static_cast<uint32_t>(tiles[qt].coarse[qc]);
          row[bit / 32] |= 1u << (bit % 32);
        }
        const uint32_t d = depth[firstFine[qt] + qc];
        // The cell itself still counts, but its portals are not followed. A limit of 0 leaves a
        // row with its own cell, and 1 adds the direct neighbours.
        if (d >= maxPortals) continue;
        for (const Portal& p : tiles[qt].portalsOf[qc]) {
          const uint32_t g = firstFine[p.toTile] + p.toCell;
          if (depth[g] != 0xFFFFFFFFu) continue;
          depth[g] = d + 1;
          queue.emplace_back(p.toTile, p.toCell);
        }
      }
      // No walk can arrive at an object that lies in no cell, so it is set in every computed row
      // rather than being hidden from all of them.
      for (uint32_t o : outside) row[o / 32] |= 1u << (o % 32);
      // Grid regions: those a reachable cell's box overlaps.
      if (tile.grid) {
        const uint64_t base = gridBase;
        for (uint32_t iz = 0; iz < tile.gridSizes[2]; ++iz)
          for (uint32_t iy = 0; iy < tile.gridSizes[1]; ++iy)
            for (uint32_t ix = 0; ix < tile.gridSizes[0]; ++ix) {
              Box region;
              const uint32_t index[3] = {ix, iy, iz};
              for (int k = 0; k < 3; ++k) {
                const float step = (tile.gridBounds.max[k] - tile.gridBounds.min[k]) / tile.gridSizes[k];
                region.min[k] = tile.gridBounds.min[k] + step * index[k];
                region.max[k] = tile.gridBounds.min[k] + step * (index[k] + 1);
              }
              bool seen = false;
              for (const Box* cell : reached) seen |= Overlap(region, *cell);
              // x runs fastest: in a grid of 4 x 3 x 2 the region (1, 2, 1) has number 1 + 4 * (2
              // + 3 * 1) = 21.
              const uint64_t bit = base + ix + tile.gridSizes[0] * (iy + tile.gridSizes[1] * iz);
              if (seen) row[bit / 32] |= 1u << (bit % 32);
            }
      }
      rowsOf[t].insert(rowsOf[t].end(), row.begin(), row.end());
    }
  }

  // The top section.
  Section top(kTopSectionHeaderBytes);
  top.PutBounds(level);
  top.Put(12, static_cast<uint32_t>(topKinds.size()));
  top.Chunk(28, CodesOf(topKinds));
  top.Put(36, slots);
  top.Put(40, static_cast<uint32_t>(tiles.size()));
  top.Put(44, static_cast<uint32_t>(objects.size()));
  top.Put(48, static_cast<uint32_t>(gateUsers.size()));
  top.Put(56, static_cast<uint32_t>(outside.size()));
  bool anyFineBounds = false;
  for (const Tile& tile : tiles) anyFineBounds |= tile.fineCellBounds && !tile.cells.empty();
  top.Put(92, anyFineBounds ? 5u : 0u);
  const bool anyCoarse = firstCoarse.back() > 0;
  if (anyCoarse) top.Chunk(60, firstCoarse);
  top.Chunk(64, firstFine);
  if (!identity) {
    std::vector<uint32_t> remap(slotTiles.begin(), slotTiles.end());
    top.Chunk(68, remap);
  }
  // Eight words per object: the minimum and the maximum corner, each followed by a zero word.
  std::vector<uint32_t> bounds;
  for (const Box& b : objects)
    for (float v : {b.min[0], b.min[1], b.min[2], 0.0f, b.max[0], b.max[1], b.max[2], 0.0f}) {
      uint32_t w;
      std::memcpy(&w, &v, 4);
      bounds.push_back(w);
    }
  top.Chunk(72, bounds);
  top.Chunk(76, outside);
  if (anyCoarse) {
    // Coarse cells list the objects of their fine cells, and hold a portal
    // for each fine portal that leads out of them into another coarse cell,
    // quantised against the level's bounds (the coarse walk's frame).
    std::vector<uint32_t> records, coarsePortals, lists;
    for (size_t t = 0; t < tiles.size(); ++t) {
      const Tile& tile = tiles[t];
      for (uint32_t k = 0; k < tile.coarseCount; ++k) {
        std::vector<uint32_t> members;
        const uint32_t firstPortal = static_cast<uint32_t>(coarsePortals.size() / 4);
        for (size_t c = 0; c < tile.cells.size(); ++c) {
          if (tile.coarse[c] != static_cast<int32_t>(k)) continue;
          // An object can lie in several fine cells of the same coarse cell, so it is added only
          // if it is not there yet.
          for (uint32_t o : tile.objectsOf[c])
            if (std::find(members.begin(), members.end(), o) == members.end()) members.push_back(o);
          for (const Portal& p : tile.portalsOf[c]) {
            const Tile& target = tiles[p.toTile];
            const int32_t targetCoarse = target.coarse[p.toCell];
            // A portal between two fine cells of the same coarse cell does not leave it, and a
            // target outside any coarse cell has no number to store.
            if (targetCoarse < 0 || (p.toTile == t && targetCoarse == static_cast<int32_t>(k))) continue;
            const uint32_t facing = FacingBit(tile.cells[c], p);
            // The target's slot is in the low bits, the external mark at bit 26, the gate mark at
            // 27, the facing bit at 29 and the axis at 30. Slot 5 in the same tile, facing 1 and
            // axis 2 give 0xA0000005.
            uint32_t w0 = target.slot | (uint32_t{p.external} << 26) | (facing << 29) | (p.axis << 30);
            if (p.external) w0 |= (target.generation & 0xFu) << 22;
            if (p.gate >= 0) w0 |= 1u << 27;
            coarsePortals.push_back(w0);
            coarsePortals.push_back(FractionNearest(p.plane, level.min[p.axis], level.max[p.axis]) |
                                    (static_cast<uint32_t>(targetCoarse) << 16));
            // A gated portal holds its gate's index where the rectangle would be. The zero after
            // it keeps every portal at four words, on which the division by 4 in the counts
            // depends.
            if (p.gate >= 0) {
              coarsePortals.push_back(static_cast<uint32_t>(p.gate));
              coarsePortals.push_back(0);
              continue;
            }
            for (uint32_t j = 0; j < 2; ++j) {
              const uint32_t a = (p.axis + 1 + j) % 3;
              coarsePortals.push_back((FractionDown(p.rectMin[j], level.min[a], level.max[a]) << 16) |
                                      FractionUp(p.rectMax[j], level.min[a], level.max[a]));
            }
          }
        }
        const uint32_t portalCount = static_cast<uint32_t>(coarsePortals.size() / 4) - firstPortal;
        if (members.size() > 0xFFF || portalCount > 0xFFF)
          return fail("tiles[" + std::to_string(t) + "]", "a coarse cell holds more than 4095 objects or portals");
        if (coarsePortals.size() / 4 >= (1u << kCellRangeFirstBits) || lists.size() >= (1u << kCellRangeFirstBits))
          return fail("tiles", "more coarse portals or object entries than a cell's field holds");
        // The first index lies above the 12-bit count: 3 portals from number 10 on give 10 * 4096
        // + 3 = 40963.
        records.push_back((firstPortal << 12) | portalCount);
        records.push_back((static_cast<uint32_t>(lists.size()) << 12) | static_cast<uint32_t>(members.size()));
        records.push_back(0);
        lists.insert(lists.end(), members.begin(), members.end());
      }
    }
    top.Chunk(80, records);
    top.Chunk(84, coarsePortals);
    top.Chunk(88, lists);
  }
  // The section's total size, so it has to follow the last chunk.
  top.Put(32, static_cast<uint32_t>(top.data.size()));

  // The tile records.
  std::vector<std::vector<uint8_t>> tileSections;
  for (size_t t = 0; t < tiles.size(); ++t) {
    const Tile& tile = tiles[t];
    const uint32_t m = static_cast<uint32_t>(tile.cells.size());
    Section s(kTileRecordHeaderBytes);
    s.PutBounds(tile.bounds);
    s.Put(12, static_cast<uint32_t>(tile.kinds.size()));
    s.Chunk(28, CodesOf(tile.kinds));
    s.Put(32, tile.slot | (tile.generation << 24));
    s.Put(40, m | (tile.coarseCount << 16));
    // This one chunk holds two things in order: the first fine cell of each coarse cell, then the
    // leaf cells. Coarse numbers 0, 0, 1 put the words 0 and 2 in front.
    std::vector<uint32_t> words;
    for (uint32_t k = 0; k < tile.coarseCount; ++k)
      for (uint32_t c = 0; c < m; ++c)
        if (tile.coarse[c] == static_cast<int32_t>(k)) {
          words.push_back(c);
          break;
        }
    // Per leaf its code v = cell x 2 (+ 1 for a leaf two cells share, whose
    // side entry names the other cell and the triangles between them) and
    // its row (the first cell's), -1 for a leaf in no cell.
    std::vector<int32_t> leafCodes, leafRowOf;
    std::vector<uint32_t> sideEntries, triangleWords;
    std::vector<uint32_t> firstTriangleOf;
    for (const Tile::Split& split : tile.splits) {
      firstTriangleOf.push_back(static_cast<uint32_t>(triangleWords.size() / 9));
      for (float v : split.triangles) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        triangleWords.push_back(w);
      }
    }
    for (int32_t leaf : tile.leafCells) {
      if (leaf <= -2) {
        const size_t k = static_cast<size_t>(-2 - leaf);
        const Tile::Split& split = tile.splits[k];
        leafCodes.push_back(static_cast<int32_t>(split.cells[0] * 2 + 1));
        leafRowOf.push_back(static_cast<int32_t>(split.cells[0]));
        // Three words per shared leaf, in leaf order. A shared box that the tree cut into several
        // leaves gets an entry for each, all with the same range of triangles.
        sideEntries.push_back(firstTriangleOf[k]);
        sideEntries.push_back(static_cast<uint32_t>(split.triangles.size() / 9));
        sideEntries.push_back(split.cells[1]);
      } else {
        leafCodes.push_back(leaf < 0 ? -1 : leaf * 2);
        leafRowOf.push_back(leaf);
      }
    }
    if (tile.compressed) {
      // Packed leaf cells: fields of bitlength(m) + 1 bits, all ones none.
      const uint32_t w = BitLength(m) + 1;
      std::vector<uint32_t> values;
      // With 5 cells the codes reach 9 and the fields have 4 bits, so 15 is free to mean no cell.
      for (int32_t v : leafCodes) values.push_back(v < 0 ? (1u << w) - 1 : static_cast<uint32_t>(v));
      const std::vector<uint32_t> packed = PackFields(values, w);
      words.insert(words.end(), packed.begin(), packed.end());
    } else {
      // Plain leaf cell words: (v << 3) | (v & 1).
      for (int32_t v : leafCodes)
        words.push_back(v < 0 ? 0xFFFFFFFFu : (static_cast<uint32_t>(v) << 3) | (static_cast<uint32_t>(v) & 1u));
    }
    // A tile without cells still has a tree of one leaf, but its leaf and row fields stay 0.
    if (m > 0) s.Chunk(44, words);
    s.Chunk(48, sideEntries);
    s.Chunk(52, triangleWords);
    std::vector<uint32_t> cellRecords, portals, lists;
    for (uint32_t c = 0; c < m; ++c) {
      const uint32_t firstPortal = static_cast<uint32_t>(portals.size() / 4);
      for (const Portal& p : tile.portalsOf[c]) {
        const Tile& target = tiles[p.toTile];
        const uint32_t facing = FacingBit(tile.cells[c], p);
        // Built like the coarse records, but the target is a fine cell and the positions are
        // fractions of this tile's own box instead of the level's.
        uint32_t w0 = (p.external ? target.slot : tile.slot) | (uint32_t{p.external} << 26) | (facing << 29) | (p.axis << 30);
        if (p.external) w0 |= (target.generation & 0xFu) << 22;
        if (p.gate >= 0) w0 |= 1u << 27;
        portals.push_back(w0);
        portals.push_back(FractionNearest(p.plane, tile.bounds.min[p.axis], tile.bounds.max[p.axis]) | (p.toCell << 16));
        if (p.gate >= 0) {
          portals.push_back(static_cast<uint32_t>(p.gate));
          portals.push_back(0);
          continue;
        }
        for (uint32_t k = 0; k < 2; ++k) {
          const uint32_t a = (p.axis + 1 + k) % 3;
          const uint32_t low = FractionDown(p.rectMin[k], tile.bounds.min[a], tile.bounds.max[a]);
          const uint32_t high = FractionUp(p.rectMax[k], tile.bounds.min[a], tile.bounds.max[a]);
          portals.push_back((low << 16) | high);
        }
      }
      const uint32_t firstObject = static_cast<uint32_t>(lists.size());
      lists.insert(lists.end(), tile.objectsOf[c].begin(), tile.objectsOf[c].end());
      if (portals.size() / 4 >= (1u << kCellRangeFirstBits) || lists.size() >= (1u << kCellRangeFirstBits))
        return fail("tiles[" + std::to_string(t) + "]", "more portals or object entries than a cell's field holds");
      cellRecords.push_back((firstPortal << 12) | static_cast<uint32_t>(tile.portalsOf[c].size()));
      cellRecords.push_back((firstObject << 12) | static_cast<uint32_t>(tile.objectsOf[c].size()));
      cellRecords.push_back(0);
    }
    s.Chunk(56, cellRecords);
    // Both kinds of data use the field at 60. No portal can be lost by that, since portals
    // touching a tile with explicit splits were refused earlier.
    if (tile.explicitSplits) {
      // One split value per node in tree order, stored negated (0 for a leaf).
      std::vector<uint32_t> splitWords;
      for (float v : tile.splitValues) {
        // Zero is kept apart because negating it would set the sign bit, and the word would no
        // longer be all zero.
        const float stored = v == 0.0f ? 0.0f : -v;
        uint32_t w;
        std::memcpy(&w, &stored, 4);
        splitWords.push_back(w);
      }
      s.Chunk(60, splitWords);
    } else {
      s.Chunk(60, portals);
    }
    s.Chunk(64, lists);
    s.Put(68, m | (widthOf[t] << 16));
    std::vector<uint32_t> leafRows;
    if (tile.compressed) {
      // One bit less than the leaf cell fields, since a row number carries no mark for shared
      // leaves. All ones again means none, as the plain form has with -1.
      const uint32_t w = BitLength(m);
      std::vector<uint32_t> values;
      for (int32_t row : leafRowOf) values.push_back(row < 0 ? (1u << w) - 1 : static_cast<uint32_t>(row));
      leafRows = PackFields(values, w);
    } else {
      for (int32_t row : leafRowOf) leafRows.push_back(static_cast<uint32_t>(row));
    }
    if (m > 0) s.Chunk(72, leafRows);
    if (tile.compressed && m > 0)
      s.Chunk(76, CompressRows(tile, rowsOf[t], m, widthOf[t]));
    else
      s.Chunk(76, rowsOf[t]);
    if (tile.fineCellBounds && m > 0) {
      std::vector<uint32_t> fine;
      for (const Box& b : tile.cells) {
        uint32_t f[6];
        for (int k = 0; k < 3; ++k) {
          f[k] = FractionDown(b.min[k], tile.bounds.min[k], tile.bounds.max[k]);
          f[3 + k] = FractionUp(b.max[k], tile.bounds.min[k], tile.bounds.max[k]);
        }
        // Minimum x, y, z, then maximum x, y, z, two to a word, the high
        // half first.
        fine.push_back((f[0] << 16) | f[1]);
        fine.push_back((f[2] << 16) | f[3]);
        fine.push_back((f[4] << 16) | f[5]);
      }
      s.Chunk(80, fine);
    }
    const uint32_t size = static_cast<uint32_t>(s.data.size());
    // The size is stored above 8 flag bits in a 32-bit word, which leaves 24 bits for it.
    if (size >= (1u << 24)) return fail("tiles[" + std::to_string(t) + "]", "a tile record beyond 16 MiB");
    // Written after the last chunk, when the size is final. A compressed tile of 0x1000 bytes with
    // a grid gives 0x00100015.
    s.Put(36, (size << 8) | 1u | (tile.coarseBits ? 2u : 0u) | (tile.compressed ? 4u : 0u) |
                  (tile.explicitSplits ? 8u : 0u) | (tile.grid ? 0x10u : 0u));
    tileSections.push_back(s.data);
  }

  // The container.
  Section c(kContainerHeaderBytes);
  c.Put(0, kContainerMagic | kWrittenContainerVersion);
  // The append finishes before Put looks up the buffer's address, so a move of the buffer while
  // growing does no harm.
  c.Put(8, c.Append(top.data));
  // The table goes in as zeros first, to fix its place ahead of the tile records. Each entry is
  // filled in once its record has been appended and its offset is known.
  std::vector<uint32_t> tileTable(tiles.size(), 0);
  c.Chunk(12, tileTable);
  uint32_t tableAt;
  std::memcpy(&tableAt, c.data.data() + 12, 4);
  for (size_t t = 0; t < tiles.size(); ++t) c.Put(tableAt + static_cast<uint32_t>(t) * 4, c.Append(tileSections[t]));
  c.Chunk(16, objectUsers);
  c.Chunk(20, gateUsers);
  c.Put(4, static_cast<uint32_t>(c.data.size()));
  *out = c.data;
  // Reversing each group of four bytes suits the whole container because its contents are 32-bit
  // words. The run-length bytes are turned along with the rest, so a reader that takes them a word
  // at a time gets the same values.
  if (otherByteOrder)
    for (size_t i = 0; i + 4 <= out->size(); i += 4) {
      std::swap((*out)[i], (*out)[i + 3]);
      std::swap((*out)[i + 1], (*out)[i + 2]);
    }
  return true;
}

}  // namespace orrery::content
