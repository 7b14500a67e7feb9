/*
 * Turns a triangle list into one triangle strip. Faces are first linked to the neighbours across
 * their edges; strips are then grown from the faces with the fewest neighbours, each face being
 * tagged once a strip covers it, and finally the strips are chained into a single index list by
 * repeated vertices. Init must succeed before Compute, since the strip search walks the adjacency
 * it builds. The output points into the stripifier's own vectors, so it has to be read or copied
 * while that object is alive.
 */
#include "mesh/TriangleStripifier.h"

#include <algorithm>
#include <cstring>

namespace orrery {

// ---- UIntChunkList ----

void UIntChunkList::Append(uint32_t value) {
  // A full block is not grown; a new one is started, so values already stored are not copied
  // again.
  if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
    // Taken before emplace_back, which makes back() the new, empty block. The first block has room
    // for 4096 / 4 = 1024 values and the next for 2048, so 3000 values need two blocks.
    const size_t capacity = blocks_.empty() ? 4096 / sizeof(uint32_t) : blocks_.back().capacity() * 2;
    blocks_.emplace_back();
    blocks_.back().reserve(capacity);
  }
  blocks_.back().push_back(value);
  ++count_;
}

// The caller provides room for GetCount() values.
void UIntChunkList::CopyTo(uint32_t* out) const {
  for (const std::vector<uint32_t>& block : blocks_) {
    if (!block.empty()) std::memcpy(out, block.data(), block.size() * sizeof(uint32_t));
    out += block.size();
  }
}

std::vector<uint32_t> UIntChunkList::ToVector() const {
  std::vector<uint32_t> out(count_);
  if (count_ != 0) CopyTo(out.data());
  return out;
}

void UIntChunkList::Clear() {
  blocks_.clear();
  count_ = 0;
}

// ---- RadixSorter ----

RadixSorter& RadixSorter::Sort(const uint32_t* keys, uint32_t count, bool isSigned) {
  if (order_.size() != count) {
    order_.resize(count);
    for (uint32_t i = 0; i < count; ++i) order_[i] = i;
  }
  // Tests the keys through the current order, so keys already ascending cost one pass. Counts of 0
  // and 1 also end here, which is why keys[0] can be read further down.
  bool ordered = true;
  for (uint32_t i = 1; i < count && ordered; ++i) {
    const uint32_t a = keys[order_[i - 1]], b = keys[order_[i]];
    ordered = isSigned ? static_cast<int32_t>(a) <= static_cast<int32_t>(b) : a <= b;
  }
  if (ordered) return *this;
  // Byte counts do not depend on the order of the keys, so one pass over them serves all four byte
  // passes.
  uint32_t histogram[4][256] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t key = keys[i];
    for (int byte = 0; byte < 4; ++byte) ++histogram[byte][(key >> (8 * byte)) & 0xFF];
  }
  scratch_.resize(count);
  for (int byte = 0; byte < 4; ++byte) {
    const uint32_t* counts = histogram[byte];
    // All keys share this byte: the pass would change nothing.
    if (counts[(keys[0] >> (8 * byte)) & 0xFF] == count) continue;
    uint32_t offsets[256];
    uint32_t running = 0;
    // Top bytes 0x80 to 0xFF belong to negative values, so their buckets come first: -1
    // (0xFFFFFFFF) lands before 0.
    if (isSigned && byte == 3) {
      for (int bucket = 128; bucket < 256; ++bucket) offsets[bucket] = running, running += counts[bucket];
      for (int bucket = 0; bucket < 128; ++bucket) offsets[bucket] = running, running += counts[bucket];
    } else {
      for (int bucket = 0; bucket < 256; ++bucket) offsets[bucket] = running, running += counts[bucket];
    }
    // Walking the current order front to back while filling each bucket upwards keeps equal bytes
    // in their earlier order. Later passes and chained sorts depend on that.
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t index = order_[i];
      scratch_[offsets[(keys[index] >> (8 * byte)) & 0xFF]++] = index;
    }
    order_.swap(scratch_);
  }
  return *this;
}

// ---- FaceAdjacency ----

