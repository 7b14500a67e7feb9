// Runs arbitrary bytes through the generator's stand-in: by the first byte,
// the rest is a linked stream (0) or a package (1) linked first through the
// linker's interface with one composed output in the format the second byte
// picks. The handle is made (or refused), every input listed and set (as
// floats, as integers and as an image), every output queued, run under a
// small size cap, grabbed and freed; every byte taken through slot 5 must be
// given back through slot 6 when the handle goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "procedural/generator/GeneratorEngine.h"
#include "procedural/generator/StandInGenerator.h"
#include "procedural/linker/Linker.h"
#include "procedural/linker/LinkerHandle.h"

using namespace orrery::generator;
namespace linker = orrery::linker;

namespace {

int64_t liveBlocks = 0;
std::vector<uint8_t> imagePixels(64 * 64 * 8, 0x7F);

void* Allocate(uint32_t size, uint32_t alignment) {
  ++liveBlocks;
  return std::aligned_alloc(alignment, (size_t{size} + alignment - 1) / alignment * alignment + alignment);
}
void Free(void* memory) {
  if (memory == nullptr) return;
  --liveBlocks;
  std::free(memory);
}
void Finished(GeneratorHandle* handle, GeneratorOutput* output, uintptr_t) {
  EngineOutputDesc desc{};
  if (GeneratorOutputGetDesc(handle, output, &desc) != 0) __builtin_trap();
  EngineOutputImage image{};
  if (GeneratorOutputGrab(handle, 2, desc.uid, 1, &image) != 0) return;  // a repeated uid: grabbed already
  Free(image.pixels);
}
void ImageWanted(uintptr_t, uintptr_t, uint32_t, uintptr_t, EngineImageDesc* desc) {
  if (desc->requestedWidth * desc->requestedHeight > 64 * 64) return;  // refused: zeros
  desc->pixels = imagePixels.data();
  desc->width = static_cast<uint16_t>(desc->requestedWidth);
  desc->height = static_cast<uint16_t>(desc->requestedHeight);
  desc->code = desc->requestedCode;
}

std::vector<uint8_t> Link(const uint8_t* bytes, size_t size, uint8_t format) {
  std::vector<uint8_t> stream;
  linker::LinkerContext* context = nullptr;
  linker::LinkerContextCreate(&context, 0x10001, 19);
  linker::LinkerHandle* handle = nullptr;
  linker::LinkerHandleCreate(&handle, context);
  if (linker::LinkerHandlePushPackage(handle, bytes, static_cast<uint32_t>(size)) == 0) {
    uint32_t first = 0;
    for (const auto& entry : handle->CurrentLinker()->Packages()) {
      if (!entry->Index().outputUids.empty() && first == 0) first = entry->Index().outputUids[0];
    }
    linker::OutputChannelSet set;
    for (uint32_t k = 0; k < 4; ++k) set.sources[k] = {first, static_cast<uint32_t>((format >> (2 * k)) & 3), 0.0f, 1.0f};
    uint32_t uid = 0;
    linker::LinkerHandleCreateOutput(handle, &uid, (format & 0x80) ? 17 : 0, 0, (format >> 5) & 3, &set);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (linker::LinkerHandleLink(handle, &data, &length) == 0 && data != nullptr) stream.assign(data, data + length);
  }
  linker::LinkerHandleRelease(handle);
  linker::LinkerContextRelease(context);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<uint8_t> stream;
  if (data[0] & 1) {
    stream = Link(data + 2, size - 2, data[1]);
  } else {
    stream.assign(data + 2, data + size);
  }
  if (stream.empty()) return 0;
  GeneratorContext* context = nullptr;
  GeneratorContextCreate(&context, 0);
  GeneratorContextSetCallback(context, kSlotAllocate, reinterpret_cast<GeneratorCallback>(&Allocate));
  GeneratorContextSetCallback(context, kSlotFree, reinterpret_cast<GeneratorCallback>(&Free));
  GeneratorContextSetCallback(context, kSlotOutputFinished, reinterpret_cast<GeneratorCallback>(&Finished));
  GeneratorContextSetCallback(context, kSlotImageWanted, reinterpret_cast<GeneratorCallback>(&ImageWanted));
  StandInSetSizeCaps(context, 7, 1u << 16);
  GeneratorHandle* handle = nullptr;
  if (GeneratorHandleCreate(&handle, context, stream.data(), static_cast<uint32_t>(stream.size()), 0) == 0) {
    const float floats[4] = {0.25f, -1.0f, 1e30f, 0.5f};
    const int32_t ints[4] = {3, -7, 0x7FFFFFFF, 0};
    EngineImageDesc desc{};
    uint32_t uid = 0;
    for (uint32_t i = 0; GeneratorHandleGetInputUid(handle, i, &uid) == 0; ++i) {
      GeneratorHandleSetInput(handle, 0, i, (data[1] & 1) ? 3 : 0, floats, 0);
      if (data[1] & 2) GeneratorHandleSetInput(handle, 0, i, 10, ints, 0);
      GeneratorHandleSetInput(handle, 0, i, 5, &desc, 0);
      GeneratorHandleSetInput(handle, 0x800, i, 0, nullptr, 0);
    }
    // Every output: the stream's own table, read as the interface gives it
    // (outputs are named by uid; queue the uids a second run also asks for).
    std::vector<uint32_t> uids;
    for (size_t at = 4; at + 12 <= stream.size() && uids.size() < 64; at += 12) {
      const uint32_t count = static_cast<uint32_t>(stream[2] | stream[3] << 8);
      if (uids.size() >= count) break;
      uint32_t u;
      std::memcpy(&u, stream.data() + at, 4);
      uids.push_back(u);
    }
    GeneratorHandleQueueOutputs(handle, 2, uids.data(), static_cast<uint32_t>(uids.size()), 0);
    GeneratorHandleRun(handle, 0);
    if (data[1] & 4) {
      EngineProcessOptions options{};
      const uint32_t budget = 1;
      std::memcpy(options.bytes + kOptionsBudgetAt, &budget, 4);
      GeneratorHandleSetOptions(handle, 0, &options, 0, 0);
    }
    GeneratorHandleSetInput(handle, 0, 0, 0, floats, 0);
    GeneratorHandleRun(handle, 0);
    GeneratorHandleFlush(handle);
    GeneratorHandleRelease(handle);
  }
  GeneratorContextRelease(context);
  if (liveBlocks != 0) __builtin_trap();  // a block taken through slot 5 was never given back
  return 0;
}
