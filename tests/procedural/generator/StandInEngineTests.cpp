// The stand-in's entry points, its composed outputs (channel merges, range
// passes, level nodes, DXT5 blocks), its caching and its refusal of damaged
// streams.
#include <gtest/gtest.h>

#include <random>

#include "content/SampleMaterials.h"
#include "procedural/generator/GeneratorTestSupport.h"
#include "texture/DxtCodec.h"

namespace orrery::generator::test::stand_in_engine_tests {
namespace {

// Two colour fills (8 x 4) and a greyscale bitmap (8 x 4): outputs 100, 101, 102.
struct ThreeSources {
  float a[4] = {0.9f, 0.1f, 0.4f, 0.8f};
  float b[4] = {0.2f, 0.7f, 0.3f, 0.6f};
  std::vector<uint8_t> grey;
  content::PackageDescription description;
  ThreeSources() {
    // 41 is odd, so the 32 pixels get 32 different values (i = 7 gives 287 % 256 = 31), and a
    // pixel read from the wrong place shows up.
    for (uint32_t i = 0; i < 32; ++i) grey.push_back(static_cast<uint8_t>(i * 41 % 256));
    content::PackageDataWriter data;
    data.Words({0});
    // The returned position becomes the bitmap node's parameter word below.
    const uint32_t at = data.Bytes(grey);
    auto uniform = [](const float (&v)[4]) {
      // 3 and 2 are the log2 sides, giving 8 x 4; the fill's four values follow the header as raw
      // float words.
      return std::vector<uint32_t>{NodeHeaderWord(13, 3, 2, 1u << 24), Bits(v[0]), Bits(v[1]), Bits(v[2]), Bits(v[3])};
    };
    description = OneGraph({uniform(a), uniform(b), {NodeHeaderWord(32, 3, 2, 1u << 24), at}}, {0, 1, 2}, {}, {},
                           data.bytes);
  }
  // The reference pictures repeat the fill values and bitmap through RefNode, so they pass through
  // the 8-bit quantisation just as a node image does.
  RefImage A() const { return RefNode(8, 4, true, false, [&](uint32_t, uint32_t, uint32_t c) { return a[c]; }); }
  RefImage B() const { return RefNode(8, 4, true, false, [&](uint32_t, uint32_t, uint32_t c) { return b[c]; }); }
  RefImage Grey() const {
    // Dividing by 255 and quantising again gives back the same byte, so this picture equals the
    // bitmap exactly.
    return RefNode(8, 4, false, false, [&](uint32_t x, uint32_t y, uint32_t) { return grey[y * 8 + x] / 255.0f; });
  }
};

// A composed output taking channel k from source (uid, channel): the picture
// the reference loop gives, for a texture whose entries are in `order`.
TEST(ComposedOutput, ChannelsFromTwoOutputsLandInTheirEntriesOrder) {
  ThreeSources s3;
  linker::OutputChannelSet set;
  // An ARGB texture's entries: alpha from the grey bitmap, red, green and
  // blue from the two fills.
  set.sources[0] = {102, 0, 0.0f, 1.0f};
  // Entry 1 takes channel 0 of output 100, so source and destination channels differ; a merge that
  // ignored the source channel would give other bytes.
  set.sources[1] = {100, 0, 0.0f, 1.0f};
  set.sources[2] = {101, 1, 0.0f, 1.0f};
  set.sources[3] = {100, 2, 0.0f, 1.0f};
  std::vector<uint32_t> uids;
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(s3.description, {{set, 0, 0}}, &uids)));
  ASSERT_TRUE(s.Run(uids));
  const RefImage a = s3.A(), b = s3.B(), g = s3.Grey();
  // Here c is the entry of the composed output, not a colour name: case 0 is the grey bitmap
  // because entry 0 names output 102.
  const RefImage want = RefNode(8, 4, true, false, [&](uint32_t x, uint32_t y, uint32_t c) {
    switch (c) {
      case 0: return RefSample(g, 8, 4, x, y, 0);
      case 1: return RefSample(a, 8, 4, x, y, 0);
      case 2: return RefSample(b, 8, 4, x, y, 1);
      default: return RefSample(a, 8, 4, x, y, 2);
    }
  });
  // All four levels are compared, 172 bytes, so an error in the mip filter fails the test as much
  // as one in the merge.
  const std::vector<uint8_t> reference = Joined(RefChain(RefRgba8(want), 8, 4));
  EXPECT_EQ(s.grabbed[uids[0]].bytes, reference) << FirstDifference(s.grabbed[uids[0]].bytes, reference);
}

