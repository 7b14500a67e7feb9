/*
 * Takes the process-wide engine globals through two nested users and back. The first count brings
 * the locks up, both users get the same analyser, and only the last release runs the hooks, drops
 * the shared objects and returns their memory. The hooks take no context argument, so they report
 * through file-level variables, which the test resets before installing them.
 */
#include "audio/engine/AudioEngineGlobals.h"

#include <gtest/gtest.h>

#include "audio/engine/diag/SpectrumAnalyser.h"

namespace orrery::audio_engine_globals_tests {
namespace {

int gStops = 0;
int gFileShutdowns = 0;
bool gLoaderLockHeld = false;
void StopLoaders() {
  ++gStops;
  // The loaders are stopped under the loader lock.
  gLoaderLockHeld = GetAudioEngineGlobals().GetLoaderLock() != nullptr;
}
void ShutDownFiles() { ++gFileShutdowns; }

TEST(AudioEngineGlobals, InitCountCarriesTheSharedObjects) {
  AudioEngineGlobals& globals = GetAudioEngineGlobals();
  ASSERT_EQ(globals.GetInitCount(), 0);
  gStops = 0;
  gFileShutdowns = 0;
  gLoaderLockHeld = false;
  globals.SetShutdownHooks(AudioEngineShutdownHooks{&StopLoaders, nullptr, &ShutDownFiles});
  const uint64_t before = globals.GetPool().GetCurrentBytes();
  EXPECT_EQ(globals.GetLoaderLock(), nullptr);

  ASSERT_EQ(globals.IncrementInitCount(), kAudioOk);
  ASSERT_EQ(globals.IncrementInitCount(), kAudioOk);  // a second system
  EXPECT_EQ(globals.GetInitCount(), 2);
  EXPECT_NE(globals.GetLoaderLock(), nullptr);
  EXPECT_NE(globals.GetSoundListLock(), nullptr);
  SpectrumAnalyser* first = nullptr;
  SpectrumAnalyser* second = nullptr;
  ASSERT_EQ(globals.GetSpectrumAnalyser(&first), kAudioOk);
  ASSERT_EQ(globals.GetSpectrumAnalyser(&second), kAudioOk);
  EXPECT_EQ(first, second);
  EXPECT_EQ(globals.GetSpectrumAnalyser(nullptr), kAudioInvalidArgument);

  ASSERT_EQ(globals.DecrementInitCount(), kAudioOk);
  EXPECT_TRUE(globals.HasSpectrumAnalyser());  // one system still runs
  EXPECT_EQ(gStops, 0);
  ASSERT_EQ(globals.DecrementInitCount(), kAudioOk);
  EXPECT_FALSE(globals.HasSpectrumAnalyser());
  EXPECT_EQ(globals.GetLoaderLock(), nullptr);
  EXPECT_EQ(globals.GetSoundListLock(), nullptr);
  EXPECT_EQ(gStops, 1);
  // True only if the loader hook ran while the lock object still existed, so the hook comes before
  // the lock goes away.
  EXPECT_TRUE(gLoaderLockHeld);
  EXPECT_EQ(gFileShutdowns, 1);
  EXPECT_EQ(globals.GetPool().GetCurrentBytes(), before);

  // One release too many is refused and leaves the count at 0.
  EXPECT_EQ(globals.DecrementInitCount(), kAudioExhausted);
  EXPECT_EQ(globals.GetInitCount(), 0);
  // The globals outlive this test, so the hooks are cleared to keep later shutdowns from calling
  // them.
  globals.SetShutdownHooks(AudioEngineShutdownHooks{});
}

TEST(AudioEngineGlobals, StaticSetUp) {
  AudioEngineGlobals& globals = GetAudioEngineGlobals();
  EXPECT_EQ(globals.GetMemoryTypeMask(), 0xFFFFFFFFu);
  EXPECT_EQ(globals.GetDebugCallback(), nullptr);
  EXPECT_EQ(&globals.GetPool(), &GetEnginePool());
  // An empty list is a ring whose head links to itself.
  EXPECT_EQ(globals.GetSystemList().next, &globals.GetSystemList());
}

}  // namespace
}  // namespace orrery::audio_engine_globals_tests
