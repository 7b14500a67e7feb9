// Helpers of the generator stand-in's tests: packages described node by
// node, linked through the package linker's interface, an engine session
// with a counting allocator in slots 5 and 6 that grabs every finished
// output, and the reference side: the quantisation, sampling and mip filter
// written from docs/procedural-generator.md, sharing no code with the
// stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "content/MaterialPackageBuilder.h"
#include "procedural/generator/GeneratorEngine.h"
#include "procedural/generator/StandInGenerator.h"
#include "procedural/linker/LinkerHandle.h"

namespace orrery::generator::test {

using content::NodeHeaderWord;

// Copies the bit pattern rather than converting the value, so a node word carries the float
// exactly: 0.5f gives 0x3F000000, not 0. memcpy is used because reading a float through a uint32_t
// pointer is undefined in C++.
inline uint32_t Bits(float value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

// --- Counting allocator of slots 5 and 6 ------------------------------------

struct Allocations {
  // Guards the three fields below; the allocate, free and LiveBytes helpers take it before they
  // touch them.
  std::mutex lock;
  std::map<void*, size_t> live;
  // Running totals in requested bytes. They are not reset between tests, so a test compares
  // LiveBytes with a value it read earlier.
  uint64_t taken = 0, given = 0;
};
inline Allocations& Counted() {
  static Allocations allocations;
  return allocations;
}
inline void* CountedAllocate(uint32_t size, uint32_t alignment) {
  // std::aligned_alloc wants a size that is a multiple of the alignment, so 20 bytes at alignment
  // 16 become 32. The alignment must not be 0, since it is the divisor here.
  const size_t rounded = (size_t{size} + alignment - 1) / alignment * alignment;
  // A request for 0 bytes still gets one alignment unit, so it has an address of its own to be
  // booked under.
  void* memory = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  std::lock_guard<std::mutex> hold(Counted().lock);
  // The requested size is booked, not the rounded one; CountedFree adds this same figure to
  // `given`, so the two totals meet once everything is back.
  Counted().live[memory] = size;
  Counted().taken += size;
  return memory;
}
inline void CountedFree(void* memory) {
  if (memory == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(Counted().lock);
    // An address that is not in the map fails the test but leaves the totals alone, because there
    // is no size to add.
    auto at = Counted().live.find(memory);
    EXPECT_NE(at, Counted().live.end()) << "freed memory slot 5 did not give";
    if (at != Counted().live.end()) {
      Counted().given += at->second;
      Counted().live.erase(at);
    }
  }
  // Freed only after the entry is erased. The other way round, another thread could be handed the
  // same address, book it, and then lose its new entry to this erase.
  std::free(memory);
}
inline uint64_t LiveBytes() {
  std::lock_guard<std::mutex> hold(Counted().lock);
  return Counted().taken - Counted().given;
}

// --- Linking -------------------------------------------------------------------

struct Composed {
  // One source per channel entry, followed by the format and level that LinkPackage hands to
  // LinkerHandleCreateOutput. The tests use format 17 for DXT5 output.
  linker::OutputChannelSet channels;
  int32_t format = 0;
  int32_t level = 0;
};

inline linker::OutputChannelSet Channels(uint32_t uid, const uint32_t (&channel)[4]) {
  linker::OutputChannelSet set;
  // All four entries read from the one output `uid`, each over the full range 0 to 1, so {0, 1, 2,
  // 3} passes a picture's channels straight through.
  for (int k = 0; k < 4; ++k) set.sources[k] = {uid, channel[k], 0.0f, 1.0f};
  return set;
}

// Links one package; composed outputs are declared, then every package
// output is dropped and the sources of the composed ones selected again, as
// the material side links. `composedUids` receives the composed outputs'
// uids. Without composed outputs every package output stays.
inline std::vector<uint8_t> LinkPackage(const content::PackageDescription& description,
                                        const std::vector<Composed>& composed = {},
                                        std::vector<uint32_t>* composedUids = nullptr) {
  std::vector<uint8_t> image, stream;
  std::string error;
  // The checks here are EXPECT and not ASSERT because gtest's ASSERT macros need a function
  // returning void. After a failure the code goes on, and a link that yields no data ends in an
  // empty stream.
  EXPECT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
  linker::LinkerContext* context = nullptr;
  linker::LinkerHandle* handle = nullptr;
  EXPECT_EQ(linker::LinkerContextCreate(&context, 0x10001, 19), 0);
  EXPECT_EQ(linker::LinkerHandleCreate(&handle, context), 0);
  EXPECT_EQ(linker::LinkerHandlePushPackage(handle, image.data(), static_cast<uint32_t>(image.size())), 0);
  for (const Composed& c : composed) {
    uint32_t uid = 0;
    EXPECT_EQ(linker::LinkerHandleCreateOutput(handle, &uid, c.format, 0, c.level, &c.channels), 0);
    // Appended in the order of `composed`, so uids[i] belongs to composed[i].
    if (composedUids) composedUids->push_back(uid);
  }
  if (!composed.empty()) {
    // Mode 2 drops the package outputs and mode 1 brings one back by uid, so the drop has to come
    // first.
    EXPECT_EQ(linker::LinkerHandleSelectOutputs(handle, 2, 0), 0);
    for (const Composed& c : composed) {
      // Only the uid in entry 0 of each set is selected; the uids of entries 1 to 3 are not
      // passed. Two composed outputs with the same first source select it twice, and the second
      // call must return 0 as well.
      EXPECT_EQ(linker::LinkerHandleSelectOutputs(handle, 1, c.channels.sources[0].uid), 0);
    }
  }
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(linker::LinkerHandleLink(handle, &data, &size), 0);
  // The bytes are copied out before the handle that supplied the pointer is released.
  if (data) stream.assign(data, data + size);
  linker::LinkerHandleRelease(handle);
  linker::LinkerContextRelease(context);
  return stream;
}

// One graph of nodes with one output per listed node (uids from 100).
inline content::PackageDescription OneGraph(const std::vector<std::vector<uint32_t>>& nodes,
                                            const std::vector<uint32_t>& outputNodes,
                                            const std::vector<content::PackageInputDescription>& inputs = {},
                                            const std::vector<uint32_t>& defaults = {},
                                            const std::vector<uint8_t>& data = {}) {
  content::PackageDescription description;
  content::PackageIndexDescription record;
  content::PackageGraphDescription graph;
  graph.nodeRecords = nodes;
  for (size_t o = 0; o < outputNodes.size(); ++o) {
    // The position in `outputNodes` decides the uid: {4, 5} makes node 4 output 100 and node 5
    // output 101.
    record.outputUids.push_back(100 + static_cast<uint32_t>(o));
    graph.outputs.push_back({0, 0, outputNodes[o]});
  }
  record.inputs = inputs;
  // A flat run of words in input order, not one entry per input: a colour input takes four words
  // and a float or integer input one.
  graph.inputDefaults = defaults;
  record.graphs = {graph};
  description.records = {record};
  description.data = data;
  return description;
}

// --- An engine session -----------------------------------------------------------

struct Grabbed {
  std::vector<uint8_t> bytes;  // every level
  EngineOutputDesc desc{};
  EngineOutputImage image{};
};

inline size_t LevelBytesOf(uint32_t code, uint32_t w, uint32_t h) {
  switch (code) {
    // Sides are rounded up to whole 4 x 4 blocks, so a 2 x 1 level still takes one block: 8 bytes
    // here, 16 for kPixelBlock5.
    case kPixelBlock1: return size_t{(w + 3) / 4} * ((h + 3) / 4) * 8;
    case kPixelBlock5: return size_t{(w + 3) / 4} * ((h + 3) / 4) * 16;
    case kPixelRgb8: return size_t{w} * h * 3;
    case kPixelGrey8: return size_t{w} * h;
    case kPixelRgba16: return size_t{w} * h * 8;
    case kPixelRgb16: return size_t{w} * h * 6;
    default: return size_t{w} * h * 4;
  }
}

// Halves both sides until each is 1, with a side that reaches 1 staying there. 8 x 4 goes through
// 4 x 2 and 2 x 1 to 1 x 1, which makes 4 levels.
inline uint32_t FullChain(uint32_t w, uint32_t h) {
  uint32_t levels = 1;
  while (w > 1 || h > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    ++levels;
  }
  return levels;
}

// Adds up the levels from full size to 1 x 1 with no padding between them: 8 x 4 at 4 bytes a
// pixel is 128 + 32 + 8 + 4 = 172. The max keeps a side at 1 once the shift has brought it to 0,
// as 4 >> 3 does.
inline size_t ChainBytesOf(uint32_t code, uint32_t w, uint32_t h) {
  size_t total = 0;
  for (uint32_t l = 0; l < FullChain(w, h); ++l) {
    total += LevelBytesOf(code, std::max<uint32_t>(w >> l, 1), std::max<uint32_t>(h >> l, 1));
  }
  return total;
}

// Owns one context and at most one handle, and receives the engine's callbacks. The context holds
// this object's address and the destructor releases raw pointers, so a Session must not be copied
// or moved.
struct Session {
  GeneratorContext* context = nullptr;
  GeneratorHandle* handle = nullptr;
  // Holds the bytes given to GeneratorHandleCreate, so that they stay in place for as long as the
  // handle exists.
  std::vector<uint8_t> stream;
  std::map<uint32_t, Grabbed> grabbed;
  std::vector<uint32_t> finishedOrder;
  uint32_t budgetCalls = 0;
  // Requests pile up over the whole session, as budgetCalls does; Run clears only the grabbed
  // outputs and their order.
  std::vector<std::pair<uint32_t, EngineImageDesc>> imageRequests;
  // Answers an image request: fills `desc` (the answer part) or leaves it.
  std::function<void(uint32_t index, EngineImageDesc& desc)> answer;

  static void OnFinished(GeneratorHandle* handle, GeneratorOutput* output, uintptr_t user) {
    Session* s = reinterpret_cast<Session*>(user);
    Grabbed g;
    ASSERT_EQ(GeneratorOutputGetDesc(handle, output, &g.desc), 0);
    ASSERT_EQ(GeneratorOutputGrab(handle, 2, g.desc.uid, 1, &g.image), 0);
    // The size comes from the pixel code and the two sides, on the footing that the output holds
    // its full chain down to 1 x 1; mipCount is not consulted.
    const size_t bytes = ChainBytesOf(g.desc.code, g.image.width, g.image.height);
    const uint8_t* p = static_cast<const uint8_t*>(g.image.pixels);
    g.bytes.assign(p, p + bytes);
    // A grab hands the pixels to the caller, so they go back through the counted free once copied.
    // The kept `image.pixels` therefore no longer points at live memory; tests read `bytes`
    // instead.
    CountedFree(g.image.pixels);
    s->finishedOrder.push_back(g.desc.uid);
    // Keyed by uid: an output that finished twice in a run would keep only its last picture here
    // but appear twice in finishedOrder.
    s->grabbed[g.desc.uid] = std::move(g);
  }
  static void OnBudget(uintptr_t user, uintptr_t) { ++reinterpret_cast<Session*>(user)->budgetCalls; }
  static void OnImage(uintptr_t user, uintptr_t, uint32_t index, uintptr_t, EngineImageDesc* desc) {
    Session* s = reinterpret_cast<Session*>(user);
    // Recorded before `answer` runs, so the list shows what the engine asked for and not what the
    // test filled in.
    s->imageRequests.push_back({index, *desc});
    if (s->answer) s->answer(index, *desc);
  }

  Session() {
    // The address passed here is the user value that the callbacks cast back to a Session.
    EXPECT_EQ(GeneratorContextCreate(&context, reinterpret_cast<uintptr_t>(this)), 0);
    // The callbacks have different signatures, so the lambda takes each pointer as it is and casts
    // it to the common callback type.
    auto slot = [&](int32_t n, auto f) {
      EXPECT_EQ(GeneratorContextSetCallback(context, n, reinterpret_cast<GeneratorCallback>(f)), 0);
    };
    // The allocator pair is set before any handle exists, so memory is taken and given back by the
    // same counted functions.
    slot(kSlotAllocate, &CountedAllocate);
    slot(kSlotFree, &CountedFree);
    slot(kSlotOutputFinished, &OnFinished);
    slot(kSlotBudgetExceeded, &OnBudget);
    slot(kSlotImageWanted, &OnImage);
  }
  ~Session() {
    // The handle was created from the context, so it goes first. It is null when creation was
    // refused or not attempted, and then only the context is released.
    if (handle) GeneratorHandleRelease(handle);
    GeneratorContextRelease(context);
  }
  bool Create(std::vector<uint8_t> linked) {
    stream = std::move(linked);
    // Called after the move, so the engine gets the member's bytes and not those of the parameter,
    // which ends with the call.
    const int32_t status =
        GeneratorHandleCreate(&handle, context, stream.data(), static_cast<uint32_t>(stream.size()), 0);
    EXPECT_EQ(status, 0) << StandInRefusalReason(context);
    return status == 0;
  }
  uint32_t InputUid(uint32_t index) {
    uint32_t uid = 0;
    EXPECT_EQ(GeneratorHandleGetInputUid(handle, index, &uid), 0);
    return uid;
  }
  uint32_t InputIndexOf(uint32_t uid) {
    // The engine offers no count here; the loop relies on GetInputUid returning non-zero past the
    // last input. An unknown uid fails the test and gives index 0.
    for (uint32_t i = 0;; ++i) {
      uint32_t got = 0;
      if (GeneratorHandleGetInputUid(handle, i, &got) != 0) {
        ADD_FAILURE() << "no input " << uid;
        return 0;
      }
      if (got == uid) return i;
    }
  }
  void SetFloats(uint32_t uid, float a, float b = 0, float c = 0, float d = 0) {
    const float v[4] = {a, b, c, d};
    // Always hands over four floats with kind 0, also for a colour input such as 300 in
    // TwoBranches; components the caller leaves out are 0.
    EXPECT_EQ(GeneratorHandleSetInput(handle, 0, InputIndexOf(uid), 0, v, 0), 0);
  }
  // Queues `uids`, runs, flushes; the grabbed outputs are in `grabbed`.
  bool Run(const std::vector<uint32_t>& uids) {
    // Cleared first, so what is found afterwards came from this run. A copy needed later must be
    // taken before the next Run.
    grabbed.clear();
    finishedOrder.clear();
    EXPECT_EQ(GeneratorHandleQueueOutputs(handle, 2, uids.data(), static_cast<uint32_t>(uids.size()), 0), 0);
    const int32_t status = GeneratorHandleRun(handle, 0);
    // Flushes even when the run failed, so the uids queued here are not run again by the next
    // call.
    EXPECT_EQ(GeneratorHandleFlush(handle), 0);
    return status == 0;
  }
};

// --- The reference side (docs/procedural-generator.md) --------------------------

struct RefImage {
  uint32_t w = 1, h = 1;
  bool colour = false, wide = false;
  std::vector<uint16_t> q;  // w x h x (4 or 1) quantised values
  uint32_t Channels() const { return colour ? 4 : 1; }
};

inline uint16_t RefQuantise(float v, bool wide) {
  const float scale = wide ? 65535.0f : 255.0f;
  // NaN has to be caught by name, as it fails both range comparisons and would reach the cast.
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 1.0f) return static_cast<uint16_t>(scale);
  // Rounds half up: 0.2 gives floor(51.5) = 51 at 8 bits, and 0.5 gives 32768 at 16 bits. The two
  // returns above keep the cast within range.
  return static_cast<uint16_t>(std::floor(v * scale + 0.5f));
}

// Channel c of `image` read by a w x h node at (x, y): nearest pixel; a
// greyscale image reads as (g, g, g, 1).
inline float RefSample(const RefImage& image, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t c) {
  // Integer division picks the source pixel: a node 8 wide reading an image 4 wide takes column 5
  // * 4 / 8 = 2 for x = 5.
  const uint32_t sx = x * image.w / w, sy = y * image.h / h;
  const float max = image.wide ? 65535.0f : 255.0f;
  const size_t pixel = size_t{sy} * image.w + sx;
  if (!image.colour) return c == 3 ? 1.0f : image.q[pixel] / max;
  return image.q[pixel * 4 + c] / max;
}

// A node image computed per pixel by `f` (x, y, c) -> value.
template <typename F>
RefImage RefNode(uint32_t w, uint32_t h, bool colour, bool wide, F f) {
  RefImage image;
  image.w = w;
  image.h = h;
  image.colour = colour;
  image.wide = wide;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Pushed row by row with channels interleaved, the order RefSample indexes. A greyscale node
      // calls `f` with c = 0 only.
      for (uint32_t c = 0; c < image.Channels(); ++c) image.q.push_back(RefQuantise(f(x, y, c), wide));
    }
  }
  return image;
}

