// Cube-map edge fix-up: the device filters each face of a cube map by
// itself, so the texels on the two sides of a cube edge differ and a seam
// shows at small mip levels. FixupCubeEdges makes the texels that share a
// cube corner or an edge agree (their mean) and blends the texels within a
// band of the edge towards that mean. It works on six faces of float
// channels and knows nothing of textures; CubeImageTexture::SmoothEdges
// (ImageTexture.h) runs it over every mip level of a cube texture's pixels.
//
// Faces come in the order of cube textures (+X, -X, +Y, -Y, +Z, -Z), each
// square, row 0 first, in the orientation the graphics devices give the
// faces of a cube map; the corner and edge tables follow from that
// geometry. Sides: 0 left (column 0), 1 right, 2 top (row 0), 3 bottom.
#pragma once

#include <cstdint>

namespace orrery {

struct ImageReference;

struct CubeFaceImage {
  int32_t width = 0;
  int32_t height = 0;  // equal to width
  int32_t channelCount = 0;
  float* data = nullptr;  // width x width texels, channelCount floats each
};

// Fix-up types.
inline constexpr int32_t kCubeFixupNone = 0;
inline constexpr int32_t kCubeFixupPullLinear = 1;
inline constexpr int32_t kCubeFixupPullHermite = 2;
inline constexpr int32_t kCubeFixupAverageLinear = 3;
inline constexpr int32_t kCubeFixupAverageHermite = 4;

inline constexpr int32_t kCubeSideLeft = 0;
inline constexpr int32_t kCubeSideRight = 1;
inline constexpr int32_t kCubeSideTop = 2;
inline constexpr int32_t kCubeSideBottom = 3;

// Changes the six faces in place. Nothing is done for type 0, an unknown
// type, a width of 0 or less, or faces that are not six equal squares with
// pixels. All arithmetic is single precision, sums in a fixed order.
void FixupCubeEdges(CubeFaceImage faces[6], int32_t type, int32_t fixupWidth);

// The cube geometry the fix-up uses (for tests and tools).
struct CubeEdgeNeighbour {
  int32_t face;
  int32_t side;
  bool reversed;  // walked from the other end
};
CubeEdgeNeighbour GetCubeEdgeNeighbour(int32_t face, int32_t side);
// The cube corner (0-7) at a face's top-left (0), top-right (1),
// bottom-left (2) and bottom-right (3) texel.
int32_t GetCubeFaceCorner(int32_t face, int32_t corner);

// Every pixel of the image, row 0 first, as four floats (its bytes in the
// order the pixel gives them, each divided by 255); `destination` holds
// width x height x 4 floats.
void ConvertImageToFloatRGBA(float* destination, const ImageReference& image);

}  // namespace orrery