namespace {

// Index of the undirected edge (p, q) in the face; -1 when it has none.
int EdgeIndex(const FaceAdjacency::Face& face, uint32_t p, uint32_t q) {
  // This numbering selects the slot in n[], both when Build links two faces and when TrackStrip
  // follows a link.
  const uint32_t* v = face.v;
  if ((v[0] == p && v[1] == q) || (v[0] == q && v[1] == p)) return 0;
  if ((v[0] == p && v[2] == q) || (v[0] == q && v[2] == p)) return 1;
  if ((v[1] == p && v[2] == q) || (v[1] == q && v[2] == p)) return 2;
  return -1;
}

// Whether the face, in its own winding, holds the directed edge (p, q).
bool HasDirectedEdge(const FaceAdjacency::Face& face, uint32_t p, uint32_t q) {
  // A face (0, 1, 2) holds 0-1, 1-2 and 2-0, but not 1-0.
  const uint32_t* v = face.v;
  return (p == v[0] && q == v[1]) || (p == v[2] && q == v[0]) || (p == v[1] && q == v[2]);
}

}  // namespace

bool FaceAdjacency::Build(uint32_t faceCount, const uint16_t* indices16, const uint32_t* indices32) {
  faces_.clear();
  if (faceCount != 0 && indices16 == nullptr && indices32 == nullptr) return false;
  faces_.reserve(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    Face face;
    for (int k = 0; k < 3; ++k) {
      face.v[k] = indices16 != nullptr ? indices16[3 * f + k] : indices32[3 * f + k];
      face.n[k] = kNoNeighbour;
    }
    // Dropping a face shifts the ones after it, so face numbers from here on index faces_, not the
    // input triangles.
    if (face.v[0] == face.v[1] || face.v[0] == face.v[2] || face.v[1] == face.v[2]) continue;
    faces_.push_back(face);
  }
  // Face numbers share a word with a 2-bit edge index.
  if (faces_.size() > kFaceMask) {
    faces_.clear();
    return false;
  }
  const uint32_t count = static_cast<uint32_t>(faces_.size());
  const uint32_t edgeCount = count * 3;
  std::vector<uint32_t> smaller(edgeCount), larger(edgeCount), owner(edgeCount);
  for (uint32_t f = 0; f < count; ++f) {
    static constexpr int kEdgeVertices[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = faces_[f].v[kEdgeVertices[k][0]], b = faces_[f].v[kEdgeVertices[k][1]];
      smaller[3 * f + k] = std::min(a, b);
      larger[3 * f + k] = std::max(a, b);
      owner[3 * f + k] = f;
    }
  }
  RadixSorter sorter;
  // Sorting by the least important key first leaves the records ordered by larger vertex, then
  // smaller vertex, then owner, so records of one edge stand side by side.
  sorter.Sort(owner.data(), edgeCount, true).Sort(smaller.data(), edgeCount, true).Sort(larger.data(), edgeCount, true);
  const std::vector<uint32_t>& order = sorter.GetOrder();
  for (uint32_t i = 0; i < edgeCount;) {
    const uint32_t first = order[i];
    uint32_t end = i + 1;
    while (end < edgeCount && smaller[order[end]] == smaller[first] && larger[order[end]] == larger[first]) ++end;
    if (end - i > 2) {
      faces_.clear();
      return false;  // an edge shared by more than two triangles
    }
    // A run of one is a border edge and keeps kNoNeighbour.
    if (end - i == 2) {
      const uint32_t a = owner[first], b = owner[order[i + 1]];
      const int e = EdgeIndex(faces_[a], smaller[first], larger[first]);
      const int f = EdgeIndex(faces_[b], smaller[first], larger[first]);
      if (e < 0 || f < 0) {
        faces_.clear();
        return false;
      }
      // For faces (0, 1, 2) and (2, 1, 3), edge (1, 2) has index 2 in face 0 and index 0 in face
      // 1: face 0 gets n[2] = 1 | (0 << 30), face 1 gets n[0] = 0 | (2 << 30). Edge index 3 does
      // not occur, so a link cannot equal kNoNeighbour.
      faces_[a].n[e] = b | (static_cast<uint32_t>(f) << 30);
      faces_[b].n[f] = a | (static_cast<uint32_t>(e) << 30);
    }
    i = end;
  }
  return true;
}

