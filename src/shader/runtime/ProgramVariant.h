// Compiled program variants and the variant sets of one program stage of one
// pass. A shader definition may compile a stage into many variants, each for
// a set of keywords; before every draw the set picks the variant that best
// matches the keywords enabled at that moment.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/text/LabeledString.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/runtime/ShaderKeywords.h"

namespace orrery {

class GpuProgram;
class GpuProgramParamLayout;
class ShaderCompileErrorList;

// Device modes a variant may keep a layout for (the fog modes of desktop
// OpenGL).
inline constexpr int32_t kProgramVariantModeCount = 4;

class ProgramVariant {
 public:
  // Asks the current device to compile the text (RenderDevice::
  // CreateGpuProgram); without a device, or when the device makes nothing,
  // the variant has no program. The device may fill the layouts and the
  // channel bindings during the call.
  ProgramVariant(const LabeledString& programText, ShaderCompileErrorList* errors);
  ~ProgramVariant();
  ProgramVariant(const ProgramVariant&) = delete;
  ProgramVariant& operator=(const ProgramVariant&) = delete;

  // false: one layout serves every mode; true: one layout per mode.
  void SetLayoutCount(bool perMode);
  bool HasLayoutPerMode() const { return perMode_; }
  // The layout used in a device mode (a negative or too large mode uses 0).
  // With a device program the layouts are the program's own, so that the
  // device resolves the values the compiler declared; without one the
  // variant keeps its own.
  GpuProgramParamLayout* GetLayout(int32_t mode);

  GpuProgram* GetProgram() const { return program_; }
  // Destroys the program and the layouts; the variant stays, empty.
  void Release();

  VertexBatchLayout channels;

  // The constant buffers the program declares: name, size in bytes (a
  // multiple of 16) and bind point (-1 when none is declared).
  struct ConstantBufferInfo {
    int32_t nameId;
    int32_t byteSize;
    int32_t bindIndex;
  };
  std::vector<ConstantBufferInfo> constantBuffers;

 private:
  GpuProgram* program_ = nullptr;
  GpuProgramParamLayout* ownLayouts_[kProgramVariantModeCount] = {};
  bool perMode_ = false;
};

// The variants of one stage of one pass; reference-counted (atomic count,
// 1 at construction), destroyed when the count reaches 0.
class ProgramVariantSet {
 public:
  explicit ProgramVariantSet(int32_t capacity);
  ProgramVariantSet(const ProgramVariantSet&) = delete;
  ProgramVariantSet& operator=(const ProgramVariantSet&) = delete;

  void AddRef() { referenceCount_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one destroys the set and its variants.
  void Release();
  int32_t GetReferenceCount() const { return referenceCount_.load(std::memory_order_relaxed); }

  // Takes ownership of the variant. Null (a variant for another device kind)
  // changes nothing. A variant is kept when its program exists and is
  // usable, or on the null device; otherwise it marks the set failed and is
  // destroyed. Variants beyond the capacity are destroyed.
  void AddVariant(ProgramVariant* variant, ShaderKeywordMask mask);
  bool IsUsable() const { return hasVariants_ != 0 && variantFailed_ == 0; }
  // Recomputes whether a kept variant uses a baked-lighting keyword.
  void UpdateSpecialKeywordFlag();
  bool UsesSpecialKeywords() const { return usesSpecialKeywords_ != 0; }
  // Updates that flag; the OR of the kept variants' source-channel masks.
  uint32_t ChannelMask();

  int32_t GetCount() const { return count_; }
  int32_t GetCapacity() const { return capacity_; }
  ProgramVariant* GetVariant(int32_t index) const { return index >= 0 && index < count_ ? programs_[index] : nullptr; }
  ShaderKeywordMask GetMask(int32_t index) const { return index >= 0 && index < count_ ? masks_[index] : 0; }
  int32_t GetCachedIndex() const { return cachedIndex_; }

 private:
  friend ProgramVariant* KeywordVariantSelector(ProgramVariantSet* set);
  ~ProgramVariantSet();

  std::atomic<int32_t> referenceCount_{1};
  ProgramVariant** programs_ = nullptr;
  ShaderKeywordMask* masks_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  ShaderKeywordMask cachedMask_ = 0;
  int32_t cachedIndex_ = -1;
  uint8_t hasVariants_ = 0;
  uint8_t variantFailed_ = 0;
  uint8_t usesSpecialKeywords_ = 0;
};

// The variant of the set that best matches the global keyword mask: the
// first with the highest popcount(v & e) - 16 * popcount(v & ~e); null for
// an empty or null set. The choice is cached until the global mask changes.
ProgramVariant* KeywordVariantSelector(ProgramVariantSet* set);

// The score of a variant mask against the enabled keywords.
constexpr int32_t KeywordMatchScore(ShaderKeywordMask variant, ShaderKeywordMask enabled) {
  return __builtin_popcountll(variant & enabled) - 16 * __builtin_popcountll(variant & ~enabled);
}

}  // namespace orrery
