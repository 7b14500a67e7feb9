// The skinning kernels: every SSE member agrees with its portable twin and
// with a double-precision reference on random meshes, and the edge cases of
// the job record behave the same on both paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/math/CpuFeatures.h"
#include "core/threads/JobQueue.h"
#include "mesh/MeshServices.h"
#include "mesh/skinning/SkinningKernels.h"
#include "mesh/MeshTestSupport.h"
#include "render/device/RecordingRenderDevice.h"

namespace orrery::skinning_kernel_tests {
namespace {

constexpr int32_t kBoneCount = 13;

// What a case skins: the vertex parts and the influence count.
struct KernelCase {
  int32_t bones;
  bool normals;
  bool tangents;
  int32_t stride;  // input and output
};

// The stride is part of the name because two cases may differ in nothing else, such as four bones
// with positions only at strides 12 and 48. Test names within a suite must be unique.
std::string KernelCaseName(const ::testing::TestParamInfo<KernelCase>& info) {
  const KernelCase& c = info.param;
  std::string name = std::to_string(c.bones) + "Bones";
  name += c.normals ? (c.tangents ? "PositionNormalTangent" : "PositionNormal") : "Position";
  return name + "Stride" + std::to_string(c.stride);
}

// A random mesh in the first-stream layout (position, normal at 12, tangent
// at 24), its influences and a palette of random affine bone matrices.
struct RandomSkin {
  std::vector<uint8_t> vertices;
  std::vector<uint8_t> influences;
  float* palette = nullptr;
  int32_t vertexCount = 0;

  RandomSkin(int32_t count, int32_t bones, int32_t stride, uint32_t seed) : vertexCount(count) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int32_t> bone(0, kBoneCount - 1);
    vertices.assign(static_cast<size_t>(count) * stride, 0);
    for (int32_t v = 0; v < count; ++v) {
      float values[10] = {unit(random) * 5, unit(random) * 5, unit(random) * 5, unit(random), unit(random),
                          unit(random), unit(random), unit(random), unit(random), unit(random) < 0 ? -1.0f : 1.0f};
      // A stride below 40 cuts the vertex short: 12 keeps the position, 24 adds the normal. With
      // 48 the last 8 bytes stay zero. All ten values are drawn in any case, so the stride does
      // not shift the random sequence.
      std::memcpy(vertices.data() + static_cast<size_t>(v) * stride, values, std::min<size_t>(40, stride));
    }
    // One bone is stored as a bare 4-byte index with an implied weight of 1. Two and four bones
    // store all weights first and then all indices, 8 bytes per influence, so the indices of a
    // four-bone record start at byte 16.
    const int32_t recordBytes = bones == 1 ? 4 : bones == 2 ? 16 : 32;
    influences.assign(static_cast<size_t>(count) * recordBytes, 0);
    for (int32_t v = 0; v < count; ++v) {
      uint8_t* record = influences.data() + static_cast<size_t>(v) * recordBytes;
      if (bones == 1) {
        const int32_t index = bone(random);
        std::memcpy(record, &index, 4);
        continue;
      }
      std::vector<float> weights(bones);
      float sum = 0;
      // The raw weights lie between 0 and 1 and are divided by their sum below, so each vertex is
      // a true weighted average of its bones.
      for (float& w : weights) sum += (w = unit(random) * 0.5f + 0.5f);
      for (int32_t k = 0; k < bones; ++k) {
        const float w = weights[k] / sum;
        const int32_t index = bone(random);
        std::memcpy(record + 4 * k, &w, 4);
        std::memcpy(record + 4 * bones + 4 * k, &index, 4);
      }
    }
    // Palettes are allocated and released through a job record, so a throwaway job serves here and
    // another one in the destructor. EXPECT is used because a fatal ASSERT cannot return from a
    // constructor.
    SkinningJob scratch = {};
    EXPECT_TRUE(AllocateSkinningPalette(scratch, kBoneCount));
    palette = scratch.palette;
    for (int32_t b = 0; b < kBoneCount; ++b) {
      // The rotation is normalised, and each axis gets its own scale between 0.5 and 1.5. The
      // compiler may evaluate the arguments in any order, so a seed can give different bones
      // elsewhere; the reference reads the same palette, so this does not matter.
      const Quaternion q = NormalizeQuaternionSafe(Quaternion(unit(random), unit(random), unit(random), unit(random)));
      Matrix4x4 m;
      m.SetTRS(Vector3(unit(random) * 3, unit(random) * 3, unit(random) * 3), q,
               Vector3(1.0f + unit(random) * 0.5f, 1.0f + unit(random) * 0.5f, 1.0f + unit(random) * 0.5f));
      std::memcpy(palette + 16 * b, m.m, 64);
    }
  }
  ~RandomSkin() {
    SkinningJob scratch = {};
    scratch.palette = palette;
    ReleaseSkinningPalette(scratch);
  }

