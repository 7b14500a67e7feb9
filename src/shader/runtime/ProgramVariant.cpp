/*
 * Compiles the program variants of a pass stage, owns them and picks the one to draw with. A
 * variant gets its program from the current device and gives it back through the device; a set
 * takes over the variants added to it and keeps the usable ones beside their keyword masks.
 * KeywordVariantSelector scores those masks against the global mask and remembers the winner by
 * index. Fill a set before selecting from it, since AddVariant leaves the remembered choice alone.
 */
#include "shader/runtime/ProgramVariant.h"

#include <climits>

#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/runtime/ShaderRuntimeNames.h"

namespace orrery {

ProgramVariant::ProgramVariant(const LabeledString& programText, ShaderCompileErrorList* errors) {
  if (RenderDevice* device = GetRenderDevice()) program_ = device->CreateGpuProgram(this, programText, errors);
}

ProgramVariant::~ProgramVariant() { Release(); }

void ProgramVariant::SetLayoutCount(bool perMode) { perMode_ = perMode; }

// Without a program the layout is created on first request and belongs to this variant until
// Release, so callers must not delete it.
GpuProgramParamLayout* ProgramVariant::GetLayout(int32_t mode) {
  if (!perMode_ || mode < 0 || mode >= kProgramVariantModeCount) mode = 0;
  if (program_ != nullptr) return program_->GetParamLayout(mode);
  if (ownLayouts_[mode] == nullptr) ownLayouts_[mode] = new GpuProgramParamLayout;
  return ownLayouts_[mode];
}

void ProgramVariant::Release() {
  // Through the device: a queued device frees it on its render thread once
  // the draws already queued with it have run.
  if (program_ != nullptr) {
    if (RenderDevice* device = GetRenderDevice()) {
      device->ReleaseGpuProgram(program_);
    } else {
      delete program_;
    }
  }
  // Clearing the pointers lets the destructor run Release again after an explicit call without
  // freeing twice.
  program_ = nullptr;
  for (GpuProgramParamLayout*& layout : ownLayouts_) {
    delete layout;
    layout = nullptr;
  }
}

ProgramVariantSet::ProgramVariantSet(int32_t capacity) : capacity_(capacity > 0 ? capacity : 0) {
  if (capacity_ > 0) {
    programs_ = new ProgramVariant*[capacity_]();
    masks_ = new ShaderKeywordMask[capacity_]();
  }
}

ProgramVariantSet::~ProgramVariantSet() {
  for (int32_t i = 0; i < count_; ++i) delete programs_[i];
  delete[] programs_;
  delete[] masks_;
}

void ProgramVariantSet::Release() {
  // Acquire-release ordering makes the other owners' earlier writes visible to the thread that
  // deletes the set.
  if (referenceCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void ProgramVariantSet::AddVariant(ProgramVariant* variant, ShaderKeywordMask mask) {
  if (variant == nullptr) return;
  hasVariants_ = 1;
  // Without a device (the content tool) nothing is checked, as on the null
  // device.
  RenderDevice* device = GetRenderDevice();
  const bool onNullDevice = device == nullptr || device->GetRendererKind() == kRendererNull;
  const GpuProgram* program = variant->GetProgram();
  const bool usable = (program != nullptr && program->IsUsable()) || onNullDevice;
  if (usable && count_ < capacity_) {
    programs_[count_] = variant;
    masks_[count_] = mask;
    ++count_;
    return;
  }
  if (!usable) variantFailed_ = 1;
  delete variant;
}

void ProgramVariantSet::UpdateSpecialKeywordFlag() {
  // The mask can be computed once because the keyword table, even when rebuilt, adds the built-in
  // names first and in the same order.
  static const ShaderKeywordMask kSpecial = [] {
    ShaderKeywordMask mask = 0;
    for (int32_t index : shader_names::kBakedKeywordIndices)
      mask |= KeywordBit(ShaderKeywordIndex(shader_names::kBuiltinKeywords[index]));
    return mask;
  }();
  usesSpecialKeywords_ = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if ((masks_[i] & kSpecial) != 0) usesSpecialKeywords_ = 1;
  }
}

uint32_t ProgramVariantSet::ChannelMask() {
  UpdateSpecialKeywordFlag();
  uint32_t mask = 0;
  for (int32_t i = 0; i < count_; ++i) mask |= programs_[i]->channels.sourceMask;
  return mask;
}

ProgramVariant* KeywordVariantSelector(ProgramVariantSet* set) {
  if (set == nullptr) return nullptr;
  const ShaderKeywordMask enabled = GetGlobalKeywordMask();
  if (set->cachedIndex_ >= 0 && set->cachedMask_ == enabled) return set->programs_[set->cachedIndex_];
  int32_t best = -1;
  // Starting at INT_MIN lets a negative score win, so a set that holds variants yields one for
  // whatever keywords are enabled.
  int32_t bestScore = INT_MIN;
  for (int32_t i = 0; i < set->count_; ++i) {
    // With only A enabled, a variant for A scores 1, one for no keywords 0, and one for A and B 1
    // - 16 = -15. The strict comparison below keeps the earliest on a tie.
    const int32_t score = KeywordMatchScore(set->masks_[i], enabled);
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  set->cachedMask_ = enabled;
  set->cachedIndex_ = best;
  return best >= 0 ? set->programs_[best] : nullptr;
}

}  // namespace orrery
