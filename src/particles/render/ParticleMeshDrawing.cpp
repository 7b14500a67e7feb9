/*
 * Turns meshes into flat tables of channel pointers and strides, then writes one transformed,
 * tinted copy per particle into the device's dynamic vertex buffer. MakeMeshDrawSource must have
 * filled the slots before DrawMeshParticles reads them; a slot holds raw pointers into the mesh
 * and the index array, so both have to outlive the draw. Each batch is walked twice, first to add
 * up its size and then to write it. The two walks agree because the mesh choice depends on nothing
 * but the seed and the number of usable slots, and because triangles are refused by the same test
 * when counted and when written.
 */
#include "particles/render/ParticleMeshDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/Quaternion.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleRandom.h"
#include "particles/render/ParticleRenderValues.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

// Four floats, since the widest reader, the tangent, copies 16 bytes; with stride 0 every vertex
// reads these same bytes.
constexpr float kZeroValues[4] = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr uint8_t kWhite[4] = {255, 255, 255, 255};

// A float channel of at least `dimension` components, or null.
const uint8_t* FloatChannel(const MeshAsset& mesh, int32_t channel, uint8_t dimension, uint32_t& stride) {
  // Cleared before any early return, so a refused channel leaves stride 0, which the constant put
  // in its place relies on.
  stride = 0;
  const uint8_t* pointer = mesh.GetChannelPointer(channel);
  if (pointer == nullptr) return nullptr;
  const VertexChannelFormat format = mesh.GetVertexData().ChannelFormat(channel);
  // Extra components are accepted: readers take the first `dimension` floats and the stride steps
  // over the rest.
  if (format.format != kFormatFloat32 || format.dimension < dimension) return nullptr;
  stride = mesh.GetChannelStride(channel);
  return pointer;
}

// Vertex v's three floats, each read on its own: straight into registers,
// where a 12-byte copy would go through the stack.
Vector3 ReadVector3(const uint8_t* base, size_t stride, int32_t v) {
  const uint8_t* at = base + stride * static_cast<size_t>(v);
  float x, y, z;
  std::memcpy(&x, at, sizeof(x));
  std::memcpy(&y, at + 4, sizeof(y));
  std::memcpy(&z, at + 8, sizeof(z));
  return Vector3(x, y, z);
}

// Counts the leading run of usable slots, so a particle's choice in [0, n) indexes the array
// directly. A gap hides what follows it: with slots 0 and 2 filled and 1 empty, the result is 1.
uint32_t UsableSources(const MeshDrawSource* sources, int32_t slotCount) {
  uint32_t n = 0;
  for (int32_t i = 0; i < std::min(slotCount, kMaxMeshParticleSources); ++i) {
    if (sources[i].usableIndexCount <= 0 || sources[i].position == nullptr) break;
    ++n;
  }
  return n;
}

}  // namespace

bool MakeMeshDrawSource(const MeshAsset* mesh, const uint16_t* indices, int32_t indexCount, MeshDrawSource& out) {
  // Reset first, so a mesh refused below leaves a usable index count of 0, the mark UsableSources
  // stops at.
  out = MeshDrawSource{};
  if (mesh == nullptr || indices == nullptr || indexCount < 3) return false;
  const uint32_t vertices = mesh->GetVertexCount();
  // At exactly 65,536 vertices the highest index is 65,535, the last that 16 bits hold.
  if (vertices == 0 || vertices > kMeshBatchVertexLimit) return false;
  out.position = FloatChannel(*mesh, kChannelPosition, 3, out.positionStride);
  if (out.position == nullptr) return false;
  out.vertexCount = static_cast<int32_t>(vertices);
  out.normal = FloatChannel(*mesh, kChannelNormal, 3, out.normalStride);
  out.tangent = FloatChannel(*mesh, kChannelTangent, 4, out.tangentStride);
  out.uv = FloatChannel(*mesh, kChannelTexCoord0, 2, out.uvStride);
  const uint8_t* color = mesh->GetChannelPointer(kChannelColor);
  const VertexChannelFormat colorFormat =
      mesh->HasChannel(kChannelColor) ? mesh->GetVertexData().ChannelFormat(kChannelColor) : VertexChannelFormat{};
  // Colours are read as four bytes per vertex, so float colours, or ones without four components,
  // fall back to white.
  if (color != nullptr && colorFormat.format != kFormatFloat32 && colorFormat.dimension == 4) {
    out.color = color;
    out.colorStride = mesh->GetChannelStride(kChannelColor);
  }
  // The constants of the missing channels, read with stride 0.
  if (out.normal == nullptr) out.normal = reinterpret_cast<const uint8_t*>(kZeroValues);
  if (out.tangent == nullptr) out.tangent = reinterpret_cast<const uint8_t*>(kZeroValues);
  if (out.uv == nullptr) out.uv = reinterpret_cast<const uint8_t*>(kZeroValues);
  // White leaves the tint unchanged: ((255 + 1) * t) >> 8 is t.
  if (out.color == nullptr) out.color = kWhite;
  out.indices = indices;
  out.indexCount = indexCount;
  // An incomplete triangle at the end is ignored: with 8 indices, t takes 0 and 3 and the last two
  // indices are unused.
  for (int32_t t = 0; t + 2 < indexCount; t += 3) {
    if (indices[t] < vertices && indices[t + 1] < vertices && indices[t + 2] < vertices)
      out.usableIndexCount += 3;
    else
      ++out.refusedTriangles;
  }
  return out.usableIndexCount > 0;
}

