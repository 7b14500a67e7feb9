// Pushes arbitrary bytes into the package linker through its flat interface
// (as a package image, or as a 7z archive when they begin with '7z'),
// applies a small recipe of selections, composed outputs and pinned inputs
// taken from the input's last bytes, links for a little-endian and a
// big-endian target, and reads every stream it gets back with the tests'
// independent stream parser, which must accept it.
//
// Input: bytes, then a recipe of kRecipeBytes bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "procedural/linker/LinkedStreamParser.h"
#include "procedural/linker/Linker.h"
#include "procedural/linker/LinkerHandle.h"

using namespace orrery::linker;

namespace {

constexpr size_t kRecipeBytes = 6;

void LinkOnce(const uint8_t* body, size_t size, const uint8_t* recipe, int32_t type) {
  LinkerContext* context = nullptr;
  if (LinkerContextCreate(&context, 0x10001, type) != 0) __builtin_trap();
  LinkerHandle* handle = nullptr;
  LinkerHandleCreate(&handle, context);
  LinkerHandlePushPackage(handle, body, static_cast<uint32_t>(size));
  if (recipe[0] & 1) LinkerHandlePushPackage(handle, body, static_cast<uint32_t>(size));  // renumbering
  Linker* linker = handle->CurrentLinker();
  uint32_t firstOutput = 0, secondOutput = 0, firstInput = 0;
  for (const auto& entry : linker->Packages()) {
    for (uint32_t uid : entry->Index().outputUids) {
      if (firstOutput == 0) firstOutput = uid;
      else if (secondOutput == 0) secondOutput = uid;
    }
    if (firstInput == 0 && !entry->Index().inputs.empty()) firstInput = entry->Index().inputs[0].uid;
  }
  if (recipe[0] & 2) {
    LinkerHandleSelectOutputs(handle, 2, 0);
    LinkerHandleSelectOutputs(handle, 1, firstOutput);
  }
  if (recipe[0] & 4) LinkerHandleSelectOutputs(handle, 0, secondOutput);
  if (recipe[0] & 8) {
    OutputChannelSet set;
    for (int k = 0; k < 4; ++k) {
      const uint8_t pick = recipe[1] >> (2 * k) & 3;
      set.sources[k].uid = pick == 0 ? 0 : pick == 1 ? firstOutput : secondOutput;
      set.sources[k].channel = recipe[2] >> (2 * k) & 3;
      set.sources[k].start = (recipe[3] >> k & 1) ? 1.0f : 0.0f;
      set.sources[k].end = (recipe[3] >> (k + 4) & 1) ? 0.0f : 1.0f;
    }
    set.flag = recipe[0] >> 7;
    uint32_t uid = 0;
    LinkerHandleCreateOutput(handle, &uid, recipe[4] & 15, recipe[4] >> 4, recipe[5] & 3, &set);
  }
  if (recipe[0] & 16) {
    const int32_t values[4] = {recipe[5], 1, 0, -1};
    LinkerHandleSetInputValue(handle, firstInput, (recipe[0] & 32) ? values : nullptr);
  }
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  const int32_t status = LinkerHandleLink(handle, &data, &length);
  if (status == 0 && length > 0) {
    std::vector<uint8_t> stream(data, data + length);
    orrery::linker::test::LinkedStreamParser parser(true);
    if (!parser.Parse(stream)) {
      std::fprintf(stderr, "stream refused by the parser: %s\n", parser.Error().c_str());
      if (std::getenv("LINK_FUZZ_DESCRIBE")) {
        orrery::linker::test::LinkedStreamParser lenient(true);
        std::fprintf(stderr, "%s\n", parser.Description().c_str());
      }
      __builtin_trap();
    }
  }
  LinkerHandleRelease(handle);
  LinkerContextRelease(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kRecipeBytes) return 0;
  const uint8_t* recipe = data + size - kRecipeBytes;
  // The body in a buffer of its own, so that a read past it is seen.
  std::vector<uint8_t> body(data, data + size - kRecipeBytes);
  const uint8_t* bytes = body.empty() ? recipe : body.data();
  LinkOnce(bytes, body.size(), recipe, 19);
  LinkOnce(bytes, body.size(), recipe, 5);
  return 0;
}