// With the values of ThreeSources, entry 0 reads 0.9, above its range, and clamps to 255. Entry 1
// reads 0.1, below the lower end of its reversed range, and gives 255 too. Entry 2 is 0, and entry
// 3 is 0.4, or 102.
TEST(ComposedOutput, RangesAndMissingChannelsGoThroughTheRangePass) {
  ThreeSources s3;
  linker::OutputChannelSet set;
  set.sources[0] = {100, 0, 0.25f, 0.75f};  // a range
  set.sources[1] = {100, 1, 0.8f, 0.2f};    // reversed: inverts
  set.sources[2] = {0, 0, 0.0f, 1.0f};      // missing: 0
  set.sources[3] = {101, 3, 0.4f, 0.4f};    // start = end: that value
  set.flag = 1;
  std::vector<uint32_t> uids;
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(s3.description, {{set, 0, 0}}, &uids)));
  ASSERT_TRUE(s.Run(uids));
  const RefImage a = s3.A(), b = s3.B();
  // Merge first (channels 0, 1 of a; 3 of b; channel 2 of the base), then
  // per channel t = clamp((v - lo) / (hi - lo)) and out = a + (b - a) t.
  const RefImage merged = RefNode(8, 4, true, false, [&](uint32_t x, uint32_t y, uint32_t c) {
    // Channel 2 holds the first fill's own value here; its output range of 0 to 0 makes the result
    // 0 whatever is stored.
    return c == 3 ? RefSample(b, 8, 4, x, y, 3) : RefSample(a, 8, 4, x, y, c);
  });
  // A reversed range is written with its smaller bound as `lo` and its outputs swapped: 0.8 to 0.2
  // becomes 0.2 to 0.8 mapped to 1 down to 0.
  const float lo[4] = {0.25f, 0.2f, 0.0f, 0.4f}, hi[4] = {0.75f, 0.8f, 1.0f, 0.4f};
  const float outLo[4] = {0.0f, 1.0f, 0.0f, 0.4f}, outHi[4] = {1.0f, 0.0f, 0.0f, 0.4f};
  const RefImage want = RefNode(8, 4, true, false, [&](uint32_t x, uint32_t y, uint32_t c) {
    // Reads the merged picture after its 8-bit quantisation, so values are rounded once by the
    // merge and again by the range pass.
    const float v = RefSample(merged, 8, 4, x, y, c);
    // Equal bounds would divide by zero, so t becomes a step at that value. For entry 3 the step
    // does not matter, as both output ends are 0.4.
    float t = hi[c] == lo[c] ? (v >= lo[c] ? 1.0f : 0.0f) : (v - lo[c]) / (hi[c] - lo[c]);
    t = std::clamp(t, 0.0f, 1.0f);
    return outLo[c] + (outHi[c] - outLo[c]) * t;
  });
  const std::vector<uint8_t> reference = Joined(RefChain(RefRgba8(want), 8, 4));
  EXPECT_EQ(s.grabbed[uids[0]].bytes, reference) << FirstDifference(s.grabbed[uids[0]].bytes, reference);
}

TEST(ComposedOutput, ALevelPassesItsInputThroughUnchanged) {
  ThreeSources s3;
  const uint32_t rgba[4] = {0, 1, 2, 3};
  std::vector<uint32_t> uids;
  Session s;
  // Two outputs over the same source that differ only in their level, 0 and 2; the one reference
  // chain below has to match both, at full size.
  ASSERT_TRUE(s.Create(LinkPackage(s3.description, {{Channels(100, rgba), 0, 0}, {Channels(100, rgba), 0, 2}}, &uids)));
  ASSERT_TRUE(s.Run(uids));
  const std::vector<uint8_t> reference = Joined(RefChain(RefRgba8(s3.A()), 8, 4));
  EXPECT_EQ(s.grabbed[uids[0]].bytes, reference);
  EXPECT_EQ(s.grabbed[uids[1]].bytes, reference);
}