// ---- TriangleStripifier ----

bool TriangleStripifier::Init(uint32_t faceCount, const uint16_t* indices16, const uint32_t* indices32) {
  Release();
  hasAdjacency_ = adjacency_.Build(faceCount, indices16, indices32);
  return hasAdjacency_;
}

void TriangleStripifier::Release() {
  adjacency_ = FaceAdjacency();
  hasAdjacency_ = false;
  tags_.clear();
  stripLengths_.Clear();
  stripIndices_.Clear();
  lengths_.clear();
  indices_.clear();
  joined_.clear();
}

uint32_t TriangleStripifier::TrackStrip(uint32_t face, uint32_t a, uint32_t b, bool flip, std::vector<uint8_t>& tags,
                                        uint32_t* vertices, uint32_t* faces) const {
  // Each face adds one vertex to the starting two, so the returned count is the number of faces
  // plus two. Tagging every visited face is what ends the walk on a closed ring of triangles.
  const std::vector<FaceAdjacency::Face>& all = adjacency_.GetFaces();
  uint32_t count = 0;
  vertices[count++] = a;
  vertices[count++] = b;
  for (uint32_t step = 0;; ++step) {
    flip = !flip;
    const FaceAdjacency::Face& f = all[face];
    const uint32_t c = f.v[0] != a && f.v[0] != b ? f.v[0] : f.v[1] != a && f.v[1] != b ? f.v[1] : f.v[2];
    vertices[count++] = c;
    faces[step] = face;
    tags[face] = 1;
    const int k = EdgeIndex(f, b, c);
    if (k < 0 || f.n[k] == FaceAdjacency::kNoNeighbour) break;
    const uint32_t next = f.n[k] & FaceAdjacency::kFaceMask;
    if (tags[next] != 0) break;
    // Alternate triangles of a strip turn the other way: the next face must
    // hold the shared edge in the direction that keeps its winding.
    if (!(flip ? HasDirectedEdge(all[next], c, b) : HasDirectedEdge(all[next], b, c))) break;
    face = next;
    a = b;
    b = c;
  }
  return count;
}

uint32_t TriangleStripifier::ComputeBestStrip(uint32_t face) {
  const FaceAdjacency::Face& f = adjacency_.GetFaces()[face];
  const uint32_t faceCount = static_cast<uint32_t>(adjacency_.GetFaces().size());
  const uint32_t starts[3][2] = {{f.v[0], f.v[1]}, {f.v[2], f.v[0]}, {f.v[1], f.v[2]}};
  std::vector<uint32_t> bestVertices, bestFaces;
  uint32_t bestLength = 0, bestForward = 0;
  for (const auto& start : starts) {
    // A strip over all faces needs faceCount + 2 vertices. The tags are copied so that faces taken
    // by one trial do not block the other two.
    std::vector<uint32_t> vertices(faceCount + 5, 0xFFFFFFFFu), faces(faceCount + 2, 0xFFFFFFFFu);
    std::vector<uint8_t> tags = tags_;
    const uint32_t u = TrackStrip(face, start[0], start[1], false, tags, vertices.data(), faces.data());
    // Once reversed, the first run ends at the start face, and the second run goes on past that
    // face's other side. It rewrites the start face and its three vertices with the same values,
    // hence the offset u - 3: u = 5 and v = 4 give 6 vertices and 4 faces.
    std::reverse(vertices.begin(), vertices.begin() + u);
    if (u > 3) std::reverse(faces.begin(), faces.begin() + (u - 2));
    const uint32_t v = TrackStrip(face, vertices[u - 3], vertices[u - 2], true, tags, vertices.data() + (u - 3),
                                  faces.data() + (u - 3));
    const uint32_t length = u + v - 3;
    if (length > bestLength) {
      bestLength = length;
      bestForward = u;
      vertices.resize(length);
      faces.resize(length - 2);
      bestVertices.swap(vertices);
      bestFaces.swap(faces);
    }
  }
  for (const uint32_t covered : bestFaces) tags_[covered] = 1;
  // An odd u puts the start face at an even position, where its reversed vertices would turn it
  // over. Swapping the middle vertices of a short strip, or reversing a longer one, restores the
  // winding. Reversing an even-length strip changes no winding, so its first vertex is also
  // doubled: length 6 with u = 5 is stored as 7 indices.
  if ((bestForward & 1) != 0) {
    if (bestLength == 3 || bestLength == 4) {
      std::swap(bestVertices[1], bestVertices[2]);
    } else {
      std::reverse(bestVertices.begin(), bestVertices.end());
      if (((bestLength - bestForward) & 1) != 0) bestVertices.insert(bestVertices.begin(), bestVertices.front());
    }
  }
  for (const uint32_t index : bestVertices) stripIndices_.Append(index);
  stripLengths_.Append(static_cast<uint32_t>(bestVertices.size()));
  // Counts faces, so a doubled vertex does not matter; Compute adds this to its covered total.
  return bestLength - 2;
}

