// The mesh-system services that the device base calls: the vertex-transform
// routine of vertex merging, the software-skinning kernel and the triangle
// stripifier. The mesh library sits above the render library and installs
// them at start-up; until then vertex merging writes no vertices, skinning
// jobs do nothing and stripification fails.
#pragma once

#include <cstdint>
#include <vector>

#include "render/device/VertexChannelLayout.h"

namespace orrery {

// The software-skinning job record: one mesh's vertices, their bone
// influences and a palette of skinning matrices. The skinned-mesh renderer
// clears and fills it, the device copies it and points `output` at a mapped
// vertex stream, and the mesh subsystem's kernels run it. Restated for
// 64-bit: the pointer fields are pointer-sized.
struct SkinningJob {
  int32_t bonesPerVertex;    // 1, 2 or 4; other values: no kernel runs
  const void* influences;    // one record per vertex, laid out by bonesPerVertex
  int32_t boneCount;         // palette entries
  const uint8_t* source;     // vertex 0 of the input stream (position at byte 0)
  void* output;              // vertex 0 of the output stream
  int32_t inputStride;
  int32_t outputStride;
  int32_t copyOffset;        // a range copied unchanged from input to output
  int32_t copySize;          // in bytes, copied as copySize / 4 words
  int32_t normalOffset;      // 3 floats, input and output alike
  int32_t tangentOffset;     // 4 floats (w is a sign, copied), input and output alike
  uint8_t hasNormals;
  uint8_t hasTangents;
  int32_t vertexCount;
  float* palette;            // boneCount column-major 4x4 matrices, 64-byte aligned, owned by the job
};

// Where the merged vertices come from: per channel, the first source vertex
// and the stride (null and 0 for channels not merged).
struct MergedVertexSource {
  const uint8_t* channelData[kVertexChannelCount];
  uint32_t channelStride[kVertexChannelCount];
  uint32_t channelMask;
};

struct MeshDeviceServices {
  // Transforms `vertexCount` vertices into `output` in the default format of
  // the channel mask; nonDefaultFormat is set when a source channel is not
  // in its default format.
  void (*transformVertices)(const MergedVertexSource& source, void* output, const VertexBufferData& mesh,
                            const float matrix[16], int32_t vertexCount, bool nonDefaultFormat);
  // The kernel a skinning job runs on a worker thread.
  void (*runSkinningJob)(SkinningJob& job);
  // Frees what a job owns (its palette).
  void (*releaseSkinningOutput)(SkinningJob& job);
  // Triangle stripifier: false when it fails; otherwise the strips.
  bool (*stripify)(const int32_t* indices, int32_t triangleCount, std::vector<std::vector<int32_t>>& strips);
};

void SetMeshDeviceServices(const MeshDeviceServices* services);
const MeshDeviceServices& GetMeshDeviceServices();

}  // namespace orrery