// DXT5: every level byte-identical to the block encoder's result on the RGBA
// level the reference loops give.
TEST(ComposedOutput, Dxt5LevelsAreTheEncodersBlocksOfTheReferencePicture) {
  ThreeSources s3;
  linker::OutputChannelSet set;
  set.sources[0] = {100, 0, 0.0f, 1.0f};
  // Entries 1 and 3 both read the grey bitmap, so colour and alpha vary from pixel to pixel while
  // entries 0 and 2 stay constant.
  set.sources[1] = {102, 0, 0.0f, 1.0f};
  set.sources[2] = {101, 2, 0.0f, 1.0f};
  set.sources[3] = {102, 0, 0.0f, 1.0f};
  std::vector<uint32_t> uids;
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(s3.description, {{set, 17, 0}}, &uids)));
  ASSERT_TRUE(s.Run(uids));
  const Grabbed& g = s.grabbed[uids[0]];
  EXPECT_EQ(g.desc.code, kPixelBlock5);
  const RefImage a = s3.A(), b = s3.B(), grey = s3.Grey();
  const RefImage want = RefNode(8, 4, true, false, [&](uint32_t x, uint32_t y, uint32_t c) {
    return c == 0 ? RefSample(a, 8, 4, x, y, 0) : c == 2 ? RefSample(b, 8, 4, x, y, 2) : RefSample(grey, 8, 4, x, y, 0);
  });
  const auto levels = RefChain(RefRgba8(want), 8, 4);
  std::vector<uint8_t> blocks;
  uint32_t w = 8, h = 4;
  for (const auto& level : levels) {
    // Levels below 4 x 4 still get a whole block: 32 bytes for 8 x 4, then 16 each for 4 x 2, 2 x
    // 1 and 1 x 1, or 80 in all.
    std::vector<uint8_t> encoded(LevelBytesOf(kPixelBlock5, w, h));
    // The same encoder at the same quality makes the expected blocks, so this checks the picture
    // fed to it and the order of the levels, not the encoder's own output.
    EncodeDXTImage(static_cast<int32_t>(w), static_cast<int32_t>(h), level.data(), encoded.data(), true,
                   kDxtQualityNormal);
    blocks.insert(blocks.end(), encoded.begin(), encoded.end());
    w = std::max(w / 2, 1u);
    h = std::max(h / 2, 1u);
  }
  EXPECT_EQ(g.bytes, blocks) << FirstDifference(g.bytes, blocks);
}

// --- Entry points --------------------------------------------------------------

TEST(EntryPoints, CallbackSlotsOtherThanTheSixAreRefused) {
  GeneratorContext* context = nullptr;
  ASSERT_EQ(GeneratorContextCreate(&context, 0), 0);
  // Runs from below zero to beyond the highest accepted slot. The pointer is null throughout, so a
  // known slot must also accept null, which later tests use to clear one.
  for (int32_t slot = -1; slot < 13; ++slot) {
    const bool known = slot == 2 || slot == 3 || slot == 5 || slot == 6 || slot == 9 || slot == 10;
    EXPECT_EQ(GeneratorContextSetCallback(context, slot, nullptr) == 0, known) << "slot " << slot;
  }
  EXPECT_NE(GeneratorContextSetCallback(nullptr, 2, nullptr), 0);
  EXPECT_EQ(GeneratorContextRelease(context), 0);
}

// Inputs 300 (colour), 301 (float) and 302 (integer): uids in the stream's
// input-table order.
content::PackageDescription ThreeInputs() {
  // The fill has no parameter words. The six default words are four floats for input 300, one for
  // 301 and the plain integer 7 for 302.
  return OneGraph({{NodeHeaderWord(13, 2, 2)}}, {0}, {{3, 300}, {0, 301}, {4, 302}},
                  {Bits(0.1f), Bits(0.2f), Bits(0.3f), Bits(0.4f), Bits(0.5f), 7});
}

