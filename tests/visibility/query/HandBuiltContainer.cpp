#include "visibility/query/HandBuiltContainer.h"

#include <cstdlib>
#include <cstring>

namespace orrery::visibility_test {

namespace {

class Bytes {
 public:
  explicit Bytes(uint32_t header) : data(header, 0) {}
  void Put(uint32_t at, uint32_t v) { std::memcpy(data.data() + at, &v, 4); }
  void PutFloat(uint32_t at, float v) { std::memcpy(data.data() + at, &v, 4); }
  // Appends a chunk padded to 16 bytes and writes its distance from the
  // section's start into the field; answers the chunk's position.
  uint32_t Chunk(uint32_t field, const std::vector<uint32_t>& words) {
    const uint32_t at = static_cast<uint32_t>(data.size());
    data.resize(at + (words.size() * 4 + 15) / 16 * 16, 0);
    if (!words.empty()) std::memcpy(data.data() + at, words.data(), words.size() * 4);
    Put(field, at);
    return at;
  }
  std::vector<uint8_t> data;
};

uint32_t F(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

void PutBounds(Bytes& b, float x0, float y0, float z0, float x1, float y1, float z1) {
  b.PutFloat(0, x0);
  b.PutFloat(4, y0);
  b.PutFloat(8, z0);
  b.PutFloat(16, x1);
  b.PutFloat(20, y1);
  b.PutFloat(24, z1);
}

// Node codes of up to 16 nodes (no directory entries below 16 nodes).
uint32_t Codes(std::initializer_list<uint32_t> kinds) {
  uint32_t word = 0, i = 0;
  for (uint32_t k : kinds) word |= k << (2 * i++);
  return word;
}

uint32_t Cell(uint32_t firstPortal, uint32_t portals) { return (firstPortal << 12) | portals; }

uint32_t Portal(uint32_t slot, uint32_t generation, bool external, bool open, uint32_t facing, uint32_t axis) {
  return slot | (generation << 22) | (uint32_t{external} << 26) | (uint32_t{open} << 27) | (facing << 29) | (axis << 30);
}

}  // namespace

uint32_t HandBuiltContainer::Word(const std::string& name) const {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at.at(name), 4);
  return v;
}

void HandBuiltContainer::SetWord(const std::string& name, uint32_t value) {
  std::memcpy(bytes.data() + at.at(name), &value, 4);
}

HandBuiltContainer MakeTwoTileContainer() {
  HandBuiltContainer out;
  std::map<std::string, uint32_t> top, tile0, tile1;

  // Top section: level (0,0,0)-(20,10,10); a top tree of three leaves (the
  // slots); two tiles; slots 0 and 2 lie in tile 1, slot 1 in tile 0.
  Bytes t(224);
  PutBounds(t, 0, 0, 0, 20, 10, 10);
  t.Put(12, 5);
  top["nodes"] = 12;
  top["codes"] = t.Chunk(28, {Codes({0, 0, 3, 3, 3})});
  t.Put(36, 3);
  top["slots"] = 36;
  t.Put(40, 2);
  top["tiles"] = 40;
  t.Put(44, 5);
  top["objects"] = 44;
  t.Put(48, 2);
  top["gates"] = 48;
  t.Put(56, 1);
  top["outsideCount"] = 56;
  t.Put(92, 5);
  top["coarseFirst"] = t.Chunk(60, {0, 1, 2});
  top["fineFirst"] = t.Chunk(64, {0, 3, 5});
  top["remap"] = t.Chunk(68, {1, 0, 1});
  std::vector<uint32_t> objectBounds;
  for (int i = 0; i < 5; ++i) {
    const float x = 1.0f + 3.0f * i;
    for (float v : {x, 1.0f, 1.0f, 0.0f, x + 1, 2.0f, 2.0f, 0.0f}) objectBounds.push_back(F(v));
  }
  t.Chunk(72, objectBounds);
  top["outside"] = t.Chunk(76, {4});
  // Coarse cell 0 (tile 0's three cells) lists their objects 0 to 3; coarse
  // cell 1 none.
  top["coarseCells"] = t.Chunk(80, {Cell(0, 1), Cell(0, 4), 0, Cell(1, 1), Cell(4, 0), 0});
  top["coarsePortals"] = t.Chunk(84, {Portal(0, 1, true, false, 1, 0), (0u << 16) | 32768u, 0x1000F000u, 0x1000F000u,
                                      Portal(1, 2, true, false, 0, 0), (0u << 16) | 32768u, 0x1000F000u, 0x1000F000u});
  top["coarseObjects"] = t.Chunk(88, {0, 1, 2, 3});
  t.Put(32, static_cast<uint32_t>(t.data.size()));

  // Tile 0: (0,0,0)-(10,10,10), identity slot 1 generation 2, plain rows
  // with object and coarse bits. Tree: x split, then y split on the lower
  // half: leaves node 2, node 3, node 4.
  Bytes a(96);
  PutBounds(a, 0, 0, 0, 10, 10, 10);
  a.Put(12, 5);
  tile0["codes"] = a.Chunk(28, {Codes({0, 1, 3, 3, 3})});
  a.Put(32, 1u | (2u << 24));
  tile0["identity"] = 32;
  a.Put(40, 3u | (1u << 16));
  tile0["cellCounts"] = 40;
  // Coarse cell 0 starts at fine cell 0; leaves: cell 2, cells 0|1 split,
  // cell 1 (plain words (v << 3) | (v & 1)).
  tile0["words"] = a.Chunk(44, {0, 4u << 3, (1u << 3) | 1u, 2u << 3});
  tile0["splitLeaves"] = a.Chunk(48, {0, 1, 1});
  tile0["triangles"] = a.Chunk(52, {F(0), F(5), F(0), F(5), F(5), F(0), F(0), F(5), F(10)});
  tile0["cells"] = a.Chunk(56, {Cell(0, 1), Cell(0, 2), 0, Cell(1, 1), Cell(2, 1), 0, Cell(2, 2), Cell(3, 1), 0});
  tile0["portals"] = a.Chunk(60, {Portal(1, 0, false, false, 1, 1), (1u << 16) | 32768u, 0x80000000u, 0x80000000u,
                                  Portal(1, 0, false, false, 0, 1), (0u << 16) | 32768u, 0x80000000u, 0x80000000u,
                                  Portal(0, 1, true, false, 1, 0), (1u << 16) | 65535u, 0xFFFF0000u, 0xFFFF0000u,
                                  Portal(1, 0, false, true, 0, 2), (0u << 16) | 100u, 1u, 0});
  tile0["objectLists"] = a.Chunk(64, {0, 1, 2, 3});
  // Width: 5 object bits, then on the next word 2 coarse-cell bits.
  a.Put(68, 3u | (34u << 16));
  tile0["rowsAndWidth"] = 68;
  tile0["leafRows"] = a.Chunk(72, {2, 0, 1});
  tile0["rows"] = a.Chunk(76, {0x3u, 0x1u, 0x7u, 0x3u, 0xFu, 0x3u});
  // Fine-cell bounds, six fractions each (minimum x, y, z, maximum x, y, z),
  // two to a word with the high half first: cell 0 (0,0,0)-(5,2.5,10),
  // cell 1 (0,2.5,0)-(5,10,10), cell 2 (5,0,0)-(10,10,10), rounded outward.
  tile0["fineBounds"] = a.Chunk(80, {0x00000000u, 0x00008000u, 0x4000FFFFu, 0x00003FFFu, 0x00008000u, 0xFFFFFFFFu,
                                     0x7FFF0000u, 0x0000FFFFu, 0xFFFFFFFFu});
  a.Put(36, (static_cast<uint32_t>(a.data.size()) << 8) | 3u);
  tile0["flags"] = 36;

  // Tile 1: (10,0,0)-(20,10,10), identity slot 0 generation 1, compressed
  // rows (run unit 2, group size 1, a mask stream) with a 2 x 2 x 1 grid.
  Bytes b(96);
  PutBounds(b, 10, 0, 0, 20, 10, 10);
  b.Put(12, 3);
  tile1["codes"] = b.Chunk(28, {Codes({0, 3, 3})});
  b.Put(32, 0u | (1u << 24));
  b.Put(40, 2u | (1u << 16));
  tile1["cellCounts"] = 40;
  // Leaf cells packed in 3-bit fields: cell 0 (0), cell 1 (2).
  tile1["words"] = b.Chunk(44, {0, 0u | (2u << 3)});
  tile1["cells"] = b.Chunk(56, {Cell(0, 1), Cell(0, 1), 0, Cell(1, 1), Cell(1, 1), 0});
  tile1["portals"] = b.Chunk(60, {Portal(0, 0, false, false, 1, 0), (1u << 16) | 32768u, 0xFFFF0000u, 0xFFFF0000u,
                                  Portal(1, 2, true, false, 0, 0), (2u << 16) | 0u, 0xFFFF0000u, 0xFFFF0000u});
  tile1["objectLists"] = b.Chunk(64, {2, 3});
  b.Put(68, 2u | (36u << 16));
  tile1["rowsAndWidth"] = 68;
  // Leaf rows packed in 2-bit fields: 0, 1.
  tile1["leafRows"] = b.Chunk(72, {0u | (1u << 2)});
  // Compressed table: head, B = 3, offsets [1, 2] in 2-bit fields, the
  // mask stream word, one word per group, then the 28-byte trailer. The
  // mask selects row bits 2, 3 (objects) and 32..35 (the grid): code bytes
  // 0C (literal), 8C (24 zeros), 1E (literal: bits 32..35), 8D (26 zeros).
  // Row 0 sets mask positions 0..3 (literal 0F), row 1 positions 1, 4, 5
  // (literal 32); each then 26 zeros and two empty runs. So row 0 holds
  // objects 2, 3 and grid regions 0, 1; row 1 object 3 and regions 2, 3.
  tile1["rows"] = b.Chunk(76, {1u | (2u << 16), 3, 1u | (2u << 2), 0x8D1E8C0Cu, 0x80808D0Fu, 0x80808D32u, F(10), F(0), F(0),
                               F(20), F(10), F(10), 2u | (2u << 8) | (1u << 16)});
  b.Put(36, (static_cast<uint32_t>(b.data.size()) << 8) | 0x15u);
  tile1["flags"] = 36;

  // The container: header, top section, tile table, tiles, user indices.
  Bytes c(64);
  c.Put(0, 0xd6000005u);
  const uint32_t topAt = static_cast<uint32_t>(c.data.size());
  c.data.insert(c.data.end(), t.data.begin(), t.data.end());
  c.Put(8, topAt);
  const uint32_t tileTable = c.Chunk(12, {0, 0});
  const uint32_t tile0At = static_cast<uint32_t>(c.data.size());
  c.data.insert(c.data.end(), a.data.begin(), a.data.end());
  const uint32_t tile1At = static_cast<uint32_t>(c.data.size());
  c.data.insert(c.data.end(), b.data.begin(), b.data.end());
  c.Put(tileTable, tile0At);
  c.Put(tileTable + 4, tile1At);
  const uint32_t objectUsers = c.Chunk(16, {10, 11, 12, 13, 14});
  const uint32_t gateUsers = c.Chunk(20, {7, 8});
  c.Put(4, static_cast<uint32_t>(c.data.size()));

  out.bytes = c.data;
  out.at["magic"] = 0;
  out.at["totalSize"] = 4;
  out.at["topOffset"] = 8;
  out.at["top"] = topAt;
  out.at["tile0"] = tile0At;
  out.at["tile1"] = tile1At;
  out.at["tileTable"] = tileTable;
  out.at["objectUsers"] = objectUsers;
  out.at["gateUsers"] = gateUsers;
  for (const auto& [name, offset] : top) out.at["top." + name] = topAt + offset;
  for (const auto& [name, offset] : tile0) out.at["tile0." + name] = tile0At + offset;
  for (const auto& [name, offset] : tile1) out.at["tile1." + name] = tile1At + offset;
  return out;
}

std::vector<uint8_t> SwapWords(std::vector<uint8_t> bytes) {
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::swap(bytes[i], bytes[i + 3]);
    std::swap(bytes[i + 1], bytes[i + 2]);
  }
  return bytes;
}

AlignedCopy::AlignedCopy(const std::vector<uint8_t>& bytes, size_t misalign) {
  raw = std::malloc(bytes.size() + 16 + misalign + 1);
  const uintptr_t base = (reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t{15};
  data = reinterpret_cast<uint8_t*>(base) + misalign;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
}

AlignedCopy::~AlignedCopy() { std::free(raw); }

}  // namespace orrery::visibility_test
