// Linking a batch of 20 materials (builder packages of about 60 nodes with
// value programs and a pattern tree; selection 2 and then 1 for each
// material's three outputs; three composed outputs per material; the link)
// through the linker's handle interface, against a flat reference writer in
// this file doing the same work without the link writer's block machinery:
// the packages parsed, every node re-encoded once, and every node's record,
// tables and programs written once into one growing buffer in table order,
// references patched from an offset table, no deduplication, no
// reachability walk. The flat stream is checked with the tests' independent
// parser to hold the same outputs and inputs.
//
// Ours runs with both merge bits off (the goal: at most 1.5x the flat
// writer) and with both on (reported).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "PeerMedian.h"
#include "content/MaterialPackageBuilder.h"
#include "content/SampleMaterials.h"
#include "procedural/linker/LinkWriter.h"
#include "procedural/linker/LinkedStreamParser.h"
#include "procedural/linker/Linker.h"
#include "procedural/linker/LinkerHandle.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/PackageIndex.h"

namespace orrery {
namespace {

using namespace linker;

constexpr uint32_t kMaterials = 20;

struct Batch {
  std::vector<std::vector<uint8_t>> images;
  std::vector<uint32_t> firstOutputs;
};

const Batch& TheBatch() {
  static const Batch batch = [] {
    Batch b;
    for (uint32_t m = 0; m < kMaterials; ++m) {
      content::SampleMaterialOptions options;
      options.nodes = 60;
      options.seed = m + 1;
      options.firstOutputUid = 1000 + 10 * m;
      options.firstInputUid = 5000 + 10 * m;
      std::vector<uint8_t> image;
      std::string error;
      content::BuildMaterialPackage(content::SampleMaterial(options), image, nullptr, error);
      b.images.push_back(std::move(image));
      b.firstOutputs.push_back(options.firstOutputUid);
    }
    return b;
  }();
  return batch;
}

OutputChannelSet Composed(uint32_t first, uint32_t k) {
  OutputChannelSet set;
  for (uint32_t c = 0; c < 4; ++c) set.sources[c] = {first + (c + k) % 3, c, 0, 1};
  return set;
}

// Ours: the whole sequence through the handle interface.
size_t LinkOurs(uint32_t mergeBits, std::vector<uint8_t>* keep = nullptr) {
  const Batch& batch = TheBatch();
  LinkerContext* context = nullptr;
  LinkerContextCreate(&context, 0x10001, 19);
  context->settings[1] = mergeBits;  // the block no entry point changes
  LinkerHandle* handle = nullptr;
  LinkerHandleCreate(&handle, context);
  for (const auto& image : batch.images) {
    LinkerHandlePushPackage(handle, image.data(), static_cast<uint32_t>(image.size()));
  }
  LinkerHandleSelectOutputs(handle, 2, 0);
  for (uint32_t first : batch.firstOutputs) {
    for (uint32_t k = 0; k < 3; ++k) LinkerHandleSelectOutputs(handle, 1, first + k);
  }
  for (uint32_t first : batch.firstOutputs) {
    for (uint32_t k = 0; k < 3; ++k) {
      const OutputChannelSet set = Composed(first, k);
      uint32_t uid = 0;
      LinkerHandleCreateOutput(handle, &uid, 2, 4, 0, &set);
    }
  }
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  LinkerHandleLink(handle, &data, &size);
  if (keep != nullptr) keep->assign(data, data + size);
  LinkerHandleRelease(handle);
  LinkerContextRelease(context);
  return size;
}

// The flat writer: one growing little-endian buffer.
struct Flat {
  std::vector<uint8_t> out;
  void Align() {
    while (out.size() % 4) out.push_back(0);
  }
  void U8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    while (out.size() % 2) out.push_back(0);
    U8(v), U8(v >> 8);
  }
  void U32(uint32_t v) {
    Align();
    U8(v), U8(v >> 8), U8(v >> 16), U8(v >> 24);
  }
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Patch16(size_t at, uint32_t v) { out[at] = static_cast<uint8_t>(v), out[at + 1] = static_cast<uint8_t>(v >> 8); }
};

size_t LinkFlat(std::vector<uint8_t>* keep = nullptr) {
  const Batch& batch = TheBatch();
  uint32_t settings[3] = {0, 0, 0};
  LinkMessageList messages;
  messages.settings = settings;
  PackageList packages;
  for (const auto& image : batch.images) ParsePackage(messages, image.data(), image.size(), packages);
  const std::map<uint32_t, InputValueOverride> none;
  LinkWriter writer(messages, none);  // gathers and re-encodes: the same decoding work
  for (const auto& entry : packages) writer.ImportPackageGraph(*entry, 0);
  uint32_t next = 1000 + 10 * kMaterials;
  for (uint32_t first : batch.firstOutputs) {
    for (uint32_t k = 0; k < 3; ++k) {
      ComposedOutput composed{next++, 2, 4, 0, Composed(first, k)};
      writer.AddComposedOutput(composed);
    }
  }
  const std::vector<LinkedNode>& nodes = writer.Nodes();
  Flat f;
  // Value indices: inputs in uid order from 16.
  std::map<uint32_t, uint32_t> inputIndex;
  uint32_t running = 0;
  for (const auto& [uid, input] : writer.Inputs()) {
    inputIndex[uid] = 16 + running;
    running += InputComponentCount(input.type);
  }
  const uint32_t base3 = 16 + running;
  f.U16(19u << 10 | 0x81);
  f.U16(static_cast<uint32_t>(writer.Outputs().size()));
  for (const auto& [uid, output] : writer.Outputs()) {
    f.U32(uid);
    f.U16(output.format & 0xFFFF);
    f.U8(output.flags & 2 ? 0x80 : 0);
    f.U8(0);
    f.U32(output.node);
  }
  f.U32(static_cast<uint32_t>(nodes.size()));
  const size_t nodeTable = f.out.size();
  for (size_t i = 0; i < nodes.size(); ++i) f.U32(0);
  f.U32(0);  // no defaults program: the flat stream leaves values to the engine's defaults
  uint64_t references = 0;
  for (const LinkedNode& node : nodes) references += node.dependencies.size();
  f.U32(static_cast<uint32_t>(references));
  f.U8(CeilLog2(std::max<uint32_t>(1, running + 64)));
  f.U8(0);
  f.U16(static_cast<uint32_t>(writer.Inputs().size()));
  for (const auto& [uid, input] : writer.Inputs()) {
    f.U16(input.type << 12 | static_cast<uint32_t>(input.users.size()));
    f.U16(inputIndex[uid]);
    f.U32(uid);
    for (uint32_t user : input.users) f.U32(user);
  }
  // Blocks once each, in table order; references patched from the offset
  // table when the target lands.
  std::unordered_map<const OutputBlock*, uint32_t> offsets;
  std::vector<std::pair<size_t, const OutputBlock*>> pending;
  std::vector<const OutputBlock*> stack;
  for (size_t i = 0; i < nodes.size(); ++i) {
    stack.push_back(nodes[i].block);
    while (!stack.empty()) {
      const OutputBlock* block = stack.back();
      stack.pop_back();
      if (offsets.count(block)) continue;
      f.Align();
      const uint32_t at = static_cast<uint32_t>(f.out.size());
      offsets[block] = at;
      f.out.insert(f.out.end(), block->Contents().begin(), block->Contents().end());
      for (const BlockFixup& fix : block->Fixups()) {
        const size_t where = at + fix.position;
        switch (fix.kind) {
          case kFixupBlock:
            pending.push_back({where, fix.TargetBlock()});
            stack.push_back(fix.TargetBlock());
            break;
          case kFixupNode:
            f.Patch32(where, static_cast<uint32_t>(fix.target));
            break;
          case kFixupInput: {
            auto index = inputIndex.find(static_cast<uint32_t>(fix.target));
            f.Patch16(where, (index == inputIndex.end() ? 0 : index->second) + f.out[where]);
            break;
          }
          default:
            f.Patch16(where, base3 + static_cast<uint32_t>(fix.target));
            break;
        }
      }
    }
    f.Patch32(nodeTable + 4 * i, offsets[nodes[i].block]);
  }
  for (const auto& [where, target] : pending) f.Patch32(where, offsets[target]);
  if (keep != nullptr) *keep = f.out;
  return f.out.size();
}

bool Agree() {
  std::vector<uint8_t> ours, flat;
  LinkOurs(0, &ours);
  LinkFlat(&flat);
  test::LinkedStreamParser a(true), b(true);
  if (!a.Parse(ours) || !b.Parse(flat)) return false;
  auto lines = [](const std::string& text, const char* prefix) {
    size_t count = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(std::string("\n") + prefix, at + 1)) {
      ++count;
    }
    return count;
  };
  return lines(a.Description(), "output ") == lines(b.Description(), "output ") &&
         lines(a.Description(), "input ") == lines(b.Description(), "input ");
}

bench::PeerFigures gFlat;

double Nanoseconds(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

void BM_FlatWriter(benchmark::State& state) {
  static const bool agree = Agree();
  if (!agree) state.SkipWithError("the flat writer and the linker disagree on outputs and inputs");
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    size_t size = LinkFlat();
    benchmark::DoNotOptimize(size);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gFlat.Add(Nanoseconds(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_LinkMergeOff(benchmark::State& state) {
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    size_t size = LinkOurs(0);
    benchmark::DoNotOptimize(size);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_flat"] = gFlat.RatioOf(Nanoseconds(state, seconds));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_LinkMergeOn(benchmark::State& state) {
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    size_t size = LinkOurs(3);
    benchmark::DoNotOptimize(size);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_flat"] = gFlat.RatioOf(Nanoseconds(state, seconds));
  state.counters["load_average"] = bench::LoadAverage();
}

BENCHMARK(BM_FlatWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkMergeOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkMergeOn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