TEST(EntryPoints, InputUidsInTableOrderAndNonZeroPastTheLast) {
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(ThreeInputs())));
  EXPECT_EQ(s.InputUid(0), 300u);
  EXPECT_EQ(s.InputUid(1), 301u);
  EXPECT_EQ(s.InputUid(2), 302u);
  uint32_t uid = 0;
  // Index 3 is the first past the table; Session::InputIndexOf depends on this non-zero result to
  // end its search.
  EXPECT_NE(GeneratorHandleGetInputUid(s.handle, 3, &uid), 0);
  EXPECT_NE(GeneratorHandleGetInputUid(s.handle, 0, nullptr), 0);
}

TEST(EntryPoints, SetInputByFlagsAndKind) {
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(ThreeInputs())));
  const float floats[4] = {1, 2, 3, 4};
  const int32_t ints[4] = {1, 2, 3, 4};
  EngineImageDesc desc{};
  // The arguments after the handle are the flags, the input index, the kind and the value.
  EXPECT_EQ(GeneratorHandleSetInput(s.handle, 0, 0, 3, floats, 0), 0);
  EXPECT_EQ(GeneratorHandleSetInput(s.handle, 0, 2, 4, ints, 0), 0);
  EXPECT_EQ(GeneratorHandleSetInput(s.handle, 0, 2, 10, ints, 0), 0);
  // Kind 5 takes an image description and is accepted for input 301, although that input is
  // declared as a float.
  EXPECT_EQ(GeneratorHandleSetInput(s.handle, 0, 1, 5, &desc, 0), 0);
  EXPECT_NE(GeneratorHandleSetInput(s.handle, 0, 1, 6, floats, 0), 0);   // a kind without values
  EXPECT_NE(GeneratorHandleSetInput(s.handle, 0, 1, 0, nullptr, 0), 0);  // a value is needed
  EXPECT_NE(GeneratorHandleSetInput(s.handle, 0, 3, 0, floats, 0), 0);   // no input 3
  EXPECT_NE(GeneratorHandleSetInput(s.handle, 1, 1, 0, floats, 0), 0);   // unknown flags
  // The caching hint: flags 0x800 and no value.
  EXPECT_EQ(GeneratorHandleSetInput(s.handle, 0x800, 1, 0, nullptr, 0), 0);
  EXPECT_NE(GeneratorHandleSetInput(s.handle, 0x800, 1, 0, floats, 0), 0);
  // The hint with a value was refused just before, so it must not be counted: one accepted hint
  // leaves the count at 1.
  EXPECT_EQ(StandInCachingHints(s.handle, 1), 1u);
}

TEST(EntryPoints, QueueOutputsRefusesAnUnknownUidAndOtherFlags) {
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(ThreeInputs())));
  const uint32_t known = 100, unknown[2] = {100, 999};
  EXPECT_EQ(GeneratorHandleQueueOutputs(s.handle, 2, &known, 1, 0), 0);
  EXPECT_EQ(GeneratorHandleQueueOutputs(s.handle, 0x802, &known, 1, 0), 0);
  // One unknown uid refuses the entire list, although 100 in front of it is valid.
  EXPECT_NE(GeneratorHandleQueueOutputs(s.handle, 2, unknown, 2, 0), 0);
  EXPECT_NE(GeneratorHandleQueueOutputs(s.handle, 0, &known, 1, 0), 0);
  // The refused call queued nothing more: one output finishes once.
  ASSERT_EQ(GeneratorHandleRun(s.handle, 0), 0);
  // Output 100 was queued by two accepted calls, so this also shows that a uid queued twice
  // finishes once.
  EXPECT_EQ(s.finishedOrder, std::vector<uint32_t>{100});
  // Flushed, nothing runs.
  ASSERT_EQ(GeneratorHandleFlush(s.handle), 0);
  // The callback only appends, so the list is emptied to tell a second run's outputs from the
  // first's.
  s.finishedOrder.clear();
  ASSERT_EQ(GeneratorHandleRun(s.handle, 0), 0);
  EXPECT_TRUE(s.finishedOrder.empty());
}

