/*
 * Checks a JSON description of visibility data and turns it into either a packed stream or an
 * expanded container. Both generators go through DescribePackedVisibility, which fills one content
 * structure or stops at the first fault with a message naming the place. Its order matters:
 * columns come before object classes, matrix rows before leaf cells, and leaf cells before the
 * tree, since each later part is checked against the earlier one. The expanded path then renumbers
 * the tree and turns the class matrix into one bit per object.
 */
#include "content/PackedVisibilityDescription.h"

#include <cstring>
#include <deque>
#include <utility>

#include "visibility/query/PackedTables.h"
#include "visibility/query/VisibilityDataConstants.h"

namespace orrery::content {

namespace {

using nlohmann::json;

// Its call returns false, so a check can report and leave in one statement. The error pointer must
// not be null.
struct Failure {
  std::string* error;
  bool operator()(const std::string& place, const std::string& what) const {
    *error = place + ": " + what;
    return false;
  }
};

uint32_t FloatBits(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

bool ReadCorner(const json& value, float* out) {
  if (!value.is_array() || value.size() != 3) return false;
  for (int k = 0; k < 3; ++k) {
    if (!value[k].is_number()) return false;
    out[k] = value[k].get<float>();
  }
  return true;
}

// The upper bound is exclusive. Numbers with a fraction are refused rather than rounded.
bool IsIndex(const json& value, int64_t low, int64_t high) {
  return value.is_number_integer() && value.get<int64_t>() >= low && value.get<int64_t>() < high;
}

}  // namespace

bool DescribePackedVisibility(const json& description, PackedVisibilityContent* out, std::string* error) {
  Failure fail{error};
  *out = PackedVisibilityContent{};
  if (!description.is_object()) return fail("description", "is not an object");
  const json bounds = description.value("bounds", json::object());
  if (!bounds.is_object() || !bounds.contains("min") || !bounds.contains("max") ||
      !ReadCorner(bounds["min"], out->boundsMin) || !ReadCorner(bounds["max"], out->boundsMax))
    return fail("bounds", "needs \"min\" and \"max\" (three numbers each)");
  // Compared after narrowing to float, so two different numbers that round to the same float are
  // refused too. The negated form also refuses NaN.
  for (int k = 0; k < 3; ++k)
    if (!(out->boundsMin[k] < out->boundsMax[k])) return fail("bounds", "needs \"min\" below \"max\"");

  const json columns = description.value("columns", json(0));
  if (!IsIndex(columns, 0, 1 << 16)) return fail("columns", "is 0 to 65535");
  out->columns = columns.get<uint32_t>();
  const json matrix = description.value("matrix", json::array());
  if (!matrix.is_array() || matrix.size() > 0xFFFF) return fail("matrix", "needs at most 65535 rows");
  out->rows = static_cast<uint32_t>(matrix.size());
  // One bit per cell, rounded up to whole bytes: 3 rows of 5 columns are 15 bits, so (15 + 7) / 8
  // = 2 bytes. Starting from zero means only the '1' cells need setting.
  out->matrix.assign((uint64_t{out->rows} * out->columns + 7) / 8, 0);
  for (uint32_t r = 0; r < out->rows; ++r) {
    const std::string place = "matrix[" + std::to_string(r) + "]";
    if (!matrix[r].is_string() || matrix[r].get<std::string>().size() != out->columns)
      return fail(place, "needs one character per column");
    const std::string row = matrix[r].get<std::string>();
    for (uint32_t c = 0; c < out->columns; ++c) {
      if (row[c] != '0' && row[c] != '1') return fail(place, "holds only 0 and 1");
      if (row[c] == '1') SetMatrixBit(out, c, r);
    }
  }

  const json objects = description.value("objects", json::array());
  if (!objects.is_array() || objects.size() > 0xFFFF) return fail("objects", "needs at most 65535 objects");
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string place = "objects[" + std::to_string(i) + "]";
    const json klass = objects[i].value("class", json(-1));
    // With no columns, -1 is the only class that passes.
    if (!IsIndex(klass, -1, out->columns)) return fail(place, "\"class\" is -1 or below the column count");
    // An object without its own index gets its position in the list.
    const json user = objects[i].value("userIndex", json(static_cast<int64_t>(i)));
    if (!IsIndex(user, 0, int64_t{1} << 31)) return fail(place, "\"userIndex\" is 0 to 2^31 - 1");
    out->objectClass.push_back(klass.get<int32_t>());
    out->userIndex.push_back(user.get<uint32_t>());
  }

