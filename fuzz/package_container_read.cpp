// Feeds arbitrary bytes to the procedural-material package reader: the
// container's header, chunk chain and compressed chunks are walked, every
// entry's bytes read through ChunkData, and an accepted image's package
// entries have every node record, output and input-default word they point
// at touched.
#include <cstddef>
#include <cstdint>

#include "procedural/linker/PackageContainer.h"
#include "procedural/linker/PackageIndex.h"

using namespace orrery::linker;

namespace {

volatile uint32_t gSink = 0;

void WalkChunks(const uint8_t* data, size_t size) {
  LinkMessageList messages;
  ContainerHeaderReader reader(&messages, data, size);
  uint32_t sum = 0;
  for (ChunkReader chunk(reader); chunk.IsValid(); chunk.Next()) {
    for (const ChunkEntry& entry : chunk.Entries()) {
      const uint8_t* bytes = chunk.ChunkData(entry.offset);
      if (bytes == nullptr) continue;
      for (uint32_t i = 0; i < entry.size; i += 61) sum += bytes[i];
      if (entry.size != 0) sum += bytes[entry.size - 1];
    }
  }
  gSink = gSink + sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WalkChunks(data, size);
  LinkMessageList messages;
  PackageList packages;
  if (!ParsePackage(messages, data, size, packages)) return 0;
  uint32_t sum = 0;
  for (const auto& package : packages) {
    const PackageDataArea& area = package->Area();
    const uint8_t* end = area.Data() + area.Size();
    for (const PackageGraphRecord& graph : package->Index().graphs) {
      for (const uint8_t* node : graph.nodes) sum += *node;
      for (const PackageGraphOutput& output : graph.outputs) sum += output.nodeIndex + output.format;
      uint32_t words = 0;
      for (const PackageInputEntry& input : package->Index().inputs) {
        if (input.type != kSkippedInputType && IsNumericInputType(input.type)) words += InputComponentCount(input.type);
      }
      for (uint32_t w = 0; w < words; ++w) sum += graph.inputDefaults[4 * w + 3];
      if (graph.inputDefaults > end) __builtin_trap();
    }
  }
  gSink = gSink + sum;
  return 0;
}
