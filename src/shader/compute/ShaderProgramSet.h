// ShaderProgramSet (class 72): a set of compute kernels and the constant
// buffers they share. Each kernel is a device program (its bytes are handed
// to the device as stored; the desktop OpenGL device takes the GLSL text of
// one compute shader, docs/compute-programs.md) with the lists of constant
// buffers, textures, samplers, data buffers and writable resources it binds.
// After loading the set makes one device program per kernel and the
// constant buffers; scripts set constant values, bind textures and buffers
// to a kernel by property name and dispatch it.
//
// Names are property-name ids in memory and strings in the stored form.
// Stored form, after the asset's name: the kernels (count, then each: name,
// the constant-buffer, texture, sampler, buffer and writable lists, the
// program bytes padded to 4), then the constant buffers (count, then each:
// name, size in bytes, parameters: name and five 32-bit values, the second
// the parameter's byte offset in its buffer).
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/StoredNames.h"
#include "core/memory/GrowableArray.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "render/device/RenderDeviceTypes.h"
#include "shader/compute/ComputeNames.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

// Every table of a kernel's bindings, and the constant buffers of a set,
// hold this many entries.
inline constexpr int32_t kComputeSlots = 16;
// The largest bind index a stored binding may name (devices may offer
// fewer and refuse the rest when binding).
inline constexpr int32_t kMaxComputeBindIndex = 127;
// The largest constant buffer a set may declare.
inline constexpr int32_t kMaxComputeConstantBufferBytes = 65536;

// A property name stored as its string and held as its id.
template <class TransferFunction>
void TransferPropertyName(TransferFunction& transfer, PropertyNameId& id, const char* field) {
  LabeledString text;
  if constexpr (!TransferFunction::kIsReading) text = LabeledString(id.GetName());
  transfer.Transfer(text, field);
  if constexpr (TransferFunction::kIsReading) id.index = MakePropertyNameId(text.CStr());
}

// A named resource of a kernel and where the kernel binds it.
struct ComputeBinding {
  static constexpr const char* kStoredTypeName = compute_names::kBindingTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 8;
  PropertyNameId name;
  int32_t bindIndex = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferPropertyName(transfer, name, compute_names::kNameField);
    transfer.Transfer(bindIndex, compute_names::kBindIndexField);
  }
};

// A sampler slot: a value passed on to the device unchanged and the slot.
struct ComputeSamplerBinding {
  static constexpr const char* kStoredTypeName = compute_names::kSamplerTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 8;
  int32_t firstValue = 0;
  int32_t bindIndex = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(firstValue, compute_names::kSamplerValueField);
    transfer.Transfer(bindIndex, compute_names::kBindIndexField);
  }
};

struct ComputeKernel {
  static constexpr const char* kStoredTypeName = compute_names::kKernelTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 28;
  PropertyNameId name;
  std::vector<ComputeBinding> constantBuffers;
  std::vector<ComputeBinding> textures;
  std::vector<ComputeSamplerBinding> samplers;
  std::vector<ComputeBinding> buffers;
  std::vector<ComputeBinding> writables;
  GrowableArray<uint8_t> program{kLabelStoredObjects};
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferPropertyName(transfer, name, compute_names::kNameField);
    transfer.Transfer(constantBuffers, compute_names::kConstantBuffersField);
    transfer.Transfer(textures, compute_names::kTexturesField);
    transfer.Transfer(samplers, compute_names::kSamplersField);
    transfer.Transfer(buffers, compute_names::kBuffersField);
    transfer.Transfer(writables, compute_names::kWritablesField);
    transfer.Transfer(program, compute_names::kProgramField);
    transfer.Align();
  }
};

// One value of a constant buffer. Only the offset is read here; the kind,
// rows, columns and count are kept for tools and passed on unchanged.
struct ComputeParam {
  static constexpr const char* kStoredTypeName = compute_names::kParamTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 24;
  PropertyNameId name;
  int32_t kind = 0;
  int32_t offset = 0;
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t count = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferPropertyName(transfer, name, compute_names::kNameField);
    transfer.Transfer(kind, compute_names::kParamKindField);
    transfer.Transfer(offset, compute_names::kParamOffsetField);
    transfer.Transfer(rows, compute_names::kParamRowsField);
    transfer.Transfer(columns, compute_names::kParamColumnsField);
    transfer.Transfer(count, compute_names::kParamCountField);
  }
};

struct ComputeConstantBufferDesc {
  static constexpr const char* kStoredTypeName = compute_names::kConstantBufferTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 12;
  PropertyNameId name;
  int32_t size = 0;
  std::vector<ComputeParam> params;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferPropertyName(transfer, name, compute_names::kNameField);
    transfer.Transfer(size, compute_names::kSizeField);
    transfer.Transfer(params, compute_names::kParametersField);
  }
};

