// Turns an indexed triangle list into one triangle strip: edge adjacency
// built by sorting edge records, strips grown greedily from the least
// connected triangles (three start edges tried, the longest kept, every
// triangle's winding kept), then all strips joined by degenerate triangles.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery {

// A chain of blocks of 32-bit values; the first block holds 4096 bytes,
// each further block twice the one before.
class UIntChunkList {
 public:
  void Append(uint32_t value);
  uint32_t GetCount() const { return count_; }
  // The values in order, one after another.
  void CopyTo(uint32_t* out) const;
  std::vector<uint32_t> ToVector() const;
  void Clear();

 private:
  std::vector<std::vector<uint32_t>> blocks_;
  uint32_t count_ = 0;
};

// Stable least-significant-byte-first sort of 32-bit keys. The current order
// persists between sorts (identity at first), so successive sorts by less
// and then more significant keys order by all of them.
class RadixSorter {
 public:
  // Afterwards GetOrder() lists the keys ascending. `count` must stay the
  // same between the sorts of one chain (a new count resets the order).
  RadixSorter& Sort(const uint32_t* keys, uint32_t count, bool isSigned);
  const std::vector<uint32_t>& GetOrder() const { return order_; }

 private:
  std::vector<uint32_t> order_;
  std::vector<uint32_t> scratch_;
};

// Faces with their neighbours across each edge.
class FaceAdjacency {
 public:
  static constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;
  static constexpr uint32_t kFaceMask = 0x3FFFFFFFu;
  struct Face {
    uint32_t v[3];
    // The neighbouring face in bits 0-29, the shared edge's index in the
    // neighbour's own numbering in bits 30-31; kNoNeighbour for none.
    uint32_t n[3];
  };

  // False when an edge is shared by more than two faces or the faces are
  // too many to number. Degenerate triangles (a repeated vertex) have no
  // well-defined third vertex and are left out.
  bool Build(uint32_t faceCount, const uint16_t* indices16, const uint32_t* indices32);
  const std::vector<Face>& GetFaces() const { return faces_; }

 private:
  std::vector<Face> faces_;
};

struct StripifierOutput {
  uint32_t stripCount = 0;
  const uint32_t* stripLengths = nullptr;
  const uint32_t* stripIndices = nullptr;
};

class TriangleStripifier {
 public:
  // Releases earlier state and builds the adjacency (16-bit indices when
  // given, else 32-bit ones).
  bool Init(uint32_t faceCount, const uint16_t* indices16, const uint32_t* indices32);
  // Computes the strips and joins them into one; the output stays valid
  // until Release or the next Init.
  bool Compute(StripifierOutput& out);
  void Release();

 private:
  uint32_t TrackStrip(uint32_t face, uint32_t a, uint32_t b, bool flip, std::vector<uint8_t>& tags,
                      uint32_t* vertices, uint32_t* faces) const;
  uint32_t ComputeBestStrip(uint32_t face);
  void ConnectAllStrips(StripifierOutput& out);

  FaceAdjacency adjacency_;
  bool hasAdjacency_ = false;
  std::vector<uint8_t> tags_;
  UIntChunkList stripLengths_;
  UIntChunkList stripIndices_;
  std::vector<uint32_t> lengths_;
  std::vector<uint32_t> indices_;
  std::vector<uint32_t> joined_;
};

// The device's stripifier service: one joined strip of the triangles.
bool StripifyTriangles(const int32_t* indices, int32_t triangleCount, std::vector<std::vector<int32_t>>& strips);

}  // namespace orrery
