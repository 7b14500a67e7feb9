// Feeds arbitrary bytes to the value-program path: the first byte picks
// what; the rest is a data area. 0: the value graph at the area's start is
// read, compiled (with an override, renames and a pending seed as the next
// bytes say), its references resolved, and the program checked and run by
// the generator's value machine. 1: the bytes are a program for the machine
// to check and run as they are.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "procedural/generator/ValueMachine.h"
#include "procedural/linker/DecodeContext.h"
#include "procedural/linker/LinkWriterServices.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/PackageIndex.h"
#include "procedural/linker/ValueCompiler.h"
#include "procedural/linker/ValueGraph.h"

using namespace orrery;
using namespace orrery::linker;

namespace {

class FuzzWriter : public LinkWriterServices {
 public:
  OutputBlock* NewBlock() override {
    blocks.push_back(std::make_unique<OutputBlock>(false));
    return blocks.back().get();
  }
  const std::vector<uint32_t>* InputOverrideValues(uint32_t uid) const override {
    return uid == overridden ? &values : nullptr;
  }
  void RecordInputUse(uint32_t) override {}
  void RecordInputUser(uint32_t, uint32_t) override {}
  void RecordSlotUse(uint32_t space, uint32_t slot) override {
    if (space >= 1 && space <= 3 && slot + 1 > slots[space]) slots[space] = slot + 1;
  }
  std::vector<std::unique_ptr<OutputBlock>> blocks;
  uint32_t overridden = 0x80000000u;
  std::vector<uint32_t> values = {0x3F800000u, 2, 0, 0xFFFFFFFFu};
  uint32_t slots[4] = {16, 0, 0, 0};
};

void RunProgram(const uint8_t* program, size_t size, size_t spaceSize) {
  std::vector<uint32_t> space(spaceSize, 0x3F000000u);
  uint32_t seed = 1;
  std::vector<uint32_t> results;
  std::string reason;
  generator::RunValueProgram(program, size, space, seed, results, reason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const uint8_t* area = data + 1;
  const size_t areaSize = size - 1;
  if (selector % 2 == 1) {
    RunProgram(area, areaSize, 64);
    return 0;
  }
  FuzzWriter writer;
  PackageIndex index(nullptr);
  index.inputRenames[0x1234] = 0x80000000u;
  DecodeContext context;
  context.writer = &writer;
  context.dataBase = area;
  context.dataSize = areaSize;
  context.index = &index;
  context.pendingSeed = (selector >> 1) & 3;
  context.prefixMarker = (selector & 8) != 0;
  const bool prefix = (selector & 16) != 0;
  OutputBlock* block = CompileValueFromStream(context, 0, prefix);
  if (block == nullptr) return 0;
  // The references resolved with bases of our own: inputs from 16, the
  // spaces after them.
  const uint32_t base1 = 16 + 64, base2 = base1 + writer.slots[1], base3 = base2 + writer.slots[2];
  block->ResolveFixups(kFixupInput, [](const BlockFixup& f, uint32_t stored) {
    return 16 + static_cast<uint32_t>(f.target % 60) + stored;
  });
  const uint32_t bases[3] = {base1, base2, base3};
  for (uint32_t kind = kFixupSpace1; kind <= kFixupSpace3; ++kind) {
    block->ResolveFixups(kind, [&](const BlockFixup& f, uint32_t) {
      return bases[kind - kFixupSpace1] + static_cast<uint32_t>(f.target);
    });
  }
  RunProgram(block->Data(), block->Length(), base3 + writer.slots[3]);
  return 0;
}