// What one kernel binds at dispatch, built from its lists.
struct ComputeKernelBindings {
  ComputeProgramHandle program = nullptr;
  int32_t constantBufferBind[kComputeSlots];
  int32_t textureBind[kComputeSlots];
  int32_t textureHandle[kComputeSlots];
  int32_t sampler[kComputeSlots];
  int32_t bufferBind[kComputeSlots];
  StructuredBufferHandle bufferHandle[kComputeSlots];
  // Top bit set while a texture is bound to the slot, clear for a buffer.
  int32_t writableBind[kComputeSlots];
  StructuredBufferHandle writableBufferHandle[kComputeSlots];
  int32_t writableTextureHandle[kComputeSlots];
};

inline constexpr int32_t kWritableTextureBit = static_cast<int32_t>(0x80000000u);

class ShaderProgramSet : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(ShaderProgramSet, NamedAssetBase, 72)
  ORRERY_DECLARE_TRANSFER(ShaderProgramSet)
 public:
  ShaderProgramSet(AllocationLabel label, ObjectCreationMode mode);
  ~ShaderProgramSet() override;

  // Loaded sets make their device objects once.
  void AfterLoad(int32_t mode) override;

  // Releases and makes again the device programs and constant buffers.
  // A set with more than 16 constant buffers, a kernel with more than 16
  // entries in a list, a negative or too large size, an offset outside its
  // buffer or a bind index outside 0..kMaxComputeBindIndex makes none (one
  // report naming the set and what was wrong); false then.
  bool CreateDeviceObjects();
  void ReleaseDeviceObjects();

  // Index of the first kernel of that name; -1 when none.
  int32_t FindKernel(const PropertyNameId& name) const;
  // Copies the bytes into every parameter of that name, buffer by buffer;
  // a parameter the bytes do not fit ends the call (what was written before
  // stays written and dirty).
  void SetConstantValue(const PropertyNameId& name, int32_t byteCount, const void* data);
  void SetKernelTexture(int32_t kernel, const PropertyNameId& name, int32_t textureId);
  void SetKernelBuffer(int32_t kernel, const PropertyNameId& name, StructuredBufferHandle buffer);
  // Uploads the changed constant buffers the kernel uses, binds its
  // resources and runs groupsX x groupsY x groupsZ thread groups. Without
  // device compute support, for a kernel without a device program, or for
  // more groups than the dispatch and frame budgets allow
  // (ComputeGroupBudget.h): one report, nothing run. An index not below the
  // kernel count: nothing.
  void Dispatch(int32_t kernel, int32_t groupsX, int32_t groupsY, int32_t groupsZ);

  int32_t GetKernelCount() const { return kernelCount_; }
  const std::vector<ComputeKernel>& GetKernels() const { return kernels_; }
  std::vector<ComputeKernel>& EditKernels() { return kernels_; }
  const std::vector<ComputeConstantBufferDesc>& GetConstantBuffers() const { return constantBuffers_; }
  std::vector<ComputeConstantBufferDesc>& EditConstantBuffers() { return constantBuffers_; }
  const ComputeKernelBindings* GetBindings(int32_t kernel) const {
    return kernel >= 0 && kernel < kernelCount_ ? &bindings_[kernel] : nullptr;
  }
  uint32_t GetDirtyMask() const { return dirtyMask_; }
  int32_t GetConstantDataSize() const { return constantDataSize_; }
  const uint8_t* GetConstantData() const { return constantData_.data(); }

 private:
  // Counts the groups against the shared budget; false with one report
  // when they are over it.
  bool AdmitGroups(int32_t groupsX, int32_t groupsY, int32_t groupsZ);
  // The reason the stored lists cannot be bound (empty text: they can).
  LabeledString CheckLimits() const;

  std::vector<ComputeKernel> kernels_;
  std::vector<ComputeConstantBufferDesc> constantBuffers_;
  std::vector<ComputeKernelBindings> bindings_;
  int32_t kernelCount_ = 0;
  std::vector<uint8_t> constantData_;
  int32_t constantDataSize_ = 0;
  uint32_t dirtyMask_ = 0;
  int32_t constantOffset_[kComputeSlots] = {};
  int32_t constantSize_[kComputeSlots] = {};
  ComputeConstantBufferHandle constantHandle_[kComputeSlots] = {};
  int32_t constantCount_ = 0;
};

template <class TransferFunction>
void ShaderProgramSet::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(kernels_, compute_names::kKernelsField);
  transfer.Transfer(constantBuffers_, compute_names::kConstantBuffersField);
}

}  // namespace orrery
