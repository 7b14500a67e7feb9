#include "mesh/skinning/SkinningKernels.h"

#include <cstring>

#include "core/math/CpuFeatures.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/PlatformMutex.h"
#include "render/device/DeviceAllocationLabels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orrery {

namespace {

constexpr int32_t kPaletteEntryFloats = 16;
constexpr int32_t kPositionBytes = 12;
constexpr int32_t kNormalBytes = 12;
constexpr int32_t kTangentBytes = 16;
// The fixed layout of the SSE members.
constexpr int32_t kSseNormalOffset = 12;
constexpr int32_t kSseTangentOffset = 24;

float ReadFloat(const uint8_t* p) {
  float value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}
void WriteFloat(uint8_t* p, float value) { std::memcpy(p, &value, sizeof(value)); }

int32_t InfluenceRecordBytes(int32_t bonesPerVertex) {
  switch (bonesPerVertex) {
    case 1:
      return 4;
    case 2:
      return static_cast<int32_t>(sizeof(SkinInfluence2));
    case 4:
      return static_cast<int32_t>(sizeof(SkinInfluence4));
    default:
      return 0;
  }
}

// Whether a part of `bytes` at `offset` lies inside a vertex of `stride`.
bool FitsInVertex(int32_t offset, int32_t bytes, int32_t stride) {
  return offset >= 0 && static_cast<int64_t>(offset) + bytes <= stride;
}

// A job both kernel families can run without touching memory outside its
// vertices: every part it reads or writes lies inside both strides. The
// renderer builds only such jobs; this guards hand-made ones.
bool IsRunnableJob(const SkinningJob& job) {
  if (job.vertexCount <= 0 || job.source == nullptr || job.output == nullptr || job.palette == nullptr ||
      job.influences == nullptr || InfluenceRecordBytes(job.bonesPerVertex) == 0) {
    return false;
  }
  for (const int32_t stride : {job.inputStride, job.outputStride}) {
    if (!FitsInVertex(0, kPositionBytes, stride)) return false;
    if (job.hasNormals != 0 && !FitsInVertex(job.normalOffset, kNormalBytes, stride)) return false;
    if (job.hasNormals != 0 && job.hasTangents != 0 && !FitsInVertex(job.tangentOffset, kTangentBytes, stride)) {
      return false;
    }
    if (job.copySize != 0 && (job.copySize < 0 || !FitsInVertex(job.copyOffset, job.copySize & ~3, stride))) {
      return false;
    }
  }
  return true;
}

// ---- Portable members ----

template <int Bones>
void BlendMatrix(const float* palette, const uint8_t* influences, int32_t vertex, float out[16]) {
  if constexpr (Bones == 1) {
    int32_t bone;
    std::memcpy(&bone, influences + static_cast<size_t>(vertex) * 4, sizeof(bone));
    std::memcpy(out, palette + static_cast<size_t>(bone) * kPaletteEntryFloats, sizeof(float) * 16);
  } else if constexpr (Bones == 2) {
    SkinInfluence2 record;
    std::memcpy(&record, influences + static_cast<size_t>(vertex) * sizeof(record), sizeof(record));
    const float* a = palette + static_cast<size_t>(record.boneIndex[0]) * kPaletteEntryFloats;
    const float* b = palette + static_cast<size_t>(record.boneIndex[1]) * kPaletteEntryFloats;
    for (int e = 0; e < 16; ++e) out[e] = record.weight[0] * a[e] + record.weight[1] * b[e];
  } else {
    SkinInfluence4 record;
    std::memcpy(&record, influences + static_cast<size_t>(vertex) * sizeof(record), sizeof(record));
    const float* m[4];
    for (int k = 0; k < 4; ++k) m[k] = palette + static_cast<size_t>(record.boneIndex[k]) * kPaletteEntryFloats;
    for (int e = 0; e < 16; ++e) {
      out[e] = record.weight[0] * m[0][e] + record.weight[1] * m[1][e] + record.weight[2] * m[2][e] +
               record.weight[3] * m[3][e];
    }
  }
}

// The upper-left 3x3 of b times (x, y, z), scaled to unit length.
void TransformDirectionUnit(const float b[16], const uint8_t* in, uint8_t* out) {
  const float x = ReadFloat(in), y = ReadFloat(in + 4), z = ReadFloat(in + 8);
  float rx = b[0] * x + b[4] * y + b[8] * z;
  float ry = b[1] * x + b[5] * y + b[9] * z;
  float rz = b[2] * x + b[6] * y + b[10] * z;
  const float r = SkinningInverseSqrt(rx * rx + ry * ry + rz * rz);
  WriteFloat(out, rx * r);
  WriteFloat(out + 4, ry * r);
  WriteFloat(out + 8, rz * r);
}

void CopyWords(const uint8_t* in, uint8_t* out, int32_t offset, int32_t size) {
  const int32_t words = size / 4;
  if (words > 0) std::memmove(out + offset, in + offset, static_cast<size_t>(words) * 4);
}

template <int Bones, bool Normals, bool Tangents>
void SkinPortable(const SkinningJob& job) {
  const auto* influences = static_cast<const uint8_t*>(job.influences);
  const uint8_t* in = job.source;
  auto* out = static_cast<uint8_t*>(job.output);
  float b[16];
  for (int32_t v = 0; v < job.vertexCount; ++v, in += job.inputStride, out += job.outputStride) {
    BlendMatrix<Bones>(job.palette, influences, v, b);
    const float x = ReadFloat(in), y = ReadFloat(in + 4), z = ReadFloat(in + 8);
    WriteFloat(out, b[0] * x + b[4] * y + b[8] * z + b[12]);
    WriteFloat(out + 4, b[1] * x + b[5] * y + b[9] * z + b[13]);
    WriteFloat(out + 8, b[2] * x + b[6] * y + b[10] * z + b[14]);
    if constexpr (Normals) TransformDirectionUnit(b, in + job.normalOffset, out + job.normalOffset);
    // The unchanged range goes after the normal and before the tangent.
    CopyWords(in, out, job.copyOffset, job.copySize);
    if constexpr (Tangents) {
      TransformDirectionUnit(b, in + job.tangentOffset, out + job.tangentOffset);
      std::memcpy(out + job.tangentOffset + 12, in + job.tangentOffset + 12, 4);
    }
  }
}

using PortableMember = void (*)(const SkinningJob&);

// Rows: position only, with normals, with normals and tangents; columns: 1, 2, 4 bones.
constexpr PortableMember kPortableMembers[3][3] = {
    {SkinPortable<1, false, false>, SkinPortable<2, false, false>, SkinPortable<4, false, false>},
    {SkinPortable<1, true, false>, SkinPortable<2, true, false>, SkinPortable<4, true, false>},
    {SkinPortable<1, true, true>, SkinPortable<2, true, true>, SkinPortable<4, true, true>},
};

int32_t BoneColumn(int32_t bonesPerVertex) {
  switch (bonesPerVertex) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      return -1;
  }
}

