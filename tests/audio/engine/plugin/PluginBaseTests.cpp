/*
 * Checks that plug-in instances report the system stored in them, and that objects derived from
 * AudioInterfaceBase live in the engine pool and are destroyed correctly through a base pointer.
 * The pool tests share gDestroyed, a running sum fed by CountedInterface's destructor, so both
 * reset it before they count. The last test makes the pool refuse allocations through its
 * callbacks, and clears those callbacks at the end because the pool is shared by the whole test
 * program.
 */
#include "audio/engine/plugin/PluginBase.h"

#include <gtest/gtest.h>

#include "../system/RecordingOutput.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::plugin_base_tests {
namespace {

TEST(AudioPluginBase, InstancesAnswerTheirSystemAndANullOutIsRefused) {
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system->GetPluginRegistry(&registry), kAudioOk);
  AudioCodecDescription description;
  description.name = "probe";
  AudioCodec* codec = nullptr;
  ASSERT_EQ(registry->CreateCodecInstance(&description, &codec), kAudioOk);
  // Set by hand, so the expected answer does not depend on what creation stored in the field.
  codec->system = system;
  AudioSystem* answer = nullptr;
  ASSERT_EQ(codec->GetSystem(&answer), kAudioOk);
  EXPECT_EQ(answer, system);
  EXPECT_EQ(codec->GetSystem(nullptr), kAudioInvalidArgument);
  codec->Release();
  AudioPluginBase plain;
  // Starts out non-null, so the null check below proves that GetSystem writes its answer even when
  // the instance has no system.
  answer = system;
  ASSERT_EQ(plain.GetSystem(&answer), kAudioOk);
  EXPECT_EQ(answer, nullptr);
  // Outputs are plug-in instances too.
  ResetRecordingScript();
  ASSERT_EQ(SelectRecordingOutput(system), kAudioOk);
  ASSERT_NE(system->GetOutput(), nullptr);
  answer = nullptr;
  ASSERT_EQ(system->GetOutput()->GetSystem(&answer), kAudioOk);
  EXPECT_EQ(answer, system);
  EXPECT_EQ(system->Release(), kAudioOk);
}

int gDestroyed = 0;

class CountedInterface : public AudioInterfaceBase {
 public:
  explicit CountedInterface(int value) : value_(value) {}
  // Adding the value instead of one shows which object went: 3 after the first delete, 3 + 4 = 7
  // after the second.
  ~CountedInterface() override { gDestroyed += value_; }

 private:
  int value_;
  char payload_[200] = {};
};

TEST(AudioInterfaceBase, LivesInTheEnginePoolAndDeleteThroughTheBaseRunsTheObjectsDestructor) {
  gDestroyed = 0;
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  AudioInterfaceBase* first = new CountedInterface(3);
  AudioInterfaceBase* second = new CountedInterface(4);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // A lower bound, because the pool may count more than the bare object sizes.
  EXPECT_GE(GetEnginePool().GetCurrentBytes(), before + 2 * sizeof(CountedInterface));
  delete first;
  EXPECT_EQ(gDestroyed, 3);
  delete second;
  EXPECT_EQ(gDestroyed, 7);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

void* RefuseAlloc(uint32_t, uint32_t, uint32_t) { return nullptr; }
void* RefuseRealloc(void*, uint32_t, uint32_t, uint32_t) { return nullptr; }
void IgnoreFree(void*, uint32_t, uint32_t) {}

TEST(AudioInterfaceBase, AFailingPoolGivesNullAndConstructsNothing) {
  AudioPool& engine = GetEnginePool();
  // Callbacks are swapped only while the pool holds nothing; a block from the earlier allocator
  // would otherwise end up in IgnoreFree, which drops it.
  if (engine.GetCurrentBytes() != 0) GTEST_SKIP() << "an earlier test left engine blocks behind";
  ASSERT_EQ(engine.SetCallbacks(&RefuseAlloc, &RefuseRealloc, &IgnoreFree), kAudioOk);
  gDestroyed = 0;
  CountedInterface* made = new CountedInterface(5);
  // A null result from new means that the class's operator new does not throw, and the language
  // then skips the constructor.
  EXPECT_EQ(made, nullptr);
  delete made;  // deleting null is harmless
  EXPECT_EQ(gDestroyed, 0);
  ASSERT_EQ(engine.SetCallbacks(nullptr, nullptr, nullptr), kAudioOk);
}

}  // namespace
}  // namespace orrery::plugin_base_tests
