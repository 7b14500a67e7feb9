// Feeds arbitrary bytes to the compute program set's readers. The first
// byte picks the archive kind: 0 the native binary reader, 1 the
// byte-swapped reader, 2 and 3 the named reader with the class's own
// layout. The rest is the set's stored bytes.
//
// A set that is read is then put through what loading and scripts do with
// it, on a device that takes every compute call (and keeps none): its
// device objects built (or refused for lists the tables cannot hold), each
// kernel found by name, values set for every parameter name with byte
// counts around the buffers' sizes, textures and buffers bound by every
// binding name and each kernel dispatched; then it is written again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "StoredBytesFuzzReading.h"
#include "core/objects/InstanceIdTable.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/compute/ShaderProgramSet.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;
constexpr size_t kMaxInput = 1u << 20;

// The tests' device that takes every call, with compute switched on: the
// set's calls reach it and it checks what it is given.
class ComputeSinkDevice final : public testing::RecordingRenderDevice {
 public:
  ComputeProgramHandle CreateComputeProgram(ComputeProgramHandle* out, const void* code, int32_t size) override {
    *out = size > 0 && code != nullptr ? reinterpret_cast<ComputeProgramHandle>(&programs_) : nullptr;
    return *out;
  }
  void DestroyComputeProgram(ComputeProgramHandle* program) override { *program = nullptr; }
  void CreateComputeConstantBuffers(int32_t count, const int32_t sizes[], ComputeConstantBufferHandle out[]) override {
    for (int32_t i = 0; i < count && i < 16; ++i) {
      out[i] = sizes[i] > 0 ? reinterpret_cast<ComputeConstantBufferHandle>(&programs_) : nullptr;
    }
  }
  void DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) override {
    for (int32_t i = 0; i < count && i < 16; ++i) buffers[i] = nullptr;
  }
  void UpdateComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle[16], uint32_t dirtyMask,
                                    int32_t totalSize, const void* data, const int32_t sizes[16],
                                    const int32_t offsets[16], const int32_t binds[16]) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < count && i < 16; ++i) {
      if (binds[i] < 0 || (dirtyMask & (1u << i)) == 0 || sizes[i] == 0) continue;
      // Every byte the device would upload lies inside the set's block.
      if (offsets[i] < 0 || sizes[i] < 0 || int64_t{offsets[i]} + sizes[i] > totalSize) __builtin_trap();
      sink_ += bytes[offsets[i]] + bytes[offsets[i] + sizes[i] - 1];
    }
  }
  void DispatchComputeProgram(ComputeProgramHandle, int32_t x, int32_t y, int32_t z) override { sink_ += x + y + z; }

 private:
  int32_t programs_ = 0;
  volatile int64_t sink_ = 0;
};

ComputeSinkDevice* gDevice = nullptr;

void Exercise(ShaderProgramSet& set) {
  set.AfterLoad(0);
  const std::vector<uint8_t> bytes(70000, 0x5A);
  for (const ComputeConstantBufferDesc& buffer : set.GetConstantBuffers()) {
    for (const ComputeParam& param : buffer.params) {
      // Sizes and offsets are the input's: their difference is taken in 64
      // bits.
      const int64_t left = int64_t{buffer.size} - param.offset;
      for (int64_t count : {int64_t{4}, int64_t{16}, left, left + 1, int64_t{65536}}) {
        if (count >= 0 && count <= static_cast<int64_t>(bytes.size())) {
          set.SetConstantValue(param.name, static_cast<int32_t>(count), bytes.data());
        }
      }
    }
  }
  const int32_t kernels = set.GetKernelCount();
  for (int32_t k = 0; k < kernels && k < 64; ++k) {
    const ComputeKernel& kernel = set.GetKernels()[static_cast<size_t>(k)];
    if (set.FindKernel(kernel.name) < 0) __builtin_trap();
    for (const ComputeBinding& binding : kernel.textures) set.SetKernelTexture(k, binding.name, 3);
    for (const ComputeBinding& binding : kernel.buffers) set.SetKernelBuffer(k, binding.name, 4);
    for (const ComputeBinding& binding : kernel.writables) {
      set.SetKernelTexture(k, binding.name, 5);
      set.SetKernelBuffer(k, binding.name, 6);
    }
    set.Dispatch(k, 1, 2, 3);
  }
  set.Dispatch(kernels, 1, 1, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FieldLayoutNode* const layout = [] {
    const FieldLayoutNode* built = fuzz::StartStoredClassTarget<ShaderProgramSet>(kFlags);
    gDevice = new ComputeSinkDevice();
    SetRenderDevice(gDevice);
    GetComputeCapabilities().hasComputePrograms = 1;
    return built;
  }();
  if (size < 2 || size > kMaxInput) return 0;
  fuzz::ReadExerciseAndWrite<ShaderProgramSet>(data, size, kMaxInput, *layout, 1, kFlags, Exercise);
  return 0;
}