#if defined(__SSE2__)

// ---- SSE members ----

// The four columns of the blended matrix.
struct Columns {
  __m128 c0, c1, c2, c3;
};

template <int Bones>
inline Columns BlendColumns(const float* palette, const uint8_t* influences, int32_t vertex) {
  Columns c;
  if constexpr (Bones == 1) {
    int32_t bone;
    std::memcpy(&bone, influences + static_cast<size_t>(vertex) * 4, sizeof(bone));
    const float* m = palette + static_cast<size_t>(bone) * kPaletteEntryFloats;
    c.c0 = _mm_load_ps(m);
    c.c1 = _mm_load_ps(m + 4);
    c.c2 = _mm_load_ps(m + 8);
    c.c3 = _mm_load_ps(m + 12);
  } else {
    constexpr int kRecordBytes = Bones == 2 ? 16 : 32;
    const uint8_t* record = influences + static_cast<size_t>(vertex) * kRecordBytes;
    float weight[Bones];
    int32_t bone[Bones];
    std::memcpy(weight, record, sizeof(weight));
    std::memcpy(bone, record + sizeof(weight), sizeof(bone));
    const float* m = palette + static_cast<size_t>(bone[0]) * kPaletteEntryFloats;
    __m128 w = _mm_set1_ps(weight[0]);
    c.c0 = _mm_mul_ps(_mm_load_ps(m), w);
    c.c1 = _mm_mul_ps(_mm_load_ps(m + 4), w);
    c.c2 = _mm_mul_ps(_mm_load_ps(m + 8), w);
    c.c3 = _mm_mul_ps(_mm_load_ps(m + 12), w);
    for (int k = 1; k < Bones; ++k) {
      m = palette + static_cast<size_t>(bone[k]) * kPaletteEntryFloats;
        w = _mm_set1_ps(weight[k]);
      c.c0 = _mm_add_ps(c.c0, _mm_mul_ps(_mm_load_ps(m), w));
      c.c1 = _mm_add_ps(c.c1, _mm_mul_ps(_mm_load_ps(m + 4), w));
      c.c2 = _mm_add_ps(c.c2, _mm_mul_ps(_mm_load_ps(m + 8), w));
      c.c3 = _mm_add_ps(c.c3, _mm_mul_ps(_mm_load_ps(m + 12), w));
    }
  }
  return c;
}

