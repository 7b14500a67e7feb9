// The constant shadow of the Direct3D 9 device as a table of writes, the
// ranges they queue and the calls the flush makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/d3d/d3d9/D3D9ConstantShadow.h"

using namespace orrery;

namespace {

struct Write {
  int32_t first;
  int32_t count;
  float value;  // every component of every register
};
struct ShadowCase {
  const char* name;
  std::vector<Write> beforeFlush;  // flushed once before the writes below
  std::vector<Write> writes;
  std::vector<std::string> calls;  // "first,count" per call of the flush
};
class D3D9ConstantShadows : public ::testing::TestWithParam<ShadowCase> {};

void Apply(D3D9ConstantShadow& shadow, const std::vector<Write>& writes) {
  for (const Write& write : writes) {
    std::vector<float> values(static_cast<size_t>(write.count) * 4, write.value);
    shadow.Write(write.first, values.data(), write.count);
  }
}
std::vector<std::string> FlushCalls(D3D9ConstantShadow& shadow) {
  std::vector<std::string> calls;
  shadow.Flush([&](int32_t first, const float*, int32_t count) {
    calls.push_back(std::to_string(first) + "," + std::to_string(count));
  });
  return calls;
}

}  // namespace

TEST_P(D3D9ConstantShadows, QueueOnlyChangedRegistersInRanges) {
  const ShadowCase& c = GetParam();
  D3D9ConstantShadow shadow;
  Apply(shadow, c.beforeFlush);
  FlushCalls(shadow);
  Apply(shadow, c.writes);
  EXPECT_EQ(FlushCalls(shadow), c.calls);
  // Everything written is known afterwards (refused writes leave their
  // registers unset), and a second flush sends nothing.
  for (const Write& write : c.writes) {
    const bool fits = write.first >= 0 && write.first + write.count <= 256;
    for (int32_t r = write.first; r < write.first + write.count && r < 256 && r >= 0; ++r)
      EXPECT_EQ(shadow.State(r), fits ? D3D9ConstantShadow::kKnown : D3D9ConstantShadow::kUnset) << r;
  }
  EXPECT_TRUE(FlushCalls(shadow).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, D3D9ConstantShadows,
    ::testing::Values(
        ShadowCase{"SameValueTwiceIsQueuedOnce", {}, {{4, 1, 1.0f}, {4, 1, 1.0f}}, {"4,1"}},
        ShadowCase{"FiveSixSevenInOrderMakeOneRange", {}, {{5, 1, 1.0f}, {6, 1, 2.0f}, {7, 1, 3.0f}}, {"5,3"}},
        ShadowCase{"OutOfOrderMakesRangesInWriteOrder", {}, {{7, 1, 1.0f}, {5, 2, 2.0f}}, {"7,1", "5,2"}},
        ShadowCase{"AKnownValueIsNotSentAgain", {{0, 4, 1.0f}}, {{0, 4, 1.0f}, {2, 1, 5.0f}}, {"2,1"}},
        ShadowCase{"AChangedQueuedRegisterStaysInItsRange", {}, {{10, 2, 1.0f}, {10, 1, 2.0f}}, {"10,2"}},
        ShadowCase{"TheLastRegister", {}, {{255, 1, 1.0f}}, {"255,1"}},
        ShadowCase{"WritesBeyondTheShadowAreRefused", {}, {{255, 2, 1.0f}, {-1, 1, 1.0f}, {300, 1, 1.0f}}, {}}),
    [](const ::testing::TestParamInfo<ShadowCase>& info) { return std::string(info.param.name); });

TEST(D3D9ConstantShadowStates, AreUnsetKnownAndQueuedWithTheQueuedBit) {
  D3D9ConstantShadow shadow;
  EXPECT_EQ(shadow.State(3), 0);
  const float value[4] = {1, 2, 3, 4};
  shadow.Write(3, value, 1);
  EXPECT_EQ(shadow.State(3), 3);
  EXPECT_NE(shadow.State(3) & 2, 0);
  FlushCalls(shadow);
  EXPECT_EQ(shadow.State(3), 1);
  EXPECT_EQ(shadow.Value(3)[2], 3.0f);
  // Forgetting makes the same value reach Direct3D again.
  shadow.MarkAllUnset();
  shadow.Write(3, value, 1);
  EXPECT_EQ(FlushCalls(shadow), (std::vector<std::string>{"3,1"}));
}
