// The frame hook and terrain height query slots hold one object each and
// own none.
#include <gtest/gtest.h>

#include "mesh/ServiceSlots.h"

namespace orrery::service_slots_tests {
namespace {

struct CountingHook final : FrameUpdateHook {
  int frames = 0;
  void OnFrame() override { ++frames; }
};

struct FixedHeight final : TerrainHeightQuery {
  bool SampleHeight(ObjectBase*, const TerrainPlacement&, const Vector3&, float& height) override {
    height = 2.5f;
    return true;
  }
};

// The program's class set-up may already have filled the slots (the
// terrain's height service): each test starts from empty slots and puts
// back what it found, so it passes alone and in any order.
class ServiceSlots : public ::testing::Test {
 protected:
  ServiceSlots() : hook_(GetFrameUpdateHook()), query_(GetTerrainHeightQuery()) {
    SetFrameUpdateHook(nullptr);
    SetTerrainHeightQuery(nullptr);
  }
  ~ServiceSlots() override {
    SetFrameUpdateHook(hook_);
    SetTerrainHeightQuery(query_);
  }

 private:
  FrameUpdateHook* hook_;
  TerrainHeightQuery* query_;
};

TEST_F(ServiceSlots, TheFrameStepRunsTheStoredHookAndSkipsAnEmptySlot) {
  EXPECT_EQ(GetFrameUpdateHook(), nullptr);
  RunFrameUpdateHook();  // nothing stored: nothing runs
  CountingHook first, second;
  SetFrameUpdateHook(&first);
  RunFrameUpdateHook();
  RunFrameUpdateHook();
  EXPECT_EQ(first.frames, 2);
  // A second object replaces the first, which the slot leaves alone.
  SetFrameUpdateHook(&second);
  RunFrameUpdateHook();
  EXPECT_EQ(first.frames, 2);
  EXPECT_EQ(second.frames, 1);
  SetFrameUpdateHook(nullptr);
  RunFrameUpdateHook();
  EXPECT_EQ(second.frames, 1);
}

TEST_F(ServiceSlots, TheTerrainQuerySlotReturnsWhatItStores) {
  EXPECT_EQ(GetTerrainHeightQuery(), nullptr);
  FixedHeight query;
  EXPECT_EQ(SetTerrainHeightQuery(&query), &query);
  ASSERT_EQ(GetTerrainHeightQuery(), &query);
  float height = 0;
  EXPECT_TRUE(GetTerrainHeightQuery()->SampleHeight(nullptr, TerrainPlacement(), Vector3(), height));
  EXPECT_EQ(height, 2.5f);
  EXPECT_EQ(SetTerrainHeightQuery(nullptr), nullptr);
  EXPECT_EQ(GetTerrainHeightQuery(), nullptr);
}

}  // namespace
}  // namespace orrery::service_slots_tests