inline __m128 Splat(__m128 v, int lane) {
  switch (lane) {
    case 0:
      return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    case 1:
      return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    default:
      return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
  }
}

inline __m128 TransformDirection(const Columns& c, __m128 d) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.c0, Splat(d, 0)), _mm_mul_ps(c.c1, Splat(d, 1))),
                    _mm_mul_ps(c.c2, Splat(d, 2)));
}

// Writes lanes x, y and z only: the fourth lane of positions and normals
// is never written.
inline void StoreXyz(uint8_t* out, __m128 v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(out), v);
  _mm_store_ss(reinterpret_cast<float*>(out + 8), _mm_movehl_ps(v, v));
}

template <int Bones, bool Normals, bool Tangents>
void SkinSse(const uint8_t* source, uint8_t* output, int32_t count, const float* palette, const void* influencesIn,
             int32_t inputStride, int32_t outputStride) {
  const auto* influences = static_cast<const uint8_t*>(influencesIn);
  _mm_prefetch(reinterpret_cast<const char*>(influences), _MM_HINT_NTA);
  _mm_prefetch(reinterpret_cast<const char*>(source), _MM_HINT_NTA);
  _mm_prefetch(reinterpret_cast<const char*>(source) + 32, _MM_HINT_NTA);
  const __m128 zero = _mm_setzero_ps();
  // Lanes x, y, z of the tangent from the result, w from the input.
  const __m128 xyzMask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  // Only the source stream is prefetched: a palette of a few kilobytes stays
  // in the first-level cache, and prefetching its entries for every vertex
  // (eight instructions a vertex with four bones) measured slower.
  for (int32_t v = 0; v < count; ++v, source += inputStride, output += outputStride) {
    _mm_prefetch(reinterpret_cast<const char*>(source) + 64, _MM_HINT_NTA);
    const Columns c = BlendColumns<Bones>(palette, influences, v);
    const __m128 p = _mm_loadu_ps(reinterpret_cast<const float*>(source));
    StoreXyz(output, _mm_add_ps(TransformDirection(c, p), c.c3));
    if constexpr (Normals) {
      const __m128 n = TransformDirection(c, _mm_loadu_ps(reinterpret_cast<const float*>(source + kSseNormalOffset)));
      __m128 t = zero;
      __m128 tIn = zero;
      if constexpr (Tangents) {
        tIn = _mm_loadu_ps(reinterpret_cast<const float*>(source + kSseTangentOffset));
        t = TransformDirection(c, tIn);
      }
      // Squared lengths side by side: lane 0 the normal's, lane 1 the
      // tangent's; a zero length keeps a zero vector.
      const __m128 nn = _mm_mul_ps(n, n);
      const __m128 tt = _mm_mul_ps(t, t);
      const __m128 lo = _mm_unpacklo_ps(nn, tt);
      const __m128 hi = _mm_unpackhi_ps(nn, tt);
      const __m128 sum = _mm_add_ps(_mm_add_ps(lo, _mm_movehl_ps(lo, lo)), hi);
      const __m128 scale = _mm_and_ps(_mm_rcp_ps(_mm_sqrt_ps(sum)), _mm_cmpgt_ps(sum, zero));
      StoreXyz(output + kSseNormalOffset, _mm_mul_ps(n, _mm_shuffle_ps(scale, scale, _MM_SHUFFLE(0, 0, 0, 0))));
      if constexpr (Tangents) {
        const __m128 tUnit = _mm_mul_ps(t, _mm_shuffle_ps(scale, scale, _MM_SHUFFLE(1, 1, 1, 1)));
        const __m128 merged = _mm_or_ps(_mm_and_ps(xyzMask, tUnit), _mm_andnot_ps(xyzMask, tIn));
        _mm_storeu_ps(reinterpret_cast<float*>(output + kSseTangentOffset), merged);
      }
    }
  }
}

