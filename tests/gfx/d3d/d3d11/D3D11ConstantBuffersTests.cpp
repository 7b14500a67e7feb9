// The Direct3D 11 device's constant buffers through a recording backend:
// keys, slots and stage bits, writes that dirty only on a change, one
// upload per use, binds through the applied table; the fog constants
// against the fog factors computed with the C library, and the built-in
// matrices against a double-precision computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11ConstantBuffers.h"

namespace orrery::gfx_test::d3d11_constant_buffers_tests {
namespace {

namespace d = d3d11;

// Hands out buffer handles that are 1-based positions in buffers: the first buffer gets 1, so no
// handle is null, and UpdateBuffer subtracts the 1 again. A handle this backend did not issue
// would index outside the vector.
class RecordingBackend : public d::ConstantBufferBackend {
 public:
  struct Bind {
    int32_t stage, slot;
    void* buffer;
  };
  void* CreateBuffer(int32_t, uint32_t size) override {
    // The 0xcd fill differs from the zeroed shadow, so bytes that no upload has reached stay
    // recognisable.
    buffers.push_back(std::vector<uint8_t>(size, 0xcd));
    return reinterpret_cast<void*>(static_cast<uintptr_t>(buffers.size()));
  }
  void UpdateBuffer(void* buffer, const uint8_t* data, uint32_t size) override {
    ++updates;
    std::vector<uint8_t>& target = buffers[reinterpret_cast<uintptr_t>(buffer) - 1];
    // Replaces the whole contents, so the stored vector takes the size of the upload.
    target.assign(data, data + size);
  }
  void BindBuffer(int32_t stage, int32_t slot, void* buffer) override { binds.push_back({stage, slot, buffer}); }
  // The entry stays in buffers; erasing it would shift the positions that later handles stand for.
  void ReleaseBuffer(void*) override { ++releases; }
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<Bind> binds;
  int32_t updates = 0, releases = 0;
};

// 0x00010005 and 0x00020005 share the low half 0x0005, and 65536 has zero in its low 16 bits. A
// key packing name and size into 16 bits each would merge or lose these.
TEST(ConstantBufferSet, NamesSharingTheirLowBitsAndTheLargestSizeKeepTheirOwnBuffers) {
  RecordingBackend backend;
  d::ConstantBufferSet set(&backend);
  const int32_t a = set.Register(0x00010005, 64);
  const int32_t b = set.Register(0x00020005, 64);
  const int32_t largest = set.Register(0x00010005, 65536);
  EXPECT_NE(a, b);
  EXPECT_NE(a, largest);
  EXPECT_EQ(set.SizeOf(largest), 65536u);
  // Registering a known name and size returns the existing index and creates nothing, hence the
  // count of 3 below.
  EXPECT_EQ(set.Register(0x00010005, 64), a);
  // Sizes 0 and 65540, four bytes above the largest accepted here, are refused with -1 and reach
  // no backend buffer.
  EXPECT_EQ(set.Register(7, 0), -1);
  EXPECT_EQ(set.Register(7, 65540), -1);
  EXPECT_EQ(set.Count(), 3);
  EXPECT_EQ(backend.buffers.size(), 3u);
}

TEST(ConstantBufferSet, OneNameWithTwoSizesGetsTwoBuffers) {
  RecordingBackend backend;
  d::ConstantBufferSet set(&backend);
  EXPECT_NE(set.Register(42, 16), set.Register(42, 32));
  EXPECT_EQ(set.Count(), 2);
}

TEST(ConstantBufferSet, FindRecordsTheSlotAndStageBitAndClearStageForgetsThem) {
  // Without a backend the bookkeeping of names, slots and stage bits still has to work.
  d::ConstantBufferSet set(nullptr);
  const int32_t index = set.Register(9, 32);
  EXPECT_EQ(set.Find(9, 2, 3, 32), index);
  // A second stage adds its bit and leaves the first stage's slot alone: the mask becomes 2 | 4 =
  // 6, and stage 2 keeps slot 3.
  EXPECT_EQ(set.Find(9, 1, 0, 32), index);
  EXPECT_EQ(set.SlotOf(index, 2), 3);
  EXPECT_EQ(set.StageMask(index), (1u << 1) | (1u << 2));
  EXPECT_EQ(set.Find(9, 2, -1, 32), index);  // a lookup only
  // Size is part of the identity: name 9 exists with 32 bytes, so asking for 48 finds nothing.
  EXPECT_EQ(set.Find(9, 2, 0, 48), -1);
  set.ClearStage(2);
  EXPECT_EQ(set.SlotOf(index, 2), -1);
  EXPECT_EQ(set.StageMask(index), 1u << 1);
}

TEST(ConstantBufferSet, TheSameVectorWrittenTwiceLeavesTheBufferCleanAfterTheFirstUpload) {
  RecordingBackend backend;
  d::ConstantBufferSet set(&backend);
  const int32_t index = set.Register(5, 32);
  // Gives the buffer a stage and slot; a buffer that is merely registered is passed over by Upload
  // and stays dirty.
  set.Find(5, 1, 0, 32);
  EXPECT_TRUE(set.IsDirty(index));  // the zeroed shadow goes up at the first use
  const float value[4] = {1, 2, 3, 4};
  EXPECT_TRUE(set.SetValue(index, 16, value, 16));
  set.Upload();
  EXPECT_EQ(backend.updates, 1);
  EXPECT_FALSE(set.IsDirty(index));
  // The result says that the write was accepted, not that it changed anything; the dirty flag
  // carries that.
  EXPECT_TRUE(set.SetValue(index, 16, value, 16));
  EXPECT_FALSE(set.IsDirty(index));
  set.Upload();
  EXPECT_EQ(backend.updates, 1);
  float stored[4];
  std::memcpy(stored, backend.buffers[0].data() + 16, 16);
  EXPECT_EQ(std::vector<float>(stored, stored + 4), std::vector<float>(value, value + 4));
}

struct OutsideWrite {
  const char* name;
  uint32_t offset, size;
};
class ConstantBufferOutsideWrite : public ::testing::TestWithParam<OutsideWrite> {};
TEST_P(ConstantBufferOutsideWrite, IsRefusedAndWritesNothing) {
  d::ConstantBufferSet set(nullptr);
  const int32_t index = set.Register(5, 32);
  set.Find(5, 1, 0, 32);
  // Clears the dirty state that a new buffer starts with, so a dirty flag seen after the write
  // could come from that write alone.
  set.Upload();
  const std::vector<uint8_t> data(64, 0x11);
  EXPECT_FALSE(set.SetValue(index, GetParam().offset, data.data(), GetParam().size));
  EXPECT_FALSE(set.IsDirty(index));
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(set.Shadow(index)[i], 0);
}
// For the 32-byte buffer: 20 + 16 = 36 and 16 + 64 = 80 end too late, and 48 starts too late. 16 +
// 0xfffffff4 wraps to 4 in 32 bits, so a bounds check on the plain sum would let it through.
INSTANTIATE_TEST_SUITE_P(Hostile, ConstantBufferOutsideWrite,
                         ::testing::Values(OutsideWrite{"PastTheEnd", 20, 16}, OutsideWrite{"OffsetOutside", 48, 4},
                                           OutsideWrite{"SizeWrapsAround", 16, 0xfffffff4u},
                                           OutsideWrite{"MatrixIntoAVector", 16, 64}),
                         [](const ::testing::TestParamInfo<OutsideWrite>& info) { return info.param.name; });

TEST(ConstantBufferSet, ABufferOnlyThePixelStageUsesIsBoundThereOnceAndUploadedOnlyWhenUsed) {
  RecordingBackend backend;
  d::ConstantBufferSet set(&backend);
  const int32_t unused = set.Register(1, 16);
  const int32_t pixel = set.Register(2, 16);
  set.Find(2, 2, 4, 16);
  set.Upload();
  // Nothing changed since the first upload, so this call must add neither a bind nor an update.
  set.Upload();
  ASSERT_EQ(backend.binds.size(), 1u);
  EXPECT_EQ(backend.binds[0].stage, 2);
  EXPECT_EQ(backend.binds[0].slot, 4);
  EXPECT_EQ(backend.binds[0].buffer, set.ApiBuffer(pixel));
  EXPECT_EQ(backend.updates, 1);
  EXPECT_TRUE(set.IsDirty(unused));
  // Emptying the applied table makes the next Upload bind again, although buffer and slot are the
  // same.
  set.ForgetApplied();
  set.Upload();
  EXPECT_EQ(backend.binds.size(), 2u);
  set.Clear();
  // Both are released, the unused one included, because the backend buffer is created at
  // registration rather than at first use.
  EXPECT_EQ(backend.releases, 2);
  EXPECT_EQ(set.Count(), 0);
}

// Fog factors computed independently: linear (end - z) / (end - start),
// exponential e^-(density z), squared exponential e^-(density z)^2, from
// the constants as the patched pixel program combines them.
double FogFactorFromConstants(int32_t mode, const float c[8], double z) {
  switch (mode) {
    // To match the reference, c[6] has to be -1 / (end - start) and c[7] end / (end - start). For
    // 2 and 10 that is -0.125 and 1.25, giving 0.5 at z = 6.
    case 1: return std::clamp(z * c[6] + c[7], 0.0, 1.0);
    // The base is 2, so c[4] has to hold density / ln 2 for this mode: about 0.505 for a density
    // of 0.35.
    case 2: return std::clamp(std::exp2(-(c[4] * z)), 0.0, 1.0);
    // Here c[4] is squared along with z, so it has to hold density / sqrt(ln 2), about 0.420 for
    // 0.35.
    case 3: return std::clamp(std::exp2(-(c[4] * z) * (c[4] * z)), 0.0, 1.0);
    default: return 1.0;
  }
}
double FogFactorReference(int32_t mode, double start, double end, double density, double z) {
  switch (mode) {
    case 1: return std::clamp((end - z) / (end - start), 0.0, 1.0);
    // No clamp is needed in the exponential modes: density and z are not negative here, so the
    // results stay between 0 and 1.
    case 2: return std::exp(-density * z);
    case 3: return std::exp(-(density * z) * (density * z));
    default: return 1.0;
  }
}
class FogConstants : public ::testing::TestWithParam<int32_t> {};
TEST_P(FogConstants, GiveTheFogFactorOfTheMode) {
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  float c[8];
  d::ComputeFogConstants(GetParam(), colour, 2.0f, 10.0f, 0.35f, c);
  EXPECT_EQ(std::vector<float>(c, c + 4), std::vector<float>(colour, colour + 4));
  // With fog from 2 to 10, the distances cover the stretch before the start, the start itself, the
  // range between and, with 12, the clamp beyond the end.
  for (const double z : {0.0, 1.0, 2.0, 3.5, 6.0, 9.0, 12.0}) {
    EXPECT_NEAR(FogFactorFromConstants(GetParam(), c, z), FogFactorReference(GetParam(), 2.0, 10.0, 0.35, z), 1e-5)
        << "z " << z;
  }
}
INSTANTIATE_TEST_SUITE_P(Modes, FogConstants, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == 1 ? "Linear" : info.param == 2 ? "Exponential" : "Squared");
                         });