TEST(EntryPoints, GrabTakesFlags2AndOneAndHandsOverOnce) {
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(ThreeInputs())));
  // Without an output-finished slot the outputs wait for a grab.
  ASSERT_EQ(GeneratorContextSetCallback(s.context, kSlotOutputFinished, nullptr), 0);
  const uint32_t uid = 100;
  ASSERT_EQ(GeneratorHandleQueueOutputs(s.handle, 2, &uid, 1, 0), 0);
  ASSERT_EQ(GeneratorHandleRun(s.handle, 0), 0);
  EngineOutputImage image{};
  // Each refused grab must leave the output in place, as the correct one further down still has to
  // succeed.
  EXPECT_NE(GeneratorOutputGrab(s.handle, 1, uid, 1, &image), 0);
  EXPECT_NE(GeneratorOutputGrab(s.handle, 2, uid, 0, &image), 0);
  EXPECT_NE(GeneratorOutputGrab(s.handle, 2, 999, 1, &image), 0);
  ASSERT_EQ(GeneratorOutputGrab(s.handle, 2, uid, 1, &image), 0);
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.height, 4);
  EXPECT_EQ(image.mipCount, 0);
  // The first grab handed the picture over, so there is nothing left under this uid.
  EXPECT_NE(GeneratorOutputGrab(s.handle, 2, uid, 1, &image), 0);
  // The pixels now belong to the test. They go back through the slot 6 function, because releasing
  // the session no longer covers them.
  CountedFree(image.pixels);
}

TEST(EntryPoints, ReleaseGivesBackEveryByteTakenThroughSlot5) {
  // The counter is shared by the whole test process, so only the difference from this value says
  // anything.
  const uint64_t before = LiveBytes();
  {
    ThreeSources s3;
    Session s;
    ASSERT_TRUE(s.Create(LinkPackage(s3.description)));
    // With the callback cleared nobody grabs the outputs, so the handle still owns them when the
    // session ends.
    ASSERT_EQ(GeneratorContextSetCallback(s.context, kSlotOutputFinished, nullptr), 0);
    const uint32_t uids[3] = {100, 101, 102};
    ASSERT_EQ(GeneratorHandleQueueOutputs(s.handle, 2, uids, 3, 0), 0);
    ASSERT_EQ(GeneratorHandleRun(s.handle, 0), 0);
    EXPECT_GT(LiveBytes(), before);  // node images and three outputs nobody grabbed
  }
  // Read after the inner block, whose end runs the Session destructor and so releases the handle
  // and its context.
  EXPECT_EQ(LiveBytes(), before);
}

// --- Caching ---------------------------------------------------------------------

// Two outputs: 100 a fill coloured by input 300, 101 a blend of a fixed fill
// and a bitmap by an opacity program of input 301; both through a level.
struct TwoBranches {
  content::PackageDescription description;
  TwoBranches() {
    content::PackageDataWriter data;
    data.Words({0});
    content::ValueGraphDescription colour, opacity;
    content::ValueGraphNodeDescription read;
    // Each program is a single node that reads one input, with the input's uid in value[0]: type 7
    // for the colour input 300 and type 4 for the float input 301.
    read.op = 2;
    read.type = 7;
    read.value[0] = 300;
    colour.nodes = {read};
    // The same description is reused with a new type and uid; `colour` already holds its own copy.
    read.type = 4;
    read.value[0] = 301;
    opacity.nodes = {read};
    uint32_t colourAt = 0, opacityAt = 0;
    std::string error;
    EXPECT_TRUE(data.ValueGraph(colour, colourAt, error)) << error;
    EXPECT_TRUE(data.ValueGraph(opacity, opacityAt, error)) << error;
    std::vector<uint8_t> pixels(16 * 16);
    // 256 pixels with the values 0 to 255 in order, so no two pixels are alike.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
    const uint32_t at = data.Bytes(pixels);
    // Two separate paths through six nodes: 0 to 4 for output 100, and 1 and 2 through 3 to 5 for
    // output 101. Input 300 reaches only nodes 0 and 4, input 301 only 3 and 5; the caching tests
    // count on this.
    description = OneGraph(
        {
            {NodeHeaderWord(13, 4, 4, 2u << 24), colourAt},                        // 0: input 300
            {NodeHeaderWord(13, 4, 4, 1u << 24), Bits(0.2f), Bits(0.4f), Bits(0.6f), Bits(1.0f)},  // 1
            {NodeHeaderWord(32, 4, 4, 1u << 24), at},                              // 2
            {NodeHeaderWord(3, 4, 4), 2u << 4, 1, 2, opacityAt},                  // 3: input 301
            {NodeHeaderWord(5, 4, 4), 4u << 6, 0},                                 // 4: a level over 0
            {NodeHeaderWord(5, 4, 4), 4u << 6, 3},                                 // 5: a level over 3
        },
        {4, 5}, {{3, 300}, {0, 301}}, {Bits(0.5f), Bits(0.5f), Bits(0.5f), Bits(1.0f), Bits(0.3f)}, data.bytes);
  }
};