using SseMember = void (*)(const uint8_t*, uint8_t*, int32_t, const float*, const void*, int32_t, int32_t);

constexpr SseMember kSseMembers[3][3] = {
    {SkinSse<1, false, false>, SkinSse<2, false, false>, SkinSse<4, false, false>},
    {SkinSse<1, true, false>, SkinSse<2, true, false>, SkinSse<4, true, false>},
    {SkinSse<1, true, true>, SkinSse<2, true, true>, SkinSse<4, true, true>},
};

#endif

}  // namespace

float SkinningInverseSqrt(float s) {
  uint32_t bits;
  std::memcpy(&bits, &s, sizeof(bits));
  bits = 0x5F3759DFu - (bits >> 1);
  float r;
  std::memcpy(&r, &bits, sizeof(r));
  return r * (1.5f - r * r * (0.5f * s));
}

void ClearSkinningJob(SkinningJob& job) { std::memset(&job, 0, sizeof(job)); }

namespace {

// Released palettes are kept for the next frame's jobs, one free list per
// power-of-two bone count, so that steady frames take no heap block for
// them. A palette block starts with a header (its size class) one cache
// line long; the palette follows it. Jobs release their palettes on
// whichever thread closes the batch: the lists take a lock.
constexpr size_t kPaletteHeaderBytes = 64;
constexpr int32_t kPaletteClassCount = 32;

struct PaletteHeader {
  int32_t sizeClass;
  PaletteHeader* next;
};

PlatformMutex& PaletteLock() {
  static PlatformMutex* lock = new PlatformMutex;  // lives for the whole run
  return *lock;
}

PaletteHeader* gFreePalettes[kPaletteClassCount] = {};

int32_t PaletteSizeClass(int32_t boneCount) {
  int32_t sizeClass = 0;
  while (sizeClass + 1 < kPaletteClassCount && (int64_t{1} << sizeClass) < boneCount) ++sizeClass;
  return sizeClass;
}

}  // namespace

bool AllocateSkinningPalette(SkinningJob& job, int32_t boneCount) {
  job.palette = nullptr;
  if (boneCount <= 0) return false;
  const int32_t sizeClass = PaletteSizeClass(boneCount);
  const size_t bones = size_t{1} << sizeClass;
  if (bones < static_cast<size_t>(boneCount)) return false;
  PaletteHeader* header = nullptr;
  PaletteLock().Lock();
  header = gFreePalettes[sizeClass];
  if (header != nullptr) gFreePalettes[sizeClass] = header->next;
  PaletteLock().Unlock();
  if (header == nullptr) {
    header = static_cast<PaletteHeader*>(LabeledAllocAligned(
        kPaletteHeaderBytes + bones * kPaletteEntryFloats * sizeof(float), 64, kLabelSkinningJobs, 0, __FILE__,
        __LINE__));
    if (header == nullptr) return false;
    header->sizeClass = sizeClass;
  }
  header->next = nullptr;
  job.palette = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(header) + kPaletteHeaderBytes);
  return true;
}