  SkinningJob Job(const KernelCase& c, void* output) const {
    // The record is cleared first so that fields not set here, such as the copy range, start from
    // their defaults.
    SkinningJob job;
    ClearSkinningJob(job);
    job.bonesPerVertex = c.bones;
    job.influences = influences.data();
    job.boneCount = kBoneCount;
    job.source = vertices.data();
    job.output = output;
    job.inputStride = c.stride;
    job.outputStride = c.stride;
    job.normalOffset = 12;
    job.tangentOffset = 24;
    job.hasNormals = c.normals;
    job.hasTangents = c.tangents;
    job.vertexCount = vertexCount;
    job.palette = palette;
    return job;
  }
};

float At(const std::vector<uint8_t>& bytes, size_t offset) {
  float value;
  // Copying the bytes reads a float at any offset without breaking the aliasing or alignment
  // rules.
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// The blended matrix of vertex v in double precision.
void ReferenceMatrix(const RandomSkin& skin, int32_t bones, int32_t v, double out[16]) {
  const int32_t recordBytes = bones == 1 ? 4 : bones == 2 ? 16 : 32;
  const uint8_t* record = skin.influences.data() + static_cast<size_t>(v) * recordBytes;
  for (int e = 0; e < 16; ++e) out[e] = 0;
  for (int32_t k = 0; k < bones; ++k) {
    float w = 1.0f;
    int32_t index;
    if (bones == 1) {
      std::memcpy(&index, record, 4);
    } else {
      std::memcpy(&w, record + 4 * k, 4);
      std::memcpy(&index, record + 4 * bones + 4 * k, 4);
    }
    // The matrices are blended before any vertex is transformed. Elements are stored by columns,
    // so the translation ends up in out[12] to out[14].
    for (int e = 0; e < 16; ++e) out[e] += double(w) * skin.palette[16 * index + e];
  }
}

class SkinningKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(SkinningKernels, SseAndPortableAgreeWithTheReferenceOnARandomMesh) {
  if (!kBuiltWithSse || GetCpuFeatures().hasSSE2 == 0) GTEST_SKIP() << "no SSE2 on this build";
  const KernelCase c = GetParam();
  for (const int32_t count : {1, 2, 3, 517}) {
    SCOPED_TRACE("vertices " + std::to_string(count));
    RandomSkin skin(count, c.bones, c.stride, 1234u + static_cast<uint32_t>(count));
    // Both outputs start as 0xCD so that the byte checks at the end of the loop can tell written
    // bytes from untouched ones.
    std::vector<uint8_t> portable(skin.vertices.size(), 0xCD), sse(skin.vertices.size(), 0xCD);
    RunSkinningJobPortable(skin.Job(c, portable.data()));
    ASSERT_TRUE(RunSkinningJobSse(skin.Job(c, sse.data())));
    for (int32_t v = 0; v < count; ++v) {
      double b[16];
      ReferenceMatrix(skin, c.bones, v, b);
      const size_t base = static_cast<size_t>(v) * c.stride;
      const double p[3] = {At(skin.vertices, base), At(skin.vertices, base + 4), At(skin.vertices, base + 8)};
      for (int i = 0; i < 3; ++i) {
        const double expected = b[i] * p[0] + b[4 + i] * p[1] + b[8 + i] * p[2] + b[12 + i];
        // The tolerance grows with the value to follow float rounding: about 8e-5 near zero and
        // 8e-4 for an expected value of 9.
        const double tolerance = 1e-5 * (1.0 + std::fabs(expected)) * 8;
        EXPECT_NEAR(At(portable, base + 4 * i), expected, tolerance) << "portable position, vertex " << v;
        EXPECT_NEAR(At(sse, base + 4 * i), expected, tolerance) << "SSE position, vertex " << v;
      }
      const int parts = c.normals ? (c.tangents ? 2 : 1) : 0;
      for (int part = 0; part < parts; ++part) {
        const size_t at = base + (part == 0 ? 12 : 24);
        const double d[3] = {At(skin.vertices, at), At(skin.vertices, at + 4), At(skin.vertices, at + 8)};
        double r[3];
        // Directions use the blended matrix itself without its translation, not an inverse
        // transpose, although the bones scale unevenly. The length is taken after blending, so the
        // result is compared as a unit vector.
        for (int i = 0; i < 3; ++i) r[i] = b[i] * d[0] + b[4 + i] * d[1] + b[8 + i] * d[2];
        const double length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        for (int i = 0; i < 3; ++i) {
          // Both unit lengths are estimates: the portable one a bit trick
          // with one Newton step (within 0.18 %), the SSE one the
          // approximate reciprocal (12 bits).
          EXPECT_NEAR(At(portable, at + 4 * i), r[i] / length, 2e-3) << "portable part " << part << ", vertex " << v;
          EXPECT_NEAR(At(sse, at + 4 * i), r[i] / length, 2e-3) << "SSE part " << part << ", vertex " << v;
          // Two results that are each within 2e-3 of the reference could still be 4e-3 apart, so
          // this check is tighter than the two before it.
          EXPECT_NEAR(At(sse, at + 4 * i), At(portable, at + 4 * i), 3e-3) << "part " << part << ", vertex " << v;
        }
        if (part == 1) {
          EXPECT_EQ(At(portable, at + 12), At(skin.vertices, at + 12)) << "tangent sign, vertex " << v;
          EXPECT_EQ(At(sse, at + 12), At(skin.vertices, at + 12)) << "tangent sign, vertex " << v;
        }
      }
      // Bytes of the vertex that the job does not skin keep what they held.
      const size_t written = c.normals ? (c.tangents ? 40 : 24) : 12;
      // The loop is empty when the stride equals the written size. Only the cases with strides 36
      // and 48 have spare bytes to look at.
      for (size_t byte = written; byte < static_cast<size_t>(c.stride); ++byte) {
        ASSERT_EQ(portable[base + byte], 0xCD) << "portable byte " << byte << " of vertex " << v;
        ASSERT_EQ(sse[base + byte], 0xCD) << "SSE byte " << byte << " of vertex " << v;
      }
    }
  }
}

// The first nine cases pair each bone count with each set of vertex parts at the tightest stride.
// The last three repeat some of them with room left over in the vertex.
INSTANTIATE_TEST_SUITE_P(
    AllMembers, SkinningKernels,
    ::testing::Values(KernelCase{1, false, false, 12}, KernelCase{2, false, false, 12}, KernelCase{4, false, false, 12},
                    KernelCase{1, true, false, 24}, KernelCase{2, true, false, 24}, KernelCase{4, true, false, 24},
                    KernelCase{1, true, true, 40}, KernelCase{2, true, true, 40}, KernelCase{4, true, true, 40},
                    KernelCase{4, false, false, 48}, KernelCase{2, true, false, 36}, KernelCase{4, true, true, 48}),
    KernelCaseName);

// A job as the renderer would make it for one vertex and one identity bone.
struct OneBoneJob {
  float vertex[12] = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  float output[12];
  SkinInfluence4 influence = {{1, 0, 0, 0}, {0, 0, 0, 0}};
  SkinningJob job;
  OneBoneJob(bool normals, bool tangents) {
    std::memset(output, 0xCD, sizeof(output));
    ClearSkinningJob(job);
    EXPECT_TRUE(AllocateSkinningPalette(job, 1));
    Matrix4x4 scale;
    scale.SetScale(Vector3(2, 2, 2));
    std::memcpy(job.palette, scale.m, 64);
    job.bonesPerVertex = 4;
    job.influences = &influence;
    job.boneCount = 1;
    job.source = reinterpret_cast<const uint8_t*>(vertex);
    job.output = output;
    job.inputStride = job.outputStride = 40;
    job.normalOffset = 12;
    job.tangentOffset = 24;
    job.hasNormals = normals;
    job.hasTangents = tangents;
    job.vertexCount = 1;
  }
  ~OneBoneJob() { ReleaseSkinningPalette(job); }
  // Both ends of the range are included and count floats, not bytes. The comparison is on the
  // bits, so a float that was written does not pass by being numerically close.
  bool Untouched(int first, int last) const {
    for (int i = first; i <= last; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &output[i], 4);
      if (bits != 0xCDCDCDCDu) return false;
    }
    return true;
  }
};

enum class Path { kPortable, kSse };
std::string PathName(const ::testing::TestParamInfo<Path>& info) {
  return info.param == Path::kPortable ? "Portable" : "Sse";
}
class SkinningEdges : public ::testing::TestWithParam<Path> {
 protected:
  void Run(const SkinningJob& job) {
    if (GetParam() == Path::kPortable) {
      RunSkinningJobPortable(job);
    } else {
      if (!kBuiltWithSse || GetCpuFeatures().hasSSE2 == 0) GTEST_SKIP() << "no SSE2";
      ASSERT_TRUE(RunSkinningJobSse(job));
    }
  }
};

TEST_P(SkinningEdges, ZeroLengthNormalAndTangentStayZero) {
  OneBoneJob one(true, true);
  one.vertex[9] = -1.0f;
  Run(one.job);
  EXPECT_EQ(one.output[0], 2.0f);
  // Floats 3 to 5 are the normal and 6 to 8 the tangent. Both have zero length, and restoring unit
  // length must give zero instead of NaN. Float 9, the tangent sign, is carried over.
  for (int i = 3; i < 9; ++i) EXPECT_EQ(one.output[i], 0.0f) << "component " << i;
  EXPECT_EQ(one.output[9], -1.0f);
}

TEST_P(SkinningEdges, WeightsThatDoNotSumToOneScaleThePosition) {
  OneBoneJob one(false, false);
  // Weights are applied as given and not rescaled to a sum of one: 1 x 2 x 0.25 = 0.5 for x, and
  // likewise 1.0 and 1.5 for y and z.
  one.influence.weight[0] = 0.25f;
  Run(one.job);
  EXPECT_FLOAT_EQ(one.output[0], 0.5f);
  EXPECT_FLOAT_EQ(one.output[1], 1.0f);
  EXPECT_FLOAT_EQ(one.output[2], 1.5f);
  EXPECT_TRUE(one.Untouched(3, 9));
}

TEST_P(SkinningEdges, TangentsWithoutNormalsSkinPositionsOnly) {
  OneBoneJob one(false, true);
  // A tangent that is not zero makes the Untouched check meaningful: if it were skinned, floats 6
  // to 9 would change.
  one.vertex[6] = 1.0f;
  if (GetParam() == Path::kSse) {
    EXPECT_FALSE(RunSkinningJobSse(one.job));  // no SSE member: the portable one runs
    RunSkinningJob(one.job);
  } else {
    Run(one.job);
  }
  EXPECT_EQ(one.output[2], 6.0f);
  EXPECT_TRUE(one.Untouched(3, 9));
}

TEST_P(SkinningEdges, UnsupportedBoneCountWritesNothing) {
  OneBoneJob one(true, true);
  // Records exist for one, two and four influences. With three, both paths must leave the output
  // alone, position included.
  one.job.bonesPerVertex = 3;
  if (GetParam() == Path::kSse) {
    EXPECT_FALSE(RunSkinningJobSse(one.job));
    RunSkinningJob(one.job);
  } else {
    Run(one.job);
  }
  EXPECT_TRUE(one.Untouched(0, 9));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SkinningEdges, ::testing::Values(Path::kPortable, Path::kSse), PathName);

TEST(SkinningSelection, JobsTheSseMembersCannotTakeRunPortableHonouringTheirOffsets) {
  // A copy range, a stride above the scratch vertex and a normal elsewhere
  // than byte 12 each leave the job to the portable members.
  for (const int variant : {0, 1, 2}) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    // The floats read (0, 1, 0) both from index 3 and from index 5, so the normal is the same at
    // byte offset 12 and at 20 and one expected value serves all variants. Fourteen floats cover
    // the largest stride, 56.
    float vertex[14] = {1, 2, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    float output[14];
    std::memset(output, 0xCD, sizeof(output));
    SkinInfluence2 influence = {{1, 0}, {0, 0}};
    SkinningJob job;
    ClearSkinningJob(job);
    ASSERT_TRUE(AllocateSkinningPalette(job, 1));
    Matrix4x4 move;
    move.SetTranslate(Vector3(10, 0, 0));
    std::memcpy(job.palette, move.m, 64);
    job.bonesPerVertex = 2;
    job.influences = &influence;
    job.source = reinterpret_cast<const uint8_t*>(vertex);
    job.output = output;
    job.inputStride = job.outputStride = variant == 1 ? 56 : 32;
    job.hasNormals = 1;
    job.normalOffset = variant == 2 ? 20 : 12;
    if (variant == 0) {
      // Bytes 24 to 31 are floats 6 and 7, which lie just behind the normal and are copied without
      // being transformed.
      job.copyOffset = 24;
      job.copySize = 8;
    }
    job.vertexCount = 1;
    EXPECT_FALSE(RunSkinningJobSse(job));
    RunSkinningJob(job);
    EXPECT_EQ(output[0], 11.0f);
    const int normal = job.normalOffset / 4;
    EXPECT_NEAR(output[normal + 1], 1.0f, 2e-3);
    if (variant == 0) {
      EXPECT_EQ(output[6], 1.0f);  // the copied words
      EXPECT_EQ(output[7], 0.0f);
    }
    ReleaseSkinningPalette(job);
  }
}

TEST(SkinningSelection, AZeroTwoBoneWeightSumFollowsTheFirstBoneOnBothPaths) {
  // A vertex whose first two weights are zero (as vertices added to a
  // skinned mesh get) must not divide by zero when the mesh derives its
  // two-bone records: it follows its first bone.
  auto mesh = mesh_test::NewMesh("Zero weights");
  const Vector3 positions[2] = {Vector3(1, 0, 0), Vector3(0, 1, 0)};
  mesh->SetVertices(positions, 2);
  BoneInfluence skin[2];
  // Only the bone index is set for vertex 0, so its weights stay zero; the derived record must
  // then give its first bone the whole weight, {1, 0}.
  skin[0].boneIndex[0] = 1;
  skin[1].weight[0] = 0.5f;
  skin[1].weight[1] = 0.5f;
  skin[1].boneIndex[1] = 1;
  ASSERT_TRUE(mesh->SetSkin(skin, 2));
  const auto* records = static_cast<const SkinInfluence2*>(mesh->GetSkinForBoneCount(2));
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records[0].weight[0], 1.0f);
  EXPECT_EQ(records[0].weight[1], 0.0f);
  for (const Path path : {Path::kPortable, Path::kSse}) {
    float output[6];
    SkinningJob job;
    ClearSkinningJob(job);
    ASSERT_TRUE(AllocateSkinningPalette(job, 2));
    Matrix4x4 pose[2];
    pose[0].SetIdentity();
    // Bone 1 lifts by 4 along z. Vertex 0 follows it fully and lands at (1, 0, 4); vertex 1 is
    // split evenly between the resting bone 0 and bone 1 and lands at (0, 1, 2).
    pose[1].SetTranslate(Vector3(0, 0, 4));
    std::memcpy(job.palette, pose, sizeof(pose));
    job.bonesPerVertex = 2;
    job.influences = records;
    job.boneCount = 2;
    job.source = mesh->GetChannelPointer(kChannelPosition);
    job.inputStride = static_cast<int32_t>(mesh->GetChannelStride(kChannelPosition));
    job.output = output;
    job.outputStride = 12;
    job.vertexCount = 2;
    if (path == Path::kPortable) {
      RunSkinningJobPortable(job);
    } else if (!RunSkinningJobSse(job)) {
      RunSkinningJobPortable(job);
    }
    EXPECT_EQ(output[0], 1.0f);
    EXPECT_EQ(output[2], 4.0f) << "the zero-weight vertex follows bone 1";
    EXPECT_EQ(output[4], 1.0f);
    EXPECT_EQ(output[5], 2.0f);
    ReleaseSkinningPalette(job);
  }
}

