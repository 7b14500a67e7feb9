// Software vertex skinning: the job operations and the two kernel families
// (portable and SSE2) that blend 1, 2 or 4 bone matrices per vertex and
// transform the position, and optionally the normal and the tangent.
#pragma once

#include <cstdint>

#include "render/device/MeshDeviceServices.h"

namespace orrery {

// Influence records by bones per vertex (indices are palette indices). One
// bone: a bare int32 index. Four bones: the mesh's BoneInfluence record.
struct SkinInfluence2 {
  float weight[2];
  int32_t boneIndex[2];
};
struct SkinInfluence4 {
  float weight[4];
  int32_t boneIndex[4];
};
static_assert(sizeof(SkinInfluence2) == 16 && sizeof(SkinInfluence4) == 32, "influence record sizes");

// Bytes of the scratch vertices of the SSE path, and the largest stride
// that fits them.
inline constexpr int32_t kSkinningScratchVertexBytes = 48;

// Every field zero.
void ClearSkinningJob(SkinningJob& job);
// boneCount x 64 bytes, 64-byte aligned; false when the allocation failed
// (the job then has no palette).
bool AllocateSkinningPalette(SkinningJob& job, int32_t boneCount);
// Frees the palette when there is one.
void ReleaseSkinningPalette(SkinningJob& job);

// The SSE2 kernel for the job when one applies; false (nothing written)
// when the processor lacks SSE2, copySize is not 0, the vertex parts or
// bone count have no SSE member, or the layout does not fit it (strides
// above 48 bytes, normal not at 12, tangent not at 24).
bool RunSkinningJobSse(const SkinningJob& job);
// The portable kernel for the job (nothing for an unsupported bone count).
void RunSkinningJobPortable(const SkinningJob& job);
// The SSE kernel, else the portable one.
void RunSkinningJob(const SkinningJob& job);
// The job-queue entry: RunSkinningJob on a SkinningJob*, result 0.
int32_t SkinningJobEntry(void* job);

// The inverse square root the portable kernels scale by (bit estimate and
// one Newton step, single precision).
float SkinningInverseSqrt(float s);

}  // namespace orrery