int32_t ChooseMeshSource(uint32_t seed, int32_t n) {
  if (n <= 0) return -1;
  const float r = ParticleRandomValue(seed, kMeshChoiceStream);
  // Both ends of a range count, so a value on a border goes to the lower slot: with n of 4, r =
  // 0.25 picks 0, and r = 1 still picks 3.
  for (int32_t i = 0; i < n; ++i) {
    const float low = static_cast<float>(i) / static_cast<float>(n);
    const float high = static_cast<float>(i + 1) / static_cast<float>(n);
    if (low <= r && r <= high) return i;
  }
  return -1;
}

uint32_t MeshParticleChannels(uint32_t passChannels) {
  const uint32_t normal = 1u << kChannelNormal, tangent = 1u << kChannelTangent;
  uint32_t mask = passChannels & (normal | tangent);
  // Tangents bring normals with them, so a pass asking for tangents alone gets 47, not 45.
  if ((mask & tangent) != 0) mask |= normal;
  return mask | kMeshParticleBaseChannels;
}

uint32_t DrawMeshParticles(const MeshDrawSource* sources, int32_t slotCount, const Matrix4x4& world,
                           const ParticleBuffer& buffer, const ParticleRenderValues& values,
                           const PassChannelSet* channels, uint32_t passChannels) {
  const uint32_t n = sources != nullptr ? UsableSources(sources, slotCount) : 0;
  if (n == 0) return 0;
  RenderDevice* device = GetRenderDevice();
  const VertexBatchLayout* context = DrawContextOf(channels);
  if (device == nullptr || context == nullptr) return 0;
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  if (dynamic == nullptr) return 0;
  const uint32_t mask = MeshParticleChannels(passChannels);
  const bool withNormal = (mask & (1u << kChannelNormal)) != 0;
  const bool withTangent = (mask & (1u << kChannelTangent)) != 0;
  float view[16];
  std::memcpy(view, device->GetViewMatrix(), sizeof(view));
  // The smallest of the three sizes bounds every index into the buffer, the colours and the sizes.
  const uint32_t count = std::min({buffer.Count(), values.colors.Size(), values.sizes.Size()});
  uint32_t drawn = 0;
  for (uint32_t at = 0; at < count;) {
    // The batch: particles in order while their copies fit.
    uint32_t vertices = 0, indices = 0, end = at;
    for (; end < count; ++end) {
      const int32_t s = ChooseMeshSource(buffer.randomSeed[end], static_cast<int32_t>(n));
      if (s < 0) continue;
      const uint32_t v = static_cast<uint32_t>(sources[s].vertexCount);
      const uint32_t i = static_cast<uint32_t>(sources[s].usableIndexCount);
      // The first copy is taken whatever its index count, so each batch moves forward even when
      // one mesh alone exceeds the index limit. For a mesh of 24 vertices and 36 indices, 888
      // copies make 31,968 indices; the next would make 32,004 and starts a new batch.
      if (vertices != 0 && (vertices + v > kMeshBatchVertexLimit || indices + i > kMeshBatchIndexLimit)) break;
      vertices += v;
      indices += i;
    }
    // Still zero only when the scan ran to the end without finding a particle that has a source,
    // so nothing remains to draw.
    if (vertices == 0) break;
    void* vertexOut = nullptr;
    uint16_t* indexOut = nullptr;
    if (!dynamic->GetChunk(mask, static_cast<int32_t>(vertices), static_cast<int32_t>(indices),
                           kDynamicIndexedTriangles, &vertexOut, &indexOut) ||
        vertexOut == nullptr || indexOut == nullptr)
      break;
    uint8_t* write = static_cast<uint8_t*>(vertexOut);
    uint32_t written = 0, indexWritten = 0;
    for (uint32_t p = at; p < end; ++p) {
      const int32_t s = ChooseMeshSource(buffer.randomSeed[p], static_cast<int32_t>(n));
      if (s < 0) continue;
      const MeshDrawSource& source = sources[s];
      const Vector3 axis =
          buffer.hasRotationAxis ? NormalizeVector3Safe(buffer.rotationAxis[p], ForwardAxisVector) : ForwardAxisVector;
      // A quaternion takes the sine and cosine of half the angle; the rotation is in radians.
      const float half = 0.5f * buffer.rotation[p];
      const float sine = std::sin(half);
      const Quaternion q(axis.x * sine, axis.y * sine, axis.z * sine, std::cos(half));
      Matrix4x4 turn;
      // Normals and tangents use this matrix without the size, so scaling a particle does not
      // change their length; the scale is uniform, so their direction needs no correction either.
      turn.SetTR(buffer.position[p], q);
      Matrix4x4 place;
      const float size = values.sizes[p];
      place.SetTRS(buffer.position[p], q, Vector3(size, size, size));
      const ColorRGBA32 tint = values.colors[p];
      const uint8_t tintBytes[4] = {tint.r, tint.g, tint.b, tint.a};
      // A mesh without colours (stride 0) gives every vertex the same tinted
      // bytes: worked out once per copy.
      const bool oneColor = source.colorStride == 0;
      // Adding 1 before the shift lets 255 act as a full 1: a mesh byte of 127 with a tint of 200
      // gives (128 * 200) >> 8 = 100. The largest result is 255, so the cast loses nothing.
      uint8_t tinted[4];
      for (int k = 0; k < 4; ++k)
        tinted[k] = static_cast<uint8_t>(((static_cast<uint32_t>(source.color[k]) + 1u) * tintBytes[k]) >> 8);
      // The source's pointers and strides in locals: the vertex bytes are
      // written through a byte pointer, which may alias anything, and would
      // make every vertex load them from the source again.
      const int32_t vertexCount = source.vertexCount;
      // Copies of the matrices whose addresses never leave this function (the
      // originals went to SetTR and SetTRS), so that the writes cannot alias
      // them either.
      const Matrix4x4 placeAt = place;
      const Matrix4x4 turnAt = turn;
      const uint8_t* const positions = source.position;
      const size_t positionStride = source.positionStride;
      const uint8_t* const normals = source.normal;
      const size_t normalStride = source.normalStride;
      const uint8_t* const colors = source.color;
      const size_t colorStride = source.colorStride;
      const uint8_t* const uvs = source.uv;
      const size_t uvStride = source.uvStride;
      const uint8_t* const tangents = source.tangent;
      const size_t tangentStride = source.tangentStride;
      for (int32_t v = 0; v < vertexCount; ++v) {
        // The order of writes is the vertex layout for the mask: position, normal, colour, uv,
        // tangent. That makes 24 bytes for mask 13, 36 for 15 and 52 for 47; a write added or
        // moved here would shift everything after it.
        const Vector3 position = placeAt.MultiplyPoint3(ReadVector3(positions, positionStride, v));
        std::memcpy(write, &position, sizeof(position));
        write += sizeof(position);
        if (withNormal) {
          const Vector3 normal = turnAt.MultiplyVector3(ReadVector3(normals, normalStride, v));
          std::memcpy(write, &normal, sizeof(normal));
          write += sizeof(normal);
        }
        if (oneColor) {
          std::memcpy(write, tinted, 4);
        } else {
          const uint8_t* meshColor = colors + colorStride * static_cast<size_t>(v);
          for (int k = 0; k < 4; ++k)
            write[k] = static_cast<uint8_t>(((static_cast<uint32_t>(meshColor[k]) + 1u) * tintBytes[k]) >> 8);
        }
        write += 4;
        std::memcpy(write, uvs + uvStride * static_cast<size_t>(v), 2 * sizeof(float));
        write += 2 * sizeof(float);
        if (withTangent) {
          float tangent[4];
          std::memcpy(tangent, tangents + tangentStride * static_cast<size_t>(v), sizeof(tangent));
          const Vector3 turned = turnAt.MultiplyVector3(Vector3(tangent[0], tangent[1], tangent[2]));
          // Only the direction is turned; the fourth component passes through as stored.
          const float out[4] = {turned.x, turned.y, turned.z, tangent[3]};
          std::memcpy(write, out, sizeof(out));
          write += sizeof(out);
        }
      }
      // Indices in the mesh count from its own first vertex, so each copy adds the vertices
      // already in the batch: after one copy of 24, corner 5 becomes 29.
      const uint32_t verticesBefore = written;
      for (int32_t t = 0; t + 2 < source.indexCount; t += 3) {
        const uint16_t* corner = source.indices + t;
        const uint32_t limit = static_cast<uint32_t>(source.vertexCount);
        // Must stay the same test as the one behind usableIndexCount, which sized the chunk; a
        // looser one here would write past the reserved indices.
        if (corner[0] >= limit || corner[1] >= limit || corner[2] >= limit) continue;
        indexOut[indexWritten] = static_cast<uint16_t>(corner[0] + verticesBefore);
        indexOut[indexWritten + 1] = static_cast<uint16_t>(corner[1] + verticesBefore);
        indexOut[indexWritten + 2] = static_cast<uint16_t>(corner[2] + verticesBefore);
        indexWritten += 3;
      }
      written += static_cast<uint32_t>(source.vertexCount);
      ++drawn;
    }
    // The chunk is released with the counts actually written before it is drawn.
    dynamic->ReleaseChunk(static_cast<int32_t>(written), static_cast<int32_t>(indexWritten));
    // Every batch is drawn with the view saved on entry; the world matrix is the effect's, as the
    // vertices already hold each particle's own placement.
    device->SetViewMatrix(view);
    device->SetWorldMatrix(world.m);
    dynamic->DrawChunk(*context);
    at = end;
  }
  // After a failed chunk this still counts the copies of the batches drawn before it.
  return drawn;
}

}  // namespace orrery