// The expected counts 6, 0, 2 and 2 are per run, not a running total. Outputs are still grabbed
// when few nodes are computed, so the bytes can be compared each time.
TEST(Caching, ASecondRunComputesOnlyTheNodesTheChangedInputReaches) {
  TwoBranches t;
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(t.description)));
  ASSERT_TRUE(s.Run({100, 101}));
  EXPECT_EQ(StandInNodesComputed(s.handle), 6u);
  // Copied, because the next Run clears `grabbed`.
  const std::vector<uint8_t> first101 = s.grabbed[101].bytes;
  ASSERT_TRUE(s.Run({100, 101}));
  EXPECT_EQ(StandInNodesComputed(s.handle), 0u);
  s.SetFloats(300, 0.9f, 0.1f, 0.1f, 1.0f);
  ASSERT_TRUE(s.Run({100, 101}));
  EXPECT_EQ(StandInNodesComputed(s.handle), 2u);  // the fill and its level
  EXPECT_EQ(s.grabbed[101].bytes, first101);
  s.SetFloats(301, 0.8f);
  ASSERT_TRUE(s.Run({100, 101}));
  EXPECT_EQ(StandInNodesComputed(s.handle), 2u);  // the blend and its level
  EXPECT_NE(s.grabbed[101].bytes, first101);
}

// Options are a block of bytes with the budget at a fixed offset. The rest stays zero, and memcpy
// avoids assuming any alignment there.
EngineProcessOptions Budget(uint32_t bytes) {
  EngineProcessOptions options{};
  std::memcpy(options.bytes + kOptionsBudgetAt, &bytes, 4);
  return options;
}

TEST(Caching, BudgetOf1KeepsNothingAnd0KeepsAll) {
  TwoBranches t;
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(t.description)));
  // A budget of one byte is smaller than any of the 16 x 16 node images, so none can be kept and
  // the later run has to compute all six again.
  EngineProcessOptions one = Budget(1);
  ASSERT_EQ(GeneratorHandleSetOptions(s.handle, 0, &one, 0, 0), 0);
  ASSERT_TRUE(s.Run({100, 101}));
  EXPECT_EQ(StandInCachedBytes(s.handle), 0u);
  // Every node image added past the budget calls slot 3.
  EXPECT_EQ(s.budgetCalls, 6u);
  ASSERT_TRUE(s.Run({100, 101}));
  EXPECT_EQ(StandInNodesComputed(s.handle), 6u);
  EngineProcessOptions none = Budget(0);
  ASSERT_EQ(GeneratorHandleSetOptions(s.handle, 0, &none, 0, 0), 0);
  // budgetCalls grows over the whole session, so the unlimited runs are checked against this value
  // and not against 0.
  const uint32_t calls = s.budgetCalls;
  ASSERT_TRUE(s.Run({100, 101}));
  // The run before this one starts with nothing cached and fills the cache; only this second one
  // can show 0 nodes computed.
  ASSERT_TRUE(s.Run({100, 101}));
  EXPECT_EQ(StandInNodesComputed(s.handle), 0u);
  EXPECT_EQ(s.budgetCalls, calls);
  // Images are counted at two bytes a channel: five colour nodes of 2048 bytes and one grey node
  // of 512 make 10752, the same as 12288 - 1536.
  EXPECT_EQ(StandInCachedBytes(s.handle), 6u * 16 * 16 * 4 * 2 - 16 * 16 * 3 * 2);  // one grey node
}

