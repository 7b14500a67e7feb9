/*
 * Makes the six faces of a cube map agree where they meet, and turns images into the float texels
 * such work needs. Integer points on the cube identify shared corners and sides, and from them a
 * table of neighbours, corners and edges is built once and then only read. FixupCubeEdges uses it
 * in two passes: corner texels are averaged in threes, then the rest of each edge is averaged in
 * pairs and the change is faded inward. The faces are changed in place through the caller's
 * pointers.
 */
#include "texture/CubeEdgeFixup.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "texture/ImageBuffer.h"

namespace orrery {

namespace {

// Coordinates are exactly -1 or 1 at face corners, so corners of different faces can be compared
// with == and no tolerance.
struct Direction {
  int32_t x, y, z;
  bool operator==(const Direction&) const = default;
};

// The point of a face at face coordinates (u, v) in [-1, 1] (u to the
// right, v down): the inverse of the cube-map face selection that both
// device families use (+X: s = -z, t = -y; -X: s = z, t = -y; +Y: s = x,
// t = z; -Y: s = x, t = -z; +Z: s = x, t = -y; -Z: s = -x, t = -y).
Direction FacePoint(int32_t face, int32_t u, int32_t v) {
  switch (face) {
    case 0: return {1, -v, -u};
    case 1: return {-1, -v, u};
    case 2: return {u, 1, v};
    case 3: return {u, -1, -v};
    case 4: return {u, -v, 1};
    default: return {-u, -v, -1};
  }
}

// The ends of a side, in the side's walk order (left and right from row 0
// down, top and bottom from column 0 right), in face coordinates.
void SideEnds(int32_t side, int32_t ends[2][2]) {
  const int32_t fixed = side == kCubeSideLeft || side == kCubeSideTop ? -1 : 1;
  const bool vertical = side == kCubeSideLeft || side == kCubeSideRight;
  for (int32_t end = 0; end < 2; ++end) {
    const int32_t along = end == 0 ? -1 : 1;
    ends[end][0] = vertical ? fixed : along;
    ends[end][1] = vertical ? along : fixed;
  }
}

// One bit per positive axis, so {1, 1, -1} is corner 1 + 2 = 3.
int32_t CornerIndex(const Direction& d) { return (d.x > 0 ? 1 : 0) | (d.y > 0 ? 2 : 0) | (d.z > 0 ? 4 : 0); }

struct CubeTables {
  CubeEdgeNeighbour neighbours[6][4];
  int32_t corners[6][4];
  std::array<std::array<int32_t, 2>, 12> edges;  // (face, side), each cube edge once
};

// Finds neighbours by comparing the end points of each side with those of the sides of the other
// five faces. The right side of face 0 runs from {1, 1, -1} to {1, -1, -1}, as does the left side
// of face 5, so they pair unreversed. The top of face 0 runs from {1, 1, 1} to {1, 1, -1} and the
// right side of face 2 runs the opposite way, so that pair is reversed.
CubeTables BuildTables() {
  CubeTables tables{};
  constexpr int32_t kCornerUV[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int32_t face = 0; face < 6; ++face) {
    for (int32_t corner = 0; corner < 4; ++corner) {
      tables.corners[face][corner] = CornerIndex(FacePoint(face, kCornerUV[corner][0], kCornerUV[corner][1]));
    }
  }
  for (int32_t face = 0; face < 6; ++face) {
    for (int32_t side = 0; side < 4; ++side) {
      int32_t ends[2][2];
      SideEnds(side, ends);
      const Direction first = FacePoint(face, ends[0][0], ends[0][1]);
      const Direction last = FacePoint(face, ends[1][0], ends[1][1]);
      for (int32_t other = 0; other < 6; ++other) {
        if (other == face) continue;
        for (int32_t otherSide = 0; otherSide < 4; ++otherSide) {
          int32_t otherEnds[2][2];
          SideEnds(otherSide, otherEnds);
          const Direction a = FacePoint(other, otherEnds[0][0], otherEnds[0][1]);
          const Direction b = FacePoint(other, otherEnds[1][0], otherEnds[1][1]);
          if (a == first && b == last) tables.neighbours[face][side] = {other, otherSide, false};
          if (a == last && b == first) tables.neighbours[face][side] = {other, otherSide, true};
        }
      }
    }
  }
  // The 24 face sides form 12 pairs. Marking both sides of a pair as listed keeps an edge from
  // appearing twice, which would blend its band twice.
  int32_t count = 0;
  bool listed[6][4] = {};
  for (int32_t face = 0; face < 6; ++face) {
    for (int32_t side = 0; side < 4; ++side) {
      if (listed[face][side]) continue;
      const CubeEdgeNeighbour& n = tables.neighbours[face][side];
      listed[face][side] = listed[n.face][n.side] = true;
      tables.edges[count++] = {face, side};
    }
  }
  return tables;
}

const CubeTables& Tables() {
  static const CubeTables tables = BuildTables();
  return tables;
}

// The texel k steps along a side's walk (reversed: from the other end),
// then j steps inward.
float* SideTexel(const CubeFaceImage& face, int32_t side, int32_t k, bool reversed, int32_t inward) {
  const int32_t s = face.width;
  const int32_t along = reversed ? s - 1 - k : k;
  int32_t x = 0;
  int32_t y = 0;
  switch (side) {
    case kCubeSideLeft: x = inward, y = along; break;
    case kCubeSideRight: x = s - 1 - inward, y = along; break;
    case kCubeSideTop: x = along, y = inward; break;
    default: x = along, y = s - 1 - inward; break;
  }
  return face.data + (static_cast<int64_t>(y) * s + x) * face.channelCount;
}

// Share of the correction at j texels from the edge, falling from 1 at j = 0 to 0 at j = d. For d
// = 4 and j = 1, t is 0.75: the linear types return that, the Hermite types 0.75 * 0.75 * 1.5 =
// 0.84375. d must not be 0.
float Weight(int32_t type, int32_t d, int32_t j) {
  const float t = static_cast<float>(d - j) / static_cast<float>(d);
  if (type == kCubeFixupPullLinear || type == kCubeFixupAverageLinear) return t;
  return t * t * (3.0f - 2.0f * t);
}

// The fix-up takes its size and channel count from face 0 and applies them to all six, so a face
// that differed would be indexed wrongly.
bool ValidFaces(const CubeFaceImage faces[6]) {
  const int32_t s = faces[0].width;
  const int32_t n = faces[0].channelCount;
  if (s <= 0 || n <= 0) return false;
  for (int32_t i = 0; i < 6; ++i) {
    if (faces[i].width != s || faces[i].height != s || faces[i].channelCount != n || faces[i].data == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

// side wraps by its low two bits and face by remainder, so face 7 means face 1; face must not be
// negative, since % keeps the sign.
CubeEdgeNeighbour GetCubeEdgeNeighbour(int32_t face, int32_t side) { return Tables().neighbours[face % 6][side & 3]; }

int32_t GetCubeFaceCorner(int32_t face, int32_t corner) { return Tables().corners[face % 6][corner & 3]; }

void FixupCubeEdges(CubeFaceImage faces[6], int32_t type, int32_t fixupWidth) {
  if (type <= kCubeFixupNone || type > kCubeFixupAverageHermite || fixupWidth <= 0 || !ValidFaces(faces)) return;
  const int32_t s = faces[0].width;
  const int32_t n = faces[0].channelCount;
  // A face of one texel has its corners and edges all in that texel, so the six texels can only
  // agree on one common mean.
  if (s == 1) {
    for (int32_t c = 0; c < n; ++c) {
      float sum = 0.0f;
      for (int32_t i = 0; i < 6; ++i) sum += faces[i].data[c];
      const float mean = sum / 6.0f;
      for (int32_t i = 0; i < 6; ++i) faces[i].data[c] = mean;
    }
    return;
  }
  const CubeTables& tables = Tables();

  // Corners: the three texels of each cube corner, faces in order, within a
  // face top-left, top-right, bottom-left, bottom-right.
  const int32_t cornerXY[4][2] = {{0, 0}, {s - 1, 0}, {0, s - 1}, {s - 1, s - 1}};
  for (int32_t cube = 0; cube < 8; ++cube) {
    float* texels[3] = {};
    int32_t found = 0;
    for (int32_t face = 0; face < 6 && found < 3; ++face) {
      for (int32_t corner = 0; corner < 4; ++corner) {
        if (tables.corners[face][corner] != cube) continue;
        texels[found++] =
            faces[face].data + (static_cast<int64_t>(cornerXY[corner][1]) * s + cornerXY[corner][0]) * n;
      }
    }
    for (int32_t c = 0; c < n; ++c) {
      float sum = texels[0][c];
      sum += texels[1][c];
      sum += texels[2][c];
      const float mean = sum * (1.0f / 3.0f);
      for (float* texel : texels) texel[c] = mean;
    }
  }

  // Half the face at most, so bands from opposite sides never overlap: s = 8 and a width of 10
  // give d = 4, columns 0-3 and 4-7. At s = 2 every texel is a corner and already done.
  const int32_t d = std::min(s / 2, fixupWidth);
  if (s <= 2) return;
  for (const std::array<int32_t, 2>& edge : tables.edges) {
    const CubeFaceImage& a = faces[edge[0]];
    const int32_t sideA = edge[1];
    const CubeEdgeNeighbour& neighbour = tables.neighbours[edge[0]][sideA];
    const CubeFaceImage& b = faces[neighbour.face];
    // The first and last k are corner texels; averaging them again in pairs would break the
    // agreement of three faces.
    for (int32_t k = 1; k < s - 1; ++k) {
      float* texelA = SideTexel(a, sideA, k, false, 0);
      float* texelB = SideTexel(b, neighbour.side, k, neighbour.reversed, 0);
      for (int32_t c = 0; c < n; ++c) {
        const float valueA = texelA[c];
        const float valueB = texelB[c];
        const float mean = (valueA + valueB) * 0.5f;
        texelA[c] = mean;
        texelB[c] = mean;
        // Taken from the values before averaging. With edge texels 10 and 20 the mean is 15 and
        // the offsets are -5 and 5.
        const float offsetA = valueA - mean;
        const float offsetB = valueB - mean;
        // Starts at 1 because the edge texel already holds the mean. The band stays off the border
        // texels of the face, so edges done earlier keep their means; near corners two bands do
        // overlap, and there the order of the edges affects the result.
        for (int32_t j = 1; j < d; ++j) {
          const float w = Weight(type, d, j);
          float* inA = SideTexel(a, sideA, k, false, j);
          float* inB = SideTexel(b, neighbour.side, k, neighbour.reversed, j);
          // Average types move each inner texel towards the mean: 8 with mean 15 and w = 0.75
          // becomes 13.25. Pull types shift it by the edge texel's own change, which keeps the
          // detail between inner texels: with offset -5 the same 8 becomes 11.75.
          if (type == kCubeFixupAverageLinear || type == kCubeFixupAverageHermite) {
            inA[c] -= w * (inA[c] - mean);
            inB[c] -= w * (inB[c] - mean);
          } else {
            inA[c] -= w * offsetA;
            inB[c] -= w * offsetB;
          }
        }
      }
    }
  }
}

void ConvertImageToFloatRGBA(float* destination, const ImageReference& image) {
  if (destination == nullptr || !image.HasPixels()) return;
  float* out = destination;
  for (int32_t y = 0; y < image.height; ++y) {
    // Each row is handed to GetImagePixel32 as an image one row high, so the row stride is applied
    // here and padding after the pixels is skipped.
    const uint8_t* row = image.pixels + static_cast<int64_t>(y) * image.rowBytes;
    for (int32_t x = 0; x < image.width; ++x) {
      const ColorRGBA32 pixel = GetImagePixel32(row, image.width, 1, image.format, true, x, 0);
      *out++ = pixel.r / 255.0f;
      *out++ = pixel.g / 255.0f;
      *out++ = pixel.b / 255.0f;
      *out++ = pixel.a / 255.0f;
    }
  }
}

}  // namespace orrery
