/*
 * Opens a generated MOD and a generated S3M and renders each, checking that the output rises above
 * near silence.
 */
#include "TrackerHarness.h"

namespace orrery::testing {
namespace {
using namespace trackerfixtures;

TEST(TrackerSmoke, ModOpensAndRenders) {
  PlaybackSystem system;
  system.Init();
  OpenedModule m;
  ASSERT_EQ(m.Open(system.get(), WriteMod(BusySong(4, false, 2, 3))), kAudioOk);
  auto out = m.Render(48000);
  float peak = 0;
  // Left and right values are interleaved, so sound on either side raises the peak.
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01f);
}

TEST(TrackerSmoke, S3mOpensAndRenders) {
  PlaybackSystem system;
  system.Init();
  OpenedModule m;
  ASSERT_EQ(m.Open(system.get(), WriteS3m(BusySong(8, true, 2, 3))), kAudioOk);
  auto out = m.Render(48000);
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  // An empty or silent render leaves the peak at 0 and fails here.
  EXPECT_GT(peak, 0.01f);
}

}  // namespace
}  // namespace orrery::testing