TEST(Caching, SameStreamInputsAndSizeGiveTheSameBytes) {
  TwoBranches t;
  Session a, b;
  ASSERT_TRUE(a.Create(LinkPackage(t.description)));
  ASSERT_TRUE(b.Create(LinkPackage(t.description)));
  ASSERT_TRUE(a.Run({100, 101}));
  // Queued in the opposite order in the second session, so the bytes must not depend on the order
  // of the outputs either.
  ASSERT_TRUE(b.Run({101, 100}));
  EXPECT_EQ(a.grabbed[100].bytes, b.grabbed[100].bytes);
  EXPECT_EQ(a.grabbed[101].bytes, b.grabbed[101].bytes);
}

// --- Damaged streams ---------------------------------------------------------------

TEST(HostileStream, EveryTruncationIsRefusedOrRunsSafely) {
  TwoBranches t;
  const std::vector<uint8_t> stream = LinkPackage(t.description);
  for (size_t n = 0; n < stream.size(); ++n) {
    // Each prefix gets a vector of its own, so the rest of the stream does not lie behind the cut.
    // It is declared before the Session and therefore outlives the handle.
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
    Session s;
    GeneratorHandle* handle = nullptr;
    // Called directly because Session::Create would record a refusal as a failure. After a refusal
    // s.handle stays null and the destructor releases only the context.
    if (GeneratorHandleCreate(&handle, s.context, cut.data(), static_cast<uint32_t>(cut.size()), 0) != 0) continue;
    s.handle = handle;
    s.stream = cut;
    const uint32_t uids[2] = {100, 101};
    // The results of queueing and running are not checked, since a cut stream may fail at either
    // step; the test asks only that the calls return.
    GeneratorHandleQueueOutputs(handle, 2, uids, 2, 0);
    GeneratorHandleRun(handle, 0);
  }
  std::vector<uint8_t> none;
  GeneratorContext* context = nullptr;
  ASSERT_EQ(GeneratorContextCreate(&context, 0), 0);
  GeneratorHandle* handle = nullptr;
  // An empty stream is tried with the vector's own pointer and with an explicit null.
  EXPECT_NE(GeneratorHandleCreate(&handle, context, none.data(), 0, 0), 0);
  EXPECT_NE(GeneratorHandleCreate(&handle, context, nullptr, 0, 0), 0);
  GeneratorContextRelease(context);
}

TEST(HostileStream, ByteFlipsAreRefusedOrRunWithinTheCaps) {
  TwoBranches t;
  const std::vector<uint8_t> stream = LinkPackage(t.description);
  // The fixed seed repeats the same 2000 damaged streams in each test run, so a failure can be
  // reproduced.
  std::mt19937 random(131);
  uint32_t refused = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<uint8_t> damaged = stream;
    // Flips three single bits, possibly in the same byte. Two flips of one bit cancel out, but
    // three cannot all cancel, so each trial differs from the linked stream.
    for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    Session s;
    GeneratorHandle* handle = nullptr;
    if (GeneratorHandleCreate(&handle, s.context, damaged.data(), static_cast<uint32_t>(damaged.size()), 0) != 0) {
      ++refused;
      continue;
    }
    s.handle = handle;
    s.stream = damaged;
    // Queued one at a time because an unknown uid refuses its whole list; if the damage changed
    // one uid, the other output can still run.
    for (uint32_t uid : {100u, 101u}) GeneratorHandleQueueOutputs(handle, 2, &uid, 1, 0);
    GeneratorHandleRun(handle, 0);
  }
  // Guards against a test that proves nothing: if every damaged stream were accepted, the refusal
  // path would not have been reached.
  EXPECT_GT(refused, 0u);
}