void ReleaseSkinningPalette(SkinningJob& job) {
  if (job.palette == nullptr) return;
  auto* header = reinterpret_cast<PaletteHeader*>(reinterpret_cast<unsigned char*>(job.palette) - kPaletteHeaderBytes);
  job.palette = nullptr;
  PaletteLock().Lock();
  header->next = gFreePalettes[header->sizeClass];
  gFreePalettes[header->sizeClass] = header;
  PaletteLock().Unlock();
}

bool RunSkinningJobSse(const SkinningJob& job) {
#if defined(__SSE2__)
  if (GetCpuFeatures().hasSSE2 == 0 || job.copySize != 0) return false;
  int32_t row;
  if (job.hasNormals == 0 && job.hasTangents == 0) {
    row = 0;
  } else if (job.hasNormals != 0 && job.hasTangents == 0) {
    row = 1;
  } else if (job.hasNormals != 0) {
    row = 2;
  } else {
    return false;
  }
  const int32_t column = BoneColumn(job.bonesPerVertex);
  if (column < 0) return false;
  if (job.inputStride > kSkinningScratchVertexBytes || job.outputStride > kSkinningScratchVertexBytes) return false;
  if (row >= 1 && job.normalOffset != kSseNormalOffset) return false;
  if (row == 2 && job.tangentOffset != kSseTangentOffset) return false;
  if (!IsRunnableJob(job)) return true;  // nothing to write, and no portable member could either
  const SseMember member = kSseMembers[row][column];
  auto* output = static_cast<uint8_t*>(job.output);
  const int32_t last = job.vertexCount - 1;
  if (last > 0) member(job.source, output, last, job.palette, job.influences, job.inputStride, job.outputStride);
  // The last vertex goes through scratch vertices, so that the 16-byte loads
  // of its parts never reach past the end of the caller's buffers. Only the
  // parts the member writes are copied back: whatever else the output vertex
  // holds stays as it was, as on the portable path.
  alignas(16) uint8_t scratchIn[kSkinningScratchVertexBytes] = {};
  alignas(16) uint8_t scratchOut[kSkinningScratchVertexBytes] = {};
  std::memcpy(scratchIn, job.source + static_cast<size_t>(last) * job.inputStride, job.inputStride);
  const auto* lastInfluence =
      static_cast<const uint8_t*>(job.influences) + static_cast<size_t>(last) * InfluenceRecordBytes(job.bonesPerVertex);
  member(scratchIn, scratchOut, 1, job.palette, lastInfluence, job.inputStride, job.outputStride);
  uint8_t* lastOut = output + static_cast<size_t>(last) * job.outputStride;
  const int32_t written = row == 0 ? kPositionBytes : row == 1 ? kSseNormalOffset + kNormalBytes
                                                               : kSseTangentOffset + kTangentBytes;
  std::memcpy(lastOut, scratchOut, static_cast<size_t>(written));
  return true;
#else
  (void)job;
  return false;
#endif
}

void RunSkinningJobPortable(const SkinningJob& job) {
  const int32_t column = BoneColumn(job.bonesPerVertex);
  if (column < 0 || !IsRunnableJob(job)) return;
  // Tangents without normals: positions only, tangent bytes untouched.
  const int32_t row = job.hasNormals == 0 ? 0 : job.hasTangents == 0 ? 1 : 2;
  kPortableMembers[row][column](job);
}

void RunSkinningJob(const SkinningJob& job) {
  if (!RunSkinningJobSse(job)) RunSkinningJobPortable(job);
}

int32_t SkinningJobEntry(void* job) {
  RunSkinningJob(*static_cast<const SkinningJob*>(job));
  return 0;
}

}  // namespace orrery
