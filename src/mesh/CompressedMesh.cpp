#include "mesh/CompressedMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "mesh/MeshAsset.h"

namespace orrery {

namespace {

template <class T>
using Scratch = LabeledVector<T>;

template <class T>
Scratch<T> MakeScratch(size_t count) {
  Scratch<T> values = MakeLabeledVector<T>(kLabelMeshCompression);
  values.resize(count);
  return values;
}

// x, y of each direction into a packed float vector, the signs of the
// other components into an int vector.
void PackDirections(PackedFloatVector& directions, PackedIntVector& signs, const uint8_t* source, uint32_t stride,
                    uint32_t n, int32_t bits, bool withW) {
  Scratch<float> xy = MakeScratch<float>(size_t{2} * n);
  Scratch<uint32_t> flags = MakeScratch<uint32_t>(size_t{withW ? 2u : 1u} * n);
  for (uint32_t i = 0; i < n; ++i) {
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(value, source + static_cast<size_t>(i) * stride, (withW ? 4 : 3) * sizeof(float));
    xy[2 * size_t{i}] = value[0];
    xy[2 * size_t{i} + 1] = value[1];
    if (withW) {
      flags[2 * size_t{i}] = value[2] > 0.0f ? 1u : 0u;
      flags[2 * size_t{i} + 1] = value[3] > 0.0f ? 1u : 0u;
    } else {
      flags[i] = value[2] > 0.0f ? 1u : 0u;
    }
  }
  directions.PackFloats(xy.data(), 2, 8, n, bits, false);
  signs.PackInts(flags.data(), static_cast<uint32_t>(flags.size()));
}

// Rebuilds unit directions from packed x, y and the z sign (and w sign).
const char* UnpackDirections(const PackedFloatVector& directions, const PackedIntVector& signs, uint8_t* target,
                             uint32_t stride, uint32_t n, bool withW) {
  const uint32_t m = std::min<uint32_t>(n, directions.count / 2);
  const uint32_t signsPerVertex = withW ? 2 : 1;
  if (uint64_t{signs.count} < uint64_t{m} * signsPerVertex) return "a packed direction has no sign";
  Scratch<float> xy = MakeScratch<float>(size_t{2} * m);
  directions.UnpackFloats(xy.data(), 2, 8, 0, m);
  Scratch<uint32_t> flags = MakeScratch<uint32_t>(signs.count);
  signs.UnpackInts(flags.data());
  for (uint32_t i = 0; i < m; ++i) {
    float x = xy[2 * size_t{i}];
    float y = xy[2 * size_t{i} + 1];
    const float rest = 1.0f - x * x - y * y;
    float z = 0.0f;
    if (rest >= 0.0f) {
      z = std::sqrt(rest);
    } else {
      const float length = std::sqrt(x * x + y * y);
      x /= length;
      y /= length;
    }
    if (flags[size_t{i} * signsPerVertex] == 0) z = -z;
    uint8_t* element = target + static_cast<size_t>(i) * stride;
    const float value[4] = {x, y, z, withW ? (flags[size_t{i} * 2 + 1] != 0 ? 1.0f : -1.0f) : 0.0f};
    std::memcpy(element, value, (withW ? 4 : 3) * sizeof(float));
  }
  return nullptr;
}

}  // namespace

void CompressedMesh::Clear() {
  vertices.Clear();
  uv.Clear();
  bindPoses.Clear();
  normals.Clear();
  normalSigns.Clear();
  tangents.Clear();
  tangentSigns.Clear();
  weights.Clear();
  boneIndices.Clear();
  triangles.Clear();
  colors.Clear();
}

const char* CompressedMesh::Check() const {
  const char* problems[] = {vertices.Check(),     uv.Check(),          bindPoses.Check(), normals.Check(),
                            normalSigns.Check(),  tangents.Check(),    tangentSigns.Check(), weights.Check(),
                            boneIndices.Check(),  triangles.Check(),   colors.Check()};
  for (const char* problem : problems) {
    if (problem != nullptr) return problem;
  }
  return nullptr;
}

CompressionBits GetCompressionBits(int32_t level) {
  switch (level) {
    case 1: return {20, 16, 8};
    case 2: return {16, 10, 8};
    case 3: return {10, 8, 6};
    default: return {0, 0, 0};
  }
}

void CompressMesh(CompressedMesh& record, const MeshAsset& mesh, int32_t level) {
  const CompressionBits bits = GetCompressionBits(level);
  const MeshVertexData& vertexData = mesh.vertexData_;
  const uint32_t n = vertexData.GetVertexCount();

  // The record is made from full-precision values.
  MeshVertexData fullPrecision;
  const MeshVertexData* source = &FullPrecisionVertices(vertexData, fullPrecision);

  if (const uint8_t* positions = source->ChannelPointer(kChannelPosition)) {
    record.vertices.PackFloats(positions, 3, source->ChannelStride(kChannelPosition), n, bits.positions, false);
  }
  if (!mesh.indexBuffer_.empty()) {
    Scratch<uint16_t> indices = MakeScratch<uint16_t>(mesh.indexBuffer_.size() / 2);
    std::memcpy(indices.data(), mesh.indexBuffer_.data(), indices.size() * sizeof(uint16_t));
    record.triangles.PackInts(indices.data(), static_cast<uint32_t>(indices.size()));
  }
  const uint8_t* uv0 = source->ChannelPointer(kChannelTexCoord0);
  const uint8_t* uv1 = source->ChannelPointer(kChannelTexCoord1);
  if (uv0 != nullptr && uv1 != nullptr) {
    Scratch<Vector2> pairs = MakeScratch<Vector2>(size_t{2} * n);
    CopyFromChannel(uv0, source->ChannelStride(kChannelTexCoord0), pairs.data(), n);
    CopyFromChannel(uv1, source->ChannelStride(kChannelTexCoord1), pairs.data() + n, n);
    record.uv.PackFloats(pairs.data(), 2, 8, 2 * n, bits.texCoords, true);
  } else if (uv0 != nullptr) {
    record.uv.PackFloats(uv0, 2, source->ChannelStride(kChannelTexCoord0), n, bits.texCoords, true);
  } else if (uv1 != nullptr) {
    ReportError(FormatString(kUv1WithoutUv0Text, mesh.GetName()).CStr(), 0, __FILE__, __LINE__, kReportError,
                mesh.GetInstanceId());
  }
  if (const uint8_t* normals = source->ChannelPointer(kChannelNormal)) {
    PackDirections(record.normals, record.normalSigns, normals, source->ChannelStride(kChannelNormal), n,
                   bits.directions, false);
  }
  if (const uint8_t* tangents = source->ChannelPointer(kChannelTangent)) {
    PackDirections(record.tangents, record.tangentSigns, tangents, source->ChannelStride(kChannelTangent), n,
                   bits.directions, true);
  }
  if (const uint8_t* colors = source->ChannelPointer(kChannelColor)) {
    Scratch<uint32_t> words = MakeScratch<uint32_t>(n);
    CopyFromChannel(colors, source->ChannelStride(kChannelColor), words.data(), n);
    record.colors.PackInts(words.data(), n);
  }
  if (!mesh.skin_.empty()) {
    Scratch<uint32_t> weights = MakeLabeledVector<uint32_t>(kLabelMeshCompression);
    Scratch<uint32_t> bones = MakeLabeledVector<uint32_t>(kLabelMeshCompression);
    weights.reserve(mesh.skin_.size() * 2);
    bones.reserve(mesh.skin_.size() * 2);
    for (const BoneInfluence& influence : mesh.skin_) {
      int32_t last = 0;
      for (int32_t j = 3; j >= 1; --j) {
        if (influence.weight[j] != 0.0f) {
          last = j;
          break;
        }
      }
      uint32_t sum = 0;
      int32_t j = 0;
      for (; j < 3 && j <= last && sum < 31; ++j) {
        const float scaled = 31.0f * influence.weight[j];
        const uint32_t q = scaled > 0.0f ? static_cast<uint32_t>(std::min(scaled, 4294967040.0f)) : 0u;
        weights.push_back(q);
        bones.push_back(static_cast<uint32_t>(influence.boneIndex[j]));
        sum += q;
      }
      if (sum < 31) {
        if (j == 3) {
          bones.push_back(static_cast<uint32_t>(influence.boneIndex[3]));
        } else if (!weights.empty()) {
          weights.back() += 31 - sum;
        }
      }
    }
    record.weights.PackInts(weights.data(), static_cast<uint32_t>(weights.size()));
    record.boneIndices.PackInts(bones.data(), static_cast<uint32_t>(bones.size()));
  }
}

const char* DecompressMesh(const CompressedMesh& record, MeshAsset& mesh, uint64_t valueLimit) {
  auto tooMany = [valueLimit](uint32_t count, uint32_t bitSize) { return bitSize == 0 && count > valueLimit; };
  if (tooMany(record.vertices.count, record.vertices.bitSize) || tooMany(record.uv.count, record.uv.bitSize) ||
      tooMany(record.bindPoses.count, record.bindPoses.bitSize) ||
      tooMany(record.normals.count, record.normals.bitSize) ||
      tooMany(record.normalSigns.count, record.normalSigns.bitSize) ||
      tooMany(record.tangents.count, record.tangents.bitSize) ||
      tooMany(record.tangentSigns.count, record.tangentSigns.bitSize) ||
      tooMany(record.weights.count, record.weights.bitSize) ||
      tooMany(record.boneIndices.count, record.boneIndices.bitSize) ||
      tooMany(record.triangles.count, record.triangles.bitSize) || tooMany(record.colors.count, record.colors.bitSize)) {
    return "a packed vector claims more values than its bytes can stand for";
  }
  if (record.vertices.count % 3 != 0) return "its packed positions are not whole vertices";
  const uint32_t n = record.vertices.count / 3;
  if (record.uv.count != 0 && uint64_t{record.uv.count} != uint64_t{2} * n && uint64_t{record.uv.count} != uint64_t{4} * n) {
    return "its packed texture coordinates do not match the vertex count";
  }
  if (record.bindPoses.count % 16 != 0) return "its packed bind poses are not whole matrices";

  mesh.indexBuffer_.assign(size_t{2} * record.triangles.count, 0);
  if (record.triangles.count != 0) record.triangles.UnpackInts(reinterpret_cast<uint16_t*>(mesh.indexBuffer_.data()));

  uint32_t mask = 0;
  if (record.vertices.count != 0) mask |= kMaskPosition;
  if (record.normals.count != 0) mask |= kMaskNormal;
  if (record.colors.count != 0) mask |= kMaskColor;
  if (record.uv.count != 0) mask |= kMaskUv0;
  if (record.uv.count != 0 && uint64_t{record.uv.count} == uint64_t{4} * n) mask |= kMaskUv1;
  if (record.tangents.count != 0) mask |= kMaskTangent;
  // Decompressed values are full precision; the after-load step lays them
  // out in the device's formats.
  mesh.ResizeVertices(n, mask, mesh.GetStreamLayout(), GetVertexFormatVariant(0));
  MeshVertexData& vertexData = mesh.vertexData_;
  if (vertexData.GetVertexCount() != n || (n != 0 && mask != 0 && vertexData.GetData() == nullptr)) {
    return "there is no memory for its vertices";
  }

  if (uint8_t* positions = vertexData.ChannelPointer(kChannelPosition)) {
    record.vertices.UnpackFloats(positions, 3, vertexData.ChannelStride(kChannelPosition), 0, -1);
  }
  if (record.uv.count != 0) {
    if (uint8_t* uv0 = vertexData.ChannelPointer(kChannelTexCoord0)) {
      record.uv.UnpackFloats(uv0, 2, vertexData.ChannelStride(kChannelTexCoord0), 0, n);
    }
    if (uint8_t* uv1 = vertexData.ChannelPointer(kChannelTexCoord1)) {
      record.uv.UnpackFloats(uv1, 2, vertexData.ChannelStride(kChannelTexCoord1), 2 * n, n);
    }
  }
  if (record.bindPoses.count != 0) {
    mesh.bindPoses_.resize(record.bindPoses.count / 16);
    record.bindPoses.UnpackFloats(mesh.bindPoses_.data(), 16, 64, 0, -1);
  }
  if (uint8_t* normals = vertexData.ChannelPointer(kChannelNormal)) {
    if (const char* problem = UnpackDirections(record.normals, record.normalSigns, normals,
                                               vertexData.ChannelStride(kChannelNormal), n, false)) {
      return problem;
    }
  }
  if (uint8_t* tangents = vertexData.ChannelPointer(kChannelTangent)) {
    if (const char* problem = UnpackDirections(record.tangents, record.tangentSigns, tangents,
                                               vertexData.ChannelStride(kChannelTangent), n, true)) {
      return problem;
    }
  }
  if (uint8_t* colors = vertexData.ChannelPointer(kChannelColor)) {
    Scratch<uint32_t> words = MakeScratch<uint32_t>(record.colors.count);
    record.colors.UnpackInts(words.data());
    CopyIntoChannel(colors, vertexData.ChannelStride(kChannelColor), words.data(),
                    std::min<uint32_t>(n, record.colors.count));
  }
  if (record.weights.count != 0) {
    mesh.skin_.assign(n, BoneInfluence());
    Scratch<uint32_t> weights = MakeScratch<uint32_t>(record.weights.count);
    Scratch<uint32_t> bones = MakeScratch<uint32_t>(record.boneIndices.count);
    record.weights.UnpackInts(weights.data());
    record.boneIndices.UnpackInts(bones.data());
    size_t nextBone = 0;
    uint32_t vertex = 0;
    uint32_t k = 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < weights.size() && vertex < n; ++i) {
      if (nextBone >= bones.size()) return "its packed skin runs out of bone indices";
      BoneInfluence& influence = mesh.skin_[vertex];
      const uint32_t q = weights[i];
      influence.weight[k] = static_cast<float>(q) / 31.0f;
      influence.boneIndex[k] = static_cast<int32_t>(bones[nextBone++]);
      ++k;
      sum += q;
      if (sum >= 31) {
        for (; k < 4; ++k) {
          influence.weight[k] = 0.0f;
          influence.boneIndex[k] = 0;
        }
      } else if (k == 3) {
        if (nextBone >= bones.size()) return "its packed skin runs out of bone indices";
        influence.weight[3] = static_cast<float>(31 - sum) / 31.0f;
        influence.boneIndex[3] = static_cast<int32_t>(bones[nextBone++]);
        k = 4;
      }
      if (k == 4) {
        ++vertex;
        k = 0;
        sum = 0;
      }
    }
  }
  return nullptr;
}

}  // namespace orrery
