/*
 * Exercises the plug-in registry: registering, listing, finding and removing descriptions of
 * codecs, outputs and DSP units, and building codec and DSP instances from such descriptions. The
 * fixture gives every test a fresh registry and compares the engine pool's byte count before and
 * after, so a leaked record or instance fails the test that caused it. Lookups go in two steps,
 * from index to handle and from handle to the registry's own record. Instances are created through
 * the registry but destroyed by free functions, and that has to happen before the teardown
 * compares the bytes.
 */
#include "audio/engine/plugin/PluginRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/engine/AudioEngineGlobals.h"

namespace orrery::plugin_registry_tests {
namespace {

class PluginRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the registry exists, so the registry's own memory is part of the balance checked
    // in TearDown.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(PluginRegistry::Create(&registry_), kAudioOk);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, and the pointer may then still be
    // null.
    if (registry_ != nullptr) {
      EXPECT_EQ(registry_->Release(), kAudioOk);
    }
    // Every record and the registry itself went back to the pool.
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  AudioCodecDescription Codec(int32_t type) {
    AudioCodecDescription d;
    d.name = "test codec";
    d.typeId = type;
    return d;
  }
  // Walks the codec list by index, turning each index into a handle and each handle into a record,
  // and returns the type ids in list order. Tests give every codec its own type id to recognise it
  // by.
  std::vector<int32_t> CodecTypesInOrder() {
    std::vector<int32_t> types;
    int32_t count = 0;
    EXPECT_EQ(registry_->GetNumCodecs(&count), kAudioOk);
    for (int32_t i = 0; i < count; ++i) {
      int32_t handle = 0;
      AudioCodecDescription* record = nullptr;
      EXPECT_EQ(registry_->GetCodecHandle(i, &handle), kAudioOk);
      EXPECT_EQ(registry_->FindCodec(handle, &record), kAudioOk);
      types.push_back(record->typeId);
    }
    return types;
  }
  uint64_t poolBefore_ = 0;
  PluginRegistry* registry_ = nullptr;
};

TEST_F(PluginRegistryTest, CodecsListInAscendingPriorityEqualOnesInRegistrationOrder) {
  const uint32_t priorities[] = {800, 600, 800, 700};
  // A refused registration uses up no handle: the first accepted codec below still gets 1.
  EXPECT_EQ(registry_->RegisterCodec(nullptr, nullptr, 1), kAudioInvalidArgument);
  int32_t handles[4] = {};
  for (int i = 0; i < 4; ++i) {
    AudioCodecDescription d = Codec(100 + i);
    ASSERT_EQ(registry_->RegisterCodec(&d, &handles[i], priorities[i]), kAudioOk);
  }
  // Handles follow registration, whatever the priority.
  EXPECT_EQ(std::vector<int32_t>(handles, handles + 4), (std::vector<int32_t>{1, 2, 3, 4}));
  // 600 (second), 700 (fourth), 800 (first), 800 (third).
  EXPECT_EQ(CodecTypesInOrder(), (std::vector<int32_t>{101, 103, 100, 102}));
  AudioCodecDescription* record = nullptr;
  ASSERT_EQ(registry_->FindCodec(handles[2], &record), kAudioOk);
  EXPECT_EQ(record->priority, 800u);
}

TEST_F(PluginRegistryTest, KeepsItsOwnCopyOfEachDescription) {
  AudioOutputDescription d;
  d.name = "first";
  d.typeId = 42;
  d.instanceSize = 512;
  d.handle = 999;  // the registry's word: overwritten
  int32_t handle = 0;
  ASSERT_EQ(registry_->RegisterOutput(&d, &handle), kAudioOk);
  d.typeId = 7;  // the plug-in's record may change afterwards
  AudioOutputDescription* record = nullptr;
  ASSERT_EQ(registry_->FindOutput(handle, &record), kAudioOk);
  // A different address shows that the record is a copy; the type id staying 42 after the caller's
  // change to 7 shows that its contents are separate too.
  EXPECT_NE(record, &d);
  EXPECT_EQ(record->typeId, 42);
  EXPECT_EQ(record->instanceSize, 512u);
  EXPECT_EQ(record->handle, handle);
  EXPECT_STREQ(record->name, "first");
}

TEST_F(PluginRegistryTest, OutOfRangeIndexAndWrongKindOfHandle) {
  AudioCodecDescription codec = Codec(1);
  AudioOutputDescription output;
  int32_t codecHandle = 0;
  int32_t outputHandle = 0;
  ASSERT_EQ(registry_->RegisterCodec(&codec, &codecHandle, 1000), kAudioOk);
  ASSERT_EQ(registry_->RegisterOutput(&output, &outputHandle), kAudioOk);
  int32_t count = 0;
  int32_t handle = -5;
  ASSERT_EQ(registry_->GetNumCodecs(&count), kAudioOk);
  // One codec is registered, so index 0 is the last valid one and the count itself is the first
  // index refused.
  EXPECT_EQ(registry_->GetCodecHandle(count, &handle), kAudioInvalidArgument);
  EXPECT_EQ(registry_->GetCodecHandle(-1, &handle), kAudioInvalidArgument);
  EXPECT_EQ(registry_->GetOutputHandle(1, &handle), kAudioInvalidArgument);
  // No DSP unit was registered, so even index 0 is out of range.
  EXPECT_EQ(registry_->GetDspHandle(0, &handle), kAudioInvalidArgument);
  EXPECT_EQ(registry_->GetCodecHandle(0, nullptr), kAudioInvalidArgument);
  // Starts out non-null to prove that a failed search clears the out pointer.
  AudioCodecDescription* record = &codec;
  // The handle belongs to a live record, but of another kind, and a search among codecs must not
  // return it.
  EXPECT_EQ(registry_->FindCodec(outputHandle, &record), kAudioNotFound);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(registry_->FindCodec(codecHandle, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(registry_->GetNumOutputs(nullptr), kAudioInvalidArgument);
  EXPECT_EQ(registry_->RegisterOutput(nullptr, &handle), kAudioInvalidArgument);
  EXPECT_EQ(registry_->RegisterDsp(nullptr, &handle), kAudioInvalidArgument);
}

TEST_F(PluginRegistryTest, HandlesAreNeverReusedAfterUnregister) {
  AudioOutputDescription output;
  DspDescription dsp;
  AudioCodecDescription codec = Codec(3);
  int32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(registry_->RegisterOutput(&output, &a), kAudioOk);
  ASSERT_EQ(registry_->RegisterDsp(&dsp, &b), kAudioOk);
  ASSERT_EQ(registry_->RegisterCodec(&codec, &c, 5), kAudioOk);
  EXPECT_EQ(registry_->Unregister(c), kAudioOk);
  EXPECT_EQ(registry_->Unregister(a), kAudioOk);
  // The first call removed the record, so a second one with the same handle finds nothing.
  EXPECT_EQ(registry_->Unregister(a), kAudioNotFound);
  EXPECT_EQ(registry_->Unregister(12345), kAudioNotFound);
  int32_t next = 0;
  ASSERT_EQ(registry_->RegisterCodec(&codec, &next, 5), kAudioOk);
  // The three registrations took 1, 2 and 3. Removing 3 and 1 does not free those numbers, so the
  // next two registrations get 4 and 5, even though they are of different kinds: one counter
  // serves them all.
  EXPECT_EQ(next, 4);
  ASSERT_EQ(registry_->RegisterOutput(&output, &next), kAudioOk);
  EXPECT_EQ(next, 5);
  int32_t count = -1;
  ASSERT_EQ(registry_->GetNumDsps(&count), kAudioOk);
  // The DSP unit was never removed. The one output counted below is the second registration, since
  // the first is gone.
  EXPECT_EQ(count, 1);
  ASSERT_EQ(registry_->GetNumOutputs(&count), kAudioOk);
  EXPECT_EQ(count, 1);
}

TEST_F(PluginRegistryTest, PathOf256CharactersIsRefused) {
  // The longest path accepted: 255 characters and the terminator make 256 bytes.
  std::string longest(255, 'p');
  EXPECT_EQ(registry_->SetPluginPath(longest.c_str()), kAudioOk);
  EXPECT_EQ(std::string(registry_->GetPluginPath()), longest);
  std::string tooLong(256, 'q');
  EXPECT_EQ(registry_->SetPluginPath(tooLong.c_str()), kAudioInvalidArgument);
  // A refused path leaves the earlier one in place.
  EXPECT_EQ(std::string(registry_->GetPluginPath()), longest);
  EXPECT_EQ(registry_->SetPluginPath(nullptr), kAudioInvalidArgument);
}

TEST_F(PluginRegistryTest, HighestPriorityCodecIsRefusedNotLeaked) {
  AudioCodecDescription codec = Codec(9);
  int32_t handle = 0;
  // The limit itself is refused and the value just below it is accepted. The refused call must
  // keep no record, which the count of 0 and the byte check in TearDown confirm, and it takes no
  // handle, since the next codec gets 1.
  EXPECT_EQ(registry_->RegisterCodec(&codec, &handle, kCodecPriorityNeverListed), kAudioInvalidArgument);
  int32_t count = -1;
  ASSERT_EQ(registry_->GetNumCodecs(&count), kAudioOk);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(registry_->RegisterCodec(&codec, &handle, kCodecPriorityNeverListed - 1), kAudioOk);
  EXPECT_EQ(handle, 1);
}

TEST_F(PluginRegistryTest, ExtraOutputsAreTheTwoDeviceOutputs) {
  ASSERT_EQ(registry_->RegisterExtraOutputs(), kAudioOk);
  int32_t count = 0;
  ASSERT_EQ(registry_->GetNumOutputs(&count), kAudioOk);
  ASSERT_EQ(count, 2);
  int32_t handle = 0;
  AudioOutputDescription* record = nullptr;
  ASSERT_EQ(registry_->GetOutputHandle(0, &handle), kAudioOk);
  ASSERT_EQ(registry_->FindOutput(handle, &record), kAudioOk);
  int32_t defaultType = 0;
  ASSERT_EQ(DefaultOutputType(&defaultType), kAudioOk);
  // The default output type has to be the first in the list, not merely one of the two.
  EXPECT_EQ(record->typeId, defaultType);
  EXPECT_EQ(defaultType, 6);
}

// One row of the node class table: what the description asks for, and the result and allocation
// size expected in return.
struct DspClassCase {
  const char* name;
  int32_t nodeClass;
  uint32_t instanceSize;
  AudioResult result;
  uint32_t allocated;  // 0: take the class's base size
};

// Joins the registry fixture to the table, so each row runs against its own fresh registry.
class DspInstanceTest : public PluginRegistryTest, public ::testing::WithParamInterface<DspClassCase> {};

TEST_P(DspInstanceTest, NodeClassDecidesTheNodeBuilt) {
  const DspClassCase& c = GetParam();
  DspDescription d;
  std::strcpy(d.name, "unit");
  d.nodeClass = c.nodeClass;
  d.instanceSize = c.instanceSize;
  DspNode* node = nullptr;
  ASSERT_EQ(registry_->CreateDspInstance(&d, &node), c.result);
  // A refused class must leave the out pointer null, and there is no node to inspect or destroy.
  if (c.result != kAudioOk) {
    EXPECT_EQ(node, nullptr);
    return;
  }
  ASSERT_NE(node, nullptr);
  // Where the row names a size, that is what must be allocated: EffectLarger asks for 4000 and
  // gets 4000, while CodecHost1 asks for 0 and still gets 1248. A row with 0 here, such as Effect,
  // expects the base size of its class.
  uint32_t expected = c.allocated != 0 ? c.allocated : DspNodeBaseSize(c.nodeClass);
  EXPECT_EQ(node->allocationSize, expected);
  EXPECT_EQ(node->nodeClass, c.nodeClass);
  EXPECT_STREQ(node->description.name, "unit");
  // The node came from the engine pool, so leaving it alive would upset the byte count in
  // TearDown.
  EXPECT_EQ(DestroyDspInstance(node), kAudioOk);
}

// Classes 3 and 4 lie inside the range but are refused as unsupported, whereas 9 and -1 fall
// outside 0 to 8 and count as invalid arguments. The row's name becomes part of the test name, so
// it has to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Classes, DspInstanceTest,
    ::testing::Values(DspClassCase{"Effect", 0, 0, kAudioOk, 0}, DspClassCase{"EffectLarger", 0, 4000, kAudioOk, 4000},
                      DspClassCase{"CodecHost1", 1, 0, kAudioOk, 1248}, DspClassCase{"CodecHost2", 2, 0, kAudioOk, 1248},
                      DspClassCase{"Class3", 3, 0, kAudioUnsupported, 0},
                      DspClassCase{"Class4", 4, 0, kAudioUnsupported, 0},
                      DspClassCase{"CodecHost5", 5, 0, kAudioOk, 1248}, DspClassCase{"Head", 6, 0, kAudioOk, 0},
                      DspClassCase{"Internal", 7, 0, kAudioOk, 0}, DspClassCase{"Generator", 8, 0, kAudioOk, 448},
                      DspClassCase{"Class9", 9, 0, kAudioInvalidArgument, 0},
                      DspClassCase{"Negative", -1, 0, kAudioInvalidArgument, 0}),
    [](const ::testing::TestParamInfo<DspClassCase>& info) { return std::string(info.param.name); });

// The create callback is a plain function pointer and cannot carry test state, so it reports
// through these globals; the test resets the counter before use.
int gCreates = 0;
DspNode* gCreatedWith = nullptr;
AudioResult CountingCreate(DspNode* state) {
  ++gCreates;
  gCreatedWith = state;
  return kAudioOk;
}
AudioResult FailingCreate(DspNode*) { return kAudioNotSupported; }

TEST_F(PluginRegistryTest, CreateCallbackSeesTheNodeAndItsFailureFreesIt) {
  DspDescription d;
  d.create = CountingCreate;
  gCreates = 0;
  // A made-up address that the test compares and never follows. It shows that a new node takes
  // over the system set on the registry.
  registry_->SetSystem(reinterpret_cast<AudioSystem*>(0x1000));
  DspNode* node = nullptr;
  ASSERT_EQ(registry_->CreateDspInstance(&d, &node), kAudioOk);
  EXPECT_EQ(gCreates, 1);
  EXPECT_EQ(gCreatedWith, node);
  // The node's state points back to the node itself, the same pointer the callback received.
  EXPECT_EQ(node->state, node);
  EXPECT_EQ(node->system, reinterpret_cast<AudioSystem*>(0x1000));
  EXPECT_EQ(DestroyDspInstance(node), kAudioOk);
  // Read after the first node is gone, so an equal count later means that the node whose callback
  // failed was freed as well.
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  d.create = FailingCreate;
  node = nullptr;
  EXPECT_EQ(registry_->CreateDspInstance(&d, &node), kAudioNotSupported);  // passed through, not 43
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

AudioResult StoredFormat(AudioCodec*, int32_t, AudioWaveFormat*) { return kAudioOk; }

TEST_F(PluginRegistryTest, CodecInstanceGetsTheDefaultWaveFormatAnswer) {
  AudioCodecDescription d = Codec(14);
  d.instanceSize = 2000;
  AudioCodec* codec = nullptr;
  ASSERT_EQ(registry_->CreateCodecInstance(&d, &codec), kAudioOk);
  EXPECT_EQ(codec->allocationSize, 2000u);
  // The test set no getWaveFormat, so the instance's copy of the description has the default
  // function filled in.
  ASSERT_EQ(codec->description.getWaveFormat, &DefaultGetWaveFormat);
  AudioWaveFormat out;
  EXPECT_EQ(codec->description.getWaveFormat(codec, 0, &out), kAudioExhausted);  // nothing stored yet
  AudioWaveFormat stored[2];
  stored[1].rate = 22050;
  codec->waveFormats = stored;
  // With two formats stored, indexes 0 and 1 are valid; 2 and -1 are refused below.
  codec->subSoundCount = 2;
  EXPECT_EQ(codec->description.getWaveFormat(codec, 1, &out), kAudioOk);
  EXPECT_EQ(out.rate, 22050);
  EXPECT_EQ(codec->description.getWaveFormat(codec, 2, &out), kAudioInvalidArgument);
  EXPECT_EQ(codec->description.getWaveFormat(codec, -1, &out), kAudioInvalidArgument);
  DestroyCodecInstance(codec);

  d.getWaveFormat = StoredFormat;
  ASSERT_EQ(registry_->CreateCodecInstance(&d, &codec), kAudioOk);
  // A function supplied by the plug-in is kept and not replaced by the default.
  EXPECT_EQ(codec->description.getWaveFormat, &StoredFormat);
  DestroyCodecInstance(codec);
}

}  // namespace
}  // namespace orrery::plugin_registry_tests