  const json leafCells = description.value("leafCells", json::array());
  if (!leafCells.is_array()) return fail("leafCells", "is an array");
  for (size_t k = 0; k < leafCells.size(); ++k) {
    if (!IsIndex(leafCells[k], -1, out->rows))
      return fail("leafCells[" + std::to_string(k) + "]", "is -1 or below the row count");
    out->leafCell.push_back(leafCells[k].get<int32_t>());
  }

  // Records depth first, first child first (the order nodes leave the
  // stack): record 0 is the root; each record tells its parent its number.
  if (!description.contains("tree")) return fail("tree", "is missing");
  // The parent is kept as a record number, not a pointer, because the node vector may move when it
  // grows.
  struct Walk {
    const json* node;
    std::string place;
    uint32_t depth;
    int64_t parent;  // -1 for the root
    bool second;
  };
  std::vector<Walk> stack{{&description["tree"], "tree", 0, -1, false}};
  while (!stack.empty()) {
    // A copy is needed, as the entry is destroyed by the pop on the next line.
    const Walk w = stack.back();
    stack.pop_back();
    const json& node = *w.node;
    if (out->nodes.size() >= 0xFFFFFF) return fail(w.place, "too many nodes");
    const uint32_t number = static_cast<uint32_t>(out->nodes.size());
    out->nodes.emplace_back();
    if (w.parent >= 0) (w.second ? out->nodes[w.parent].secondChild : out->nodes[w.parent].firstChild) = number;
    PackedVisibilityNode& record = out->nodes[number];
    if (!node.is_object()) return fail(w.place, "is not an object");
    if (node.contains("leaf")) {
      // Tested against the cells read above, so GenerateExpandedVisibilityContainer can index
      // leafCell without a check.
      if (!IsIndex(node["leaf"], 0, static_cast<int64_t>(out->leafCell.size())))
        return fail(w.place, "\"leaf\" is an index into \"leafCells\"");
      record.leaf = true;
      record.value = node["leaf"].get<uint32_t>();
      continue;
    }
    // A missing "axis" or "split" is read as null, which fails the number tests, so absent and
    // mistyped fields end in the same message.
    if (!IsIndex(node.value("axis", json()), 0, 3) || !node.contains("first") || !node.contains("second") ||
        !node.value("split", json()).is_number())
      return fail(w.place, "an inner node needs \"axis\" (0 to 2), \"split\", \"first\" and \"second\"");
    // Only inner nodes are stopped here, so a leaf may still sit at depth kMaxTreeDepth itself.
    if (w.depth >= kMaxTreeDepth) return fail(w.place, "the tree is deeper than 40 levels");
    record.leaf = false;
    record.kind = node["axis"].get<uint32_t>();
    record.splitWord = FloatBits(node["split"].get<float>());
    // The second child is pushed first so that the first is popped first. If the root's first
    // child is an inner node with two leaves, that child is record 1, its leaves 2 and 3, and the
    // root's second child 4.
    stack.push_back({&node["second"], w.place + ".second", w.depth + 1, number, true});
    stack.push_back({&node["first"], w.place + ".first", w.depth + 1, number, false});
  }
  return true;
}

bool GeneratePackedVisibilityStream(const json& description, std::vector<uint8_t>* out, std::string* error) {
  // Filled locally, so a refused description leaves the caller's output as it was.
  PackedVisibilityContent content;
  if (!DescribePackedVisibility(description, &content, error)) return false;
  *out = WritePackedVisibilityStream(content);
  return true;
}

bool GenerateExpandedVisibilityContainer(const json& description, bool otherByteOrder, std::vector<uint8_t>* out,
                                         std::string* error) {
  PackedVisibilityContent content;
  if (!DescribePackedVisibility(description, &content, error)) return false;
  const uint32_t objects = static_cast<uint32_t>(content.userIndex.size());

  // The tree breadth first from the root, first child first.
  std::vector<uint32_t> order;
  // The container stores no child numbers. In this order the k-th inner node, counted from 0, has
  // its children at 2k + 1 and 2k + 2, so the sequence of node kinds is enough to find them.
  std::deque<uint32_t> queue{0};
  while (!queue.empty()) {
    const uint32_t record = queue.front();
    queue.pop_front();
    order.push_back(record);
    if (!content.nodes[record].leaf) {
      queue.push_back(content.nodes[record].firstChild);
      queue.push_back(content.nodes[record].secondChild);
    }
  }
  const uint32_t n = static_cast<uint32_t>(order.size());
  std::vector<uint8_t> kinds;
  std::vector<uint32_t> splits, leafRows;
  for (uint32_t record : order) {
    const PackedVisibilityNode& node = content.nodes[record];
    kinds.push_back(static_cast<uint8_t>(node.leaf ? 3 : node.kind));
    splits.push_back(node.leaf ? 0 : node.splitWord);
    // One entry per leaf, not per node, unlike splits, which holds a 0 for each leaf. A cell of -1
    // becomes 0xFFFFFFFF.
    if (node.leaf) leafRows.push_back(static_cast<uint32_t>(content.leafCell[node.value]));
  }
  std::vector<uint32_t> codes(NodeCodeWords(n) + NodeCodeDirectoryWords(n));
  WriteNodeCodesWithDirectory(kinds.data(), n, codes.data());
  // Row r: bit j when object j's class is set in matrix row r.
  const uint32_t rowWords = (objects + 31) / 32;
  // Each row starts on a new word: with 40 objects a row takes 2 words, and object 33 is bit 1 of
  // its row's second word. Objects of class -1 get no bit in any row.
  std::vector<uint32_t> rows(size_t{content.rows} * rowWords, 0);
  for (uint32_t r = 0; r < content.rows; ++r)
    for (uint32_t j = 0; j < objects; ++j)
      if (content.objectClass[j] >= 0 && MatrixBit(content, static_cast<uint32_t>(content.objectClass[j]), r))
        rows[size_t{r} * rowWords + j / 32] |= 1u << (j % 32);

  // Sections: a header, then chunks each padded to 16 bytes whose offset
  // fields are measured from the section's start.
  struct Section {
    std::vector<uint8_t> bytes;
    explicit Section(size_t header) : bytes(header, 0) {}
    void Put(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    // Appends the data and stores its offset in the given header field. 20 bytes take up 32, and
    // empty data adds nothing and leaves the field 0.
    uint32_t Chunk(uint32_t field, const void* data, size_t size) {
      if (size == 0) return 0;
      const uint32_t at = static_cast<uint32_t>(bytes.size());
      bytes.resize(at + (size + 15) / 16 * 16, 0);
      std::memcpy(bytes.data() + at, data, size);
      Put(field, at);
      return at;
    }
    void Bounds(const float min[3], const float max[3]) {
      for (int k = 0; k < 3; ++k) {
        Put(k * 4, FloatBits(min[k]));
        Put(16 + k * 4, FloatBits(max[k]));
      }
    }
  };
  Section top(kTopSectionHeaderBytes);
  top.Bounds(content.boundsMin, content.boundsMax);
  top.Put(12, 1);
  // The same value that kinds gives a leaf.
  const uint32_t leafCode = 3;
  top.Chunk(28, &leafCode, 4);
  top.Put(36, 1);
  top.Put(40, 1);
  top.Put(44, objects);
  // Taken after the chunk was added, so the size includes it.
  top.Put(32, static_cast<uint32_t>(top.bytes.size()));

  Section tile(kTileRecordHeaderBytes);
  tile.Bounds(content.boundsMin, content.boundsMax);
  tile.Put(12, n);
  tile.Chunk(28, codes.data(), codes.size() * 4);
  tile.Chunk(60, splits.data(), splits.size() * 4);
  // Both counts were limited to 65535 on reading, so each fits its half of the word: 3 rows and 5
  // objects give 0x00050003.
  tile.Put(68, content.rows | (objects << 16));
  tile.Chunk(72, leafRows.data(), leafRows.size() * 4);
  tile.Chunk(76, rows.data(), rows.size() * 4);
  // Size in the upper 24 bits, 9 in the low 8: a size of 512 gives 0x20009. It must follow the
  // tile's last chunk.
  tile.Put(36, (static_cast<uint32_t>(tile.bytes.size()) << 8) | 9u);

  Section container(kContainerHeaderBytes);
  container.Put(0, kContainerMagic | kWrittenContainerVersion);
  container.Chunk(8, top.bytes.data(), top.bytes.size());
  // The tile's offset is worked out before the one-word chunk holding it is added, and that chunk
  // takes 16 bytes once padded. At a size of 256 the chunk fills 256 to 271 and the tile starts at
  // 272, so nothing may be appended between the two.
  const uint32_t tileAt = static_cast<uint32_t>(container.bytes.size() + 16);
  container.Chunk(12, &tileAt, 4);
  container.bytes.insert(container.bytes.end(), tile.bytes.begin(), tile.bytes.end());
  container.Chunk(16, content.userIndex.data(), content.userIndex.size() * 4);
  container.Put(4, static_cast<uint32_t>(container.bytes.size()));
  *out = container.bytes;
  if (otherByteOrder)
    for (size_t i = 0; i + 4 <= out->size(); i += 4) {
      // Reversing whole words is enough because everything put into the sections is made of 32-bit
      // values, the floats included.
      std::swap((*out)[i], (*out)[i + 3]);
      std::swap((*out)[i + 1], (*out)[i + 2]);
    }
  return true;
}

}  // namespace orrery::content
