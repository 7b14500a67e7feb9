// Particles drawn as copies of up to four meshes: each particle picks a
// mesh by its seed, and its copy is placed at its position, turned by its
// rotation about its rotation axis, scaled by its drawn size and tinted by
// its colour, on the CPU, into the device's dynamic vertex buffer with
// 16-bit indices, in batches drawn with the effect's world matrix.
//
// A batch is closed before a particle's copy would take it past 65,536
// vertices or 32,000 indices, so no 16-bit index ever wraps; a mesh of more
// vertices is not usable here. Mesh indices are content: a triangle naming
// a vertex past the mesh's end is left out.
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4.h"

namespace orrery {

class MeshAsset;
class ParticleBuffer;
struct ParticleRenderValues;
struct PassChannelSet;

inline constexpr int32_t kMaxMeshParticleSources = 4;
// The per-particle stream constant of the mesh choice.
inline constexpr int32_t kMeshChoiceStream = -1135456673;
inline constexpr uint32_t kMeshBatchVertexLimit = 65536;
inline constexpr uint32_t kMeshBatchIndexLimit = 32000;
// The channels of the copies: position, colour and the first uv always.
inline constexpr uint32_t kMeshParticleBaseChannels = 13;

// One usable mesh: its channels (a missing one reads a constant with
// stride 0) and its triangle-list indices.
struct MeshDrawSource {
  int32_t vertexCount = 0;
  const uint8_t* position = nullptr;
  uint32_t positionStride = 0;
  const uint8_t* normal = nullptr;
  uint32_t normalStride = 0;
  const uint8_t* tangent = nullptr;
  uint32_t tangentStride = 0;
  const uint8_t* color = nullptr;
  uint32_t colorStride = 0;
  const uint8_t* uv = nullptr;
  uint32_t uvStride = 0;
  const uint16_t* indices = nullptr;
  int32_t indexCount = 0;
  // Indices of the triangles every corner of which names a vertex.
  int32_t usableIndexCount = 0;
  int32_t refusedTriangles = 0;
};

// The source of a mesh with its triangle-list indices; false (the slot is
// unusable) without vertex data, positions, indices or usable triangles,
// or with more vertices than a batch holds.
bool MakeMeshDrawSource(const MeshAsset* mesh, const uint16_t* indices, int32_t indexCount, MeshDrawSource& out);
// The source a particle's seed picks among n: the first i with
// i / n <= r <= (i + 1) / n; -1 when none (n of 0).
int32_t ChooseMeshSource(uint32_t seed, int32_t n);
// The copies' channels for a pass asking for `passChannels`: 13, 15 or 47.
uint32_t MeshParticleChannels(uint32_t passChannels);
// Draws every particle of the buffer as a copy of its source; sources are
// taken in slot order up to the first unusable one (its index count 0). A
// batch that cannot be mapped ends the draw. The particles drawn.
uint32_t DrawMeshParticles(const MeshDrawSource* sources, int32_t slotCount, const Matrix4x4& world,
                           const ParticleBuffer& buffer, const ParticleRenderValues& values,
                           const PassChannelSet* channels, uint32_t passChannels);

}  // namespace orrery