// The RGBA bytes of level 0: 16-bit values rounded to 8 bits, greyscale as
// (g, g, g, 255).
inline std::vector<uint8_t> RefRgba8(const RefImage& image) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < size_t{image.w} * image.h; ++i) {
    for (uint32_t c = 0; c < 4; ++c) {
      uint32_t q = image.colour ? image.q[i * 4 + c] : (c == 3 ? (image.wide ? 65535u : 255u) : image.q[i]);
      // Adding 32767 before dividing rounds to nearest: 32768 becomes 128 and 65535 becomes 255.
      // The largest product, 65535 * 255 + 32767, still fits 32 bits.
      if (image.wide) q = (q * 255 + 32767) / 65535;
      out.push_back(static_cast<uint8_t>(q));
    }
  }
  return out;
}

// Every level of an RGBA8 picture: each pixel of a level the rounded mean
// of the two or four pixels above it.
inline std::vector<std::vector<uint8_t>> RefChain(const std::vector<uint8_t>& level0, uint32_t w, uint32_t h) {
  std::vector<std::vector<uint8_t>> levels{level0};
  while (w > 1 || h > 1) {
    // A side already at 1 is not halved, and its factor becomes 1, so a 2 x 1 level averages two
    // pixels instead of four.
    const uint32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1, fx = w > 1 ? 2 : 1, fy = h > 1 ? 2 : 1;
    std::vector<uint8_t> next(size_t{nw} * nh * 4);
    // A reference into `levels`, which the push_back below may move, so it must not be read after
    // that.
    const std::vector<uint8_t>& from = levels.back();
    for (uint32_t y = 0; y < nh; ++y) {
      for (uint32_t x = 0; x < nw; ++x) {
        for (uint32_t c = 0; c < 4; ++c) {
          uint32_t sum = 0;
          for (uint32_t dy = 0; dy < fy; ++dy) {
            for (uint32_t dx = 0; dx < fx; ++dx) sum += from[((size_t{y} * fy + dy) * w + x * fx + dx) * 4 + c];
          }
          // Half the divisor is added to round to nearest with ties going up: 10, 10, 11, 11 sum
          // to 42, and (42 + 2) / 4 is 11.
          next[(size_t{y} * nw + x) * 4 + c] = static_cast<uint8_t>((sum + fx * fy / 2) / (fx * fy));
        }
      }
    }
    levels.push_back(std::move(next));
    // Updated only now, because the loops above index `from` with its own width.
    w = nw;
    h = nh;
  }
  return levels;
}

// Lays the levels end to end, largest first, which is the layout the grabbed bytes are compared
// in.
inline std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& levels) {
  std::vector<uint8_t> all;
  for (const auto& level : levels) all.insert(all.end(), level.begin(), level.end());
  return all;
}

// The first differing byte, for failure messages.
inline std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  // Different lengths are reported on their own, since the loop below indexes both vectors by the
  // length of `got`.
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      // The index counts through all levels: in an 8-wide RGBA8 picture byte 37 is channel 1 of
      // pixel 9, at (1, 1).
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " against " + std::to_string(want[i]);
    }
  }
  return "equal";
}

}  // namespace orrery::generator::test