bool TriangleStripifier::Compute(StripifierOutput& out) {
  if (!hasAdjacency_) return false;
  const std::vector<FaceAdjacency::Face>& faces = adjacency_.GetFaces();
  const uint32_t faceCount = static_cast<uint32_t>(faces.size());
  stripLengths_.Clear();
  stripIndices_.Clear();
  tags_.assign(faceCount, 0);
  std::vector<uint32_t> connectivity(faceCount);
  for (uint32_t i = 0; i < faceCount; ++i) {
    connectivity[i] = 0;
    for (const uint32_t n : faces[i].n) connectivity[i] += n != FaceAdjacency::kNoNeighbour ? 1 : 0;
  }
  // The sort is stable, so faces with equally many neighbours are tried in face order, isolated
  // ones first.
  RadixSorter sorter;
  const std::vector<uint32_t>& order = sorter.Sort(connectivity.data(), faceCount, true).GetOrder();
  uint32_t covered = 0;
  for (uint32_t i = 0; i < faceCount && covered < faceCount; ++i) {
    if (tags_[order[i]] != 0) continue;
    covered += ComputeBestStrip(order[i]);
  }
  tags_.clear();
  lengths_ = stripLengths_.ToVector();
  indices_ = stripIndices_.ToVector();
  ConnectAllStrips(out);
  return true;
}

void TriangleStripifier::ConnectAllStrips(StripifierOutput& out) {
  joined_.clear();
  size_t offset = 0;
  for (size_t s = 0; s < lengths_.size(); ++s) {
    const uint32_t* strip = indices_.data() + offset;
    uint32_t length = lengths_[s];
    offset += length;
    // Repeating the last and the next vertex makes triangles without area. Strips 0 1 2 and 3 4 5
    // first give 0 1 2 2 3, an odd count, so 3 is added once more and the result is 0 1 2 2 3 3 3
    // 4 5.
    if (s != 0) {
      joined_.push_back(joined_.back());
      joined_.push_back(strip[0]);
    }
    if ((joined_.size() & 1) != 0) {
      // An odd start would turn every triangle of this strip over.
      if (length >= 2 && strip[0] == strip[1]) {
        ++strip;
        --length;
      } else {
        joined_.push_back(strip[0]);
      }
    }
    joined_.insert(joined_.end(), strip, strip + length);
  }
  // The separate lengths are used up by now, so the vector is reused for the total the output
  // points to. Without faces this is one strip of length 0.
  lengths_.assign(1, static_cast<uint32_t>(joined_.size()));
  out.stripCount = 1;
  out.stripLengths = lengths_.data();
  out.stripIndices = joined_.data();
}

bool StripifyTriangles(const int32_t* indices, int32_t triangleCount, std::vector<std::vector<int32_t>>& strips) {
  strips.clear();
  if (indices == nullptr || triangleCount < 0) return false;
  TriangleStripifier stripifier;
  StripifierOutput out;
  if (!stripifier.Init(static_cast<uint32_t>(triangleCount), nullptr, reinterpret_cast<const uint32_t*>(indices)) ||
      !stripifier.Compute(out)) {
    return false;
  }
  for (uint32_t s = 0, offset = 0; s < out.stripCount; offset += out.stripLengths[s], ++s) {
    // Copied out because the pointers refer to the local stripifier.
    strips.emplace_back(out.stripIndices + offset, out.stripIndices + offset + out.stripLengths[s]);
  }
  return true;
}

}  // namespace orrery