// An empty range would divide by zero. Scale and offset 0 instead keep the linear factor finite: z
// * 0 + 0 is 0 at any distance.
TEST(FogConstants, StartEqualToEndGivesScaleZero) {
  const float colour[4] = {0, 0, 0, 0};
  float c[8];
  d::ComputeFogConstants(1, colour, 5.0f, 5.0f, 1.0f, c);
  EXPECT_EQ(c[6], 0.0f);
  EXPECT_EQ(c[7], 0.0f);
}

// Column-major 4 x 4 in doubles.
using M = std::vector<double>;
// Element (r, c) lies at c * 4 + r. The product applies b first and then a, so model-view is
// Mul(view, world).
M Mul(const M& a, const M& b) {
  M out(16, 0.0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return out;
}
M Transpose(const M& m) {
  M out(16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = m[r * 4 + c];
  return out;
}
// The argument is a copy because it is reduced to the identity in place while the same row steps
// turn inv into the inverse. A singular matrix would divide by a zero pivot.
M Inverse(M a) {  // Gauss-Jordan with partial pivoting
  M inv(16, 0.0);
  for (int i = 0; i < 4; ++i) inv[i * 4 + i] = 1;
  auto at = [](M& m, int r, int c) -> double& { return m[c * 4 + r]; };
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(at(a, r, col)) > std::fabs(at(a, pivot, col))) pivot = r;
    for (int c = 0; c < 4; ++c) {
      std::swap(at(a, col, c), at(a, pivot, c));
      std::swap(at(inv, col, c), at(inv, pivot, c));
    }
    // Copied before the loop, which overwrites the pivot itself when c reaches col; f below is
    // copied for the same reason.
    const double p = at(a, col, col);
    for (int c = 0; c < 4; ++c) {
      at(a, col, c) /= p;
      at(inv, col, c) /= p;
    }
    for (int r = 0; r < 4; ++r) {
      // The other rows are cleared above as well as below the pivot, so no back substitution is
      // needed.
      if (r == col) continue;
      const double f = at(a, r, col);
      for (int c = 0; c < 4; ++c) {
        at(a, r, c) -= f * at(a, col, c);
        at(inv, r, c) -= f * at(inv, col, c);
      }
    }
  }
  return inv;
}
void ExpectNear(const float* got, const M& want, const char* what) {
  // The tolerance grows with the expected value: 1e-4 around 0, 9e-4 around -8.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-4 * (1 + std::fabs(want[i]))) << what << " " << i;
}

