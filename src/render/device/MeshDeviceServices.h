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

// The software-skinning job record. The mesh owns its meaning; the device
// only copies it and points its output at a mapped vertex stream.
// Restated for 64-bit: the 60-byte record of fifteen 32-bit words becomes
// fifteen pointer-sized words, the output pointer staying the fifth.
// Seam: the mesh task gives the other words their names.
struct SkinningJob {
  uintptr_t inputs[4];
  void* output;
  uintptr_t parameters[10];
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
  // Frees a job's own output buffer.
  void (*releaseSkinningOutput)(SkinningJob& job);
  // Triangle stripifier: false when it fails; otherwise the strips.
  bool (*stripify)(const int32_t* indices, int32_t triangleCount, std::vector<std::vector<int32_t>>& strips);
};

void SetMeshDeviceServices(const MeshDeviceServices* services);
const MeshDeviceServices& GetMeshDeviceServices();

}  // namespace orrery