TEST(HostileStream, NodesWiderThanTheCapAreRefused) {
  // A 2^15-wide fill: the linker writes it; the stand-in refuses the stream.
  Session s;
  // 15 and 0 are log2 sides, so the node is 32768 x 1.
  const std::vector<uint8_t> stream = LinkPackage(OneGraph({{NodeHeaderWord(12, 15, 0, 1u << 24), Bits(0.5f)}}, {0}));
  GeneratorHandle* handle = nullptr;
  EXPECT_NE(GeneratorHandleCreate(&handle, s.context, stream.data(), static_cast<uint32_t>(stream.size()), 0), 0);
  // The reason must mention the side, so a refusal for some unrelated cause does not pass.
  EXPECT_NE(StandInRefusalReason(s.context).find("side"), std::string::npos) << StandInRefusalReason(s.context);
}

TEST(HostileStream, AValueProgramReadingOutsideTheSpaceIsRefused) {
  TwoBranches t;
  std::vector<uint8_t> stream = LinkPackage(t.description);
  // Find a load opcode (5) of the colour program and point it far away.
  bool patched = false;
  for (size_t i = 0; i + 3 < stream.size() && !patched; ++i) {
    // The pattern is the opcode at an odd offset followed by the 16-bit operand 16, low byte
    // first. The new bytes turn that operand into 0xFFF0, or 65520.
    if (stream[i] == 5 && stream[i + 1] == 16 && stream[i + 2] == 0 && i % 2 == 1) {
      stream[i + 1] = 0xF0;
      stream[i + 2] = 0xFF;
      patched = true;
    }
  }
  // If the program's encoding changes and the pattern is no longer found, the test stops here
  // instead of trying an undamaged stream.
  ASSERT_TRUE(patched);
  Session s;
  GeneratorHandle* handle = nullptr;
  EXPECT_NE(GeneratorHandleCreate(&handle, s.context, stream.data(), static_cast<uint32_t>(stream.size()), 0), 0);
}

}  // namespace
}  // namespace orrery::generator::test::stand_in_engine_tests

namespace orrery::generator::test::stand_in_engine_tests {
namespace {

// Every stream the linker writes for the sample materials (with and without
// pattern trees), alone and with composed outputs, is accepted and runs.
TEST(SampleStreams, AreAcceptedAndRun) {
  for (uint32_t nodes : {6u, 9u, 12u, 20u})
  for (bool tree : {false, true}) {
    for (uint32_t log2 : {2u, 5u}) {
      SCOPED_TRACE(std::to_string(nodes) + " nodes, side 2^" + std::to_string(log2) + (tree ? ", tree" : ""));
      content::SampleMaterialOptions options;
      options.nodes = nodes;
      options.patternTree = tree;
      // The seed depends on node count and size but not on `tree`, so the variants with and
      // without a tree share one.
      options.seed = nodes * 3 + log2;
      options.log2Size = log2;
      const content::PackageDescription description = content::SampleMaterial(options);
      const uint32_t rgba[4] = {0, 1, 2, 3};
      for (int composed = 0; composed < 2; ++composed) {
        std::vector<uint32_t> uids;
        // The second pass adds a DXT5 output with level 1 over output 100; `uids` then holds only
        // that output, as the package's own are dropped.
        std::vector<uint8_t> stream = composed ? LinkPackage(description, {{Channels(100, rgba), 17, 1}}, &uids)
                                               : LinkPackage(description);
        Session s;
        ASSERT_TRUE(s.Create(stream));
        // Without composed outputs LinkPackage leaves the list empty, and the sample material's
        // outputs 100 and 101 are run instead.
        if (uids.empty()) uids = {100, 101};
        EXPECT_TRUE(s.Run(uids));
        // A run can succeed without finishing everything, so this checks that each requested uid
        // was delivered and grabbed.
        EXPECT_EQ(s.grabbed.size(), uids.size());
      }
    }
  }
}

}  // namespace
}  // namespace orrery::generator::test::stand_in_engine_tests