TEST(BuiltInMatrices, EqualADoublePrecisionComputation) {
  // A world of rotation, uniform scale 2 and translation; a view of
  // another rotation and translation; a depth-0..1 perspective.
  const double a = 0.6, b = -0.4;
  // Each group of four is a column: the first has length 2, the scale, and the last holds the
  // translation (3, -1, 5).
  const M world = {2 * std::cos(a), 2 * std::sin(a), 0, 0, -2 * std::sin(a), 2 * std::cos(a), 0, 0, 0, 0, 2, 0,
                   3, -1, 5, 1};
  const M view = {1, 0, 0, 0, 0, std::cos(b), std::sin(b), 0, 0, -std::sin(b), std::cos(b), 0, 0.5, 0.25, -8, 1};
  // Clip w takes view z, so depth is (1.01 z - 0.101) / z: 0 at z = 0.1 and 1 at z = 10.1.
  const M projection = {1.5, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.01, 1, 0, 0, -0.101, 0};
  std::vector<float> w(world.begin(), world.end()), v(view.begin(), view.end()),
      p(projection.begin(), projection.end());
  const float s = 0.5f;
  d::BuiltInMatrices out;
  d::ComputeBuiltInMatrices(w.data(), v.data(), p.data(), s, &out);

  const M modelView = Mul(view, world);
  ExpectNear(out.modelView, modelView, "model-view");
  ExpectNear(out.modelViewProjection, Mul(projection, modelView), "model-view-projection");
  ExpectNear(out.world, world, "world");
  M scaled = world;
  // The scale touches the upper 3 x 3 part and leaves the translation column as it is, and it has
  // to come before the inversion.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) scaled[c * 4 + r] *= s;
  ExpectNear(out.inverseScaledWorld, Inverse(scaled), "inverse scaled world");
  ExpectNear(out.transposedModelView, Transpose(modelView), "transposed model-view");
  M inverse = Inverse(modelView);
  // The length of the world's first column is its scale, 2. Inverting turns that into 1/2 in the
  // upper 3 x 3 part, so multiplying by the length brings its rows back to unit length.
  const double length = std::sqrt(world[0] * world[0] + world[1] * world[1] + world[2] * world[2]);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) inverse[c * 4 + r] *= length;
  ExpectNear(out.inverseTransposedModelView, Transpose(inverse), "inverse-transposed model-view");
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_constant_buffers_tests