TEST(SkinningJobs, TheDeviceBatchRunsJobsOnTheQueueAndMatchesOneThread) {
  ASSERT_TRUE(CreateJobQueueForProcessors(5));
  InstallMeshDeviceServices();
  const KernelCase c{4, true, true, 40};
  constexpr int32_t kJobs = 16;
  std::vector<std::unique_ptr<RandomSkin>> skins;
  std::vector<std::vector<uint8_t>> batched(kJobs), serial(kJobs);
  for (int32_t i = 0; i < kJobs; ++i) {
    // Every job gets its own seed and vertex count, so a result that ended up in the wrong output
    // would be noticed.
    skins.push_back(std::make_unique<RandomSkin>(300 + i, c.bones, c.stride, 99u + i));
    batched[i].assign(skins[i]->vertices.size(), 0);
    serial[i].assign(skins[i]->vertices.size(), 0);
    RunSkinningJob(skins[i]->Job(c, serial[i].data()));
  }
  orrery::testing::RecordingRenderDevice device;
  device.OpenSkinningBatch(kJobs);
  for (int32_t i = 0; i < kJobs; ++i) {
    // The batch owns (and releases) each job's palette: give it a copy.
    SkinningJob job = skins[i]->Job(c, batched[i].data());
    // This replaces the borrowed palette pointer with a fresh allocation. Without it, the batch
    // and the RandomSkin would both release the same memory.
    ASSERT_TRUE(AllocateSkinningPalette(job, kBoneCount));
    std::memcpy(job.palette, skins[i]->palette, kBoneCount * 64);
    ASSERT_TRUE(device.QueueSkinnedMesh(&job, nullptr));
  }
  // The outputs are compared only after the batch is closed, and skins and batched must stay alive
  // and unresized until then, because the queued jobs point into them.
  device.CloseSkinningBatch();
  // The comparison is exact to the byte: spreading the jobs over threads must not change any
  // rounding.
  for (int32_t i = 0; i < kJobs; ++i) EXPECT_EQ(batched[i], serial[i]) << "job " << i;
  DestroyJobQueue();
}

}  // namespace
}  // namespace orrery::skinning_kernel_tests
