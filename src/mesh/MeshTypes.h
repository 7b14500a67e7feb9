// The records a mesh is built from: sub-mesh ranges, bone influences, bind
// poses, the per-channel format table and the stream layout, each with its
// stored form, and the names under which the device layer knows what a mesh
// hands it.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/archive/StoredNames.h"
#include "core/memory/AllocationLabel.h"
#include "mesh/MeshNames.h"
#include "render/device/RenderDeviceTypes.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {

// Allocation labels of mesh memory.
inline constexpr AllocationLabel kLabelMeshVertexData = 7;    // vertex blocks (the device layer's vertex label)
inline constexpr AllocationLabel kLabelMeshIndexData = 6;     // index bytes
inline constexpr AllocationLabel kLabelMeshArrays = 8;        // sub-meshes, skin, bind poses, derived arrays
inline constexpr AllocationLabel kLabelMeshCompression = 44;  // compression temporaries and packed data

// Per sub-mesh topology (the device's PrimitiveTopology values).
using MeshTopology = int32_t;
inline constexpr MeshTopology kMeshTriangles = kTopologyTriangles;
inline constexpr MeshTopology kMeshTriangleStrip = kTopologyTriangleStrip;
inline constexpr MeshTopology kMeshQuads = kTopologyQuads;
inline constexpr MeshTopology kMeshLines = kTopologyLines;
inline constexpr MeshTopology kMeshLineStrip = kTopologyLineStrip;
inline constexpr MeshTopology kMeshPoints = kTopologyPoints;
inline constexpr MeshTopology kMeshTopologyCount = 6;

// What a mesh hands to a device vertex buffer and to index merging. The
// device layer calls them VertexBufferData and IndexBufferData.
using VertexUploadDesc = VertexBufferData;
using IndexRange = IndexBufferData;

// Vertex component formats.
using VertexComponentFormat = uint8_t;
inline constexpr VertexComponentFormat kFormatFloat32 = kVertexFormatFloat;
inline constexpr VertexComponentFormat kFormatFloat16 = kVertexFormatHalf;
inline constexpr VertexComponentFormat kFormatColor8 = kVertexFormatColor32;
inline constexpr VertexComponentFormat kFormatSigned8 = kVertexFormatByte;
inline constexpr VertexComponentFormat kFormatCount = 4;

// Channel mask bits.
inline constexpr uint32_t kMaskPosition = 1u << kChannelPosition;
inline constexpr uint32_t kMaskNormal = 1u << kChannelNormal;
inline constexpr uint32_t kMaskColor = 1u << kChannelColor;
inline constexpr uint32_t kMaskUv0 = 1u << kChannelTexCoord0;
inline constexpr uint32_t kMaskUv1 = 1u << kChannelTexCoord1;
inline constexpr uint32_t kMaskTangent = 1u << kChannelTangent;
inline constexpr uint32_t kMaskAllChannels = 0x3F;

struct VertexChannelFormat {
  VertexComponentFormat format;
  uint8_t dimension;

  friend constexpr bool operator==(const VertexChannelFormat& a, const VertexChannelFormat& b) {
    return a.format == b.format && a.dimension == b.dimension;
  }
};

// One format per channel, in channel order.
struct VertexChannelFormats {
  VertexChannelFormat channels[kVertexChannelCount];
};

// One channel mask per stream.
struct VertexStreamMasks {
  uint32_t masks[kVertexStreamCount];
};

// Bytes of one component of a format (4, 2, 1, 1); 0 for unknown codes.
constexpr uint32_t ComponentSize(uint32_t format) {
  return format == kFormatFloat32 ? 4u : format == kFormatFloat16 ? 2u : format < kFormatCount ? 1u : 0u;
}

// The stored centre-and-extent box, each a Vector3 of x, y, z.
struct StoredBoxView {
  static constexpr const char* kStoredTypeName = kCenterExtentBoxTypeName;
  CenterExtentBox* box;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer);
};

struct StoredVector3View {
  static constexpr const char* kStoredTypeName = kVector3TypeName;
  Vector3* value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value->x, "x");
    transfer.Transfer(value->y, "y");
    transfer.Transfer(value->z, "z");
  }
};

template <class TransferFunction>
void StoredBoxView::Transfer(TransferFunction& transfer) {
  StoredVector3View center{&box->center};
  StoredVector3View extent{&box->extent};
  transfer.Transfer(center, kBoxCenterField);
  transfer.Transfer(extent, kBoxExtentField);
}

// One sub-mesh: a run of 16-bit indices in the mesh's index buffer (44
// bytes in memory and in files).
struct SubMeshRecord {
  static constexpr const char* kStoredTypeName = kSubMeshTypeName;
  static constexpr int32_t kStoredVersion = 2;

  uint32_t firstByte = 0;
  uint32_t indexCount = 0;
  MeshTopology topology = kMeshTriangles;
  uint32_t firstVertex = 0;
  uint32_t vertexCount = 0;
  CenterExtentBox localBounds;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer);
};
static_assert(sizeof(SubMeshRecord) == 44, "a sub-mesh record is 44 bytes");

// The skin of one vertex: four weights, then four indices into the bind
// poses (32 bytes).
struct BoneInfluence {
  static constexpr const char* kStoredTypeName = kBoneInfluenceTypeName;

  float weight[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t boneIndex[4] = {0, 0, 0, 0};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    for (int i = 0; i < 4; ++i) transfer.Transfer(weight[i], kBoneWeightFields[i]);
    for (int i = 0; i < 4; ++i) transfer.Transfer(boneIndex[i], kBoneIndexFields[i]);
  }
};
static_assert(sizeof(BoneInfluence) == 32, "a bone influence is 32 bytes");

// A bind pose: column-major in memory, stored row by row.
struct BindPoseMatrix : Matrix4x4 {
  static constexpr const char* kStoredTypeName = kMatrix4x4TypeName;

  BindPoseMatrix() { SetIdentity(); }
  BindPoseMatrix(const Matrix4x4& matrix) : Matrix4x4(matrix) {}  // NOLINT: a plain matrix converts freely

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) transfer.Transfer(m[column * 4 + row], kMatrixElementFields[row * 4 + column]);
    }
  }
};
static_assert(sizeof(BindPoseMatrix) == 64, "a bind pose is sixteen floats");

template <class TransferFunction>
void SubMeshRecord::Transfer(TransferFunction& transfer) {
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(firstByte, kSubMeshFirstByteField);
  transfer.Transfer(indexCount, kSubMeshIndexCountField);
  if constexpr (TransferFunction::kIsNamedReading) {
    // Version 1 kept a strip flag where the topology is now.
    if (transfer.StoredVersionEquals(1)) {
      int32_t isStrip = topology == kMeshTriangleStrip ? 1 : 0;
      transfer.Transfer(isStrip, kLegacyStripFlagField);
      topology = isStrip != 0 ? kMeshTriangleStrip : kMeshTriangles;
    } else {
      transfer.Transfer(topology, kSubMeshTopologyField);
    }
  } else {
    transfer.Transfer(topology, kSubMeshTopologyField);
  }
  transfer.Transfer(firstVertex, kSubMeshFirstVertexField);
  transfer.Transfer(vertexCount, kSubMeshVertexCountField);
  StoredBoxView bounds{&localBounds};
  transfer.Transfer(bounds, kSubMeshBoundsField);
}

}  // namespace orrery
