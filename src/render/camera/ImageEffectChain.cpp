/*
 * Runs a camera's image effects over its picture in two stages, one after the opaque geometry and
 * one at the end. PrepareTargets borrows two targets, RunImageEffectStage fills in the camera's
 * state, and Run passes the picture from effect to effect, with the final stage giving the targets
 * back. Borrowing, copying and releasing go through installed service entries. The running
 * effect's state is kept in globals, so runs cannot overlap.
 */
#include "render/camera/ImageEffectChain.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectRef.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/loop/CameraRenderQueues.h"

namespace orrery {

namespace {

ImageEffectServices gServices;
// The source and destination of the whole run, not of the single effect now being called; both are
// null again when Run ends.
ObjectBase* gEffectSource = nullptr;
ObjectBase* gEffectDestination = nullptr;
bool gInsideImageEffect = false;
// Never reset, so the missing-targets error is reported once and not by each camera in each frame.
bool gReportedNoTargets = false;

bool TargetsAvailable() { return gServices.renderTargetsAvailable != nullptr && gServices.renderTargetsAvailable(); }

void MarkFlipped(ObjectBase* target, bool flipped) {
  if (target != nullptr && gServices.setTexelSizeYFlipped != nullptr) gServices.setTexelSizeYFlipped(target, flipped);
}

void GiveBack(ObjectBase* target) {
  if (target != nullptr && gServices.releaseTemporaryTarget != nullptr) gServices.releaseTemporaryTarget(target);
}

// The position of the entry's behaviour among its entity's components; -1
// when it is not a component on an entity.
int32_t ComponentPosition(ObjectBase* userData) {
  auto* component = dynamic_cast<ComponentBase*>(userData);
  if (component == nullptr) return -1;
  EntityObject* entity = component->GetEntity();
  return entity != nullptr ? entity->GetComponentIndex(component) : -1;
}

// The flags are left out of the comparison, so an entry still matches after its afterOpaque or
// toLowRange value has changed.
bool SameEffect(const ImageEffectEntry& a, const ImageEffectEntry& b) {
  return a.userData == b.userData && a.callback == b.callback;
}

}  // namespace

void SetImageEffectServices(const ImageEffectServices& services) { gServices = services; }
const ImageEffectServices& GetImageEffectServices() { return gServices; }

ObjectBase* GetImageEffectSource() { return gEffectSource; }
ObjectBase* GetImageEffectDestination() { return gEffectDestination; }
bool IsInsideImageEffect() { return gInsideImageEffect; }

void ImageEffectChain::Add(const ImageEffectEntry& entry) {
  std::vector<ImageEffectEntry>& list = entry.afterOpaque != 0 ? afterOpaqueEffects_ : finalEffects_;
  const int32_t position = ComponentPosition(entry.userData);
  size_t insertAt = 0;
  // Searches from the back for the last entry at or before this position, which keeps component
  // order and puts equal positions in the order they were added. With positions 1, 3, 5 a new 3
  // goes to index 2. When none qualifies it goes to the front; entries without a component count
  // as -1 and so come before those that have one.
  for (size_t i = list.size(); i > 0; --i) {
    if (ComponentPosition(list[i - 1].userData) <= position) {
      insertAt = i;
      break;
    }
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
}

// Both lists are searched and every match goes, including duplicates.
void ImageEffectChain::Remove(const ImageEffectEntry& entry) {
  auto matches = [&entry](const ImageEffectEntry& e) { return SameEffect(e, entry); };
  afterOpaqueEffects_.erase(std::remove_if(afterOpaqueEffects_.begin(), afterOpaqueEffects_.end(), matches),
                            afterOpaqueEffects_.end());
  finalEffects_.erase(std::remove_if(finalEffects_.begin(), finalEffects_.end(), matches), finalEffects_.end());
}

ObjectBase* ImageEffectChain::NewTarget(int32_t depthSetting, bool highRange) const {
  if (gServices.getTemporaryTarget == nullptr) return nullptr;
  const bool linear = GetColorSpaceSetting() == 1;
  int32_t format = kEffectFormatDefault;
  int32_t colorSpace = kEffectColorSpaceLinear;
  // sRGB is asked for only when the project is linear and the target is low range; high-range
  // targets stay linear.
  if (linear && !highRange) {
    colorSpace = kEffectColorSpaceSrgb;
  } else if (highRange) {
    format = kEffectFormatHighRange;
  }
  ObjectBase* target = gServices.getTemporaryTarget(-1, -1, depthSetting, format, colorSpace);
  MarkFlipped(target, true);
  return target;
}

void ImageEffectChain::PrepareTargets(bool needsIntermediate, bool hdr) {
  if (IsEmpty() && !needsIntermediate) return;
  if (!TargetsAvailable()) {
    if (!gReportedNoTargets) {
      gReportedNoTargets = true;
      ReportError(kNoImageEffectTargetsText, 0, __FILE__, __LINE__, kReportError);
    }
    return;
  }
  bool anyToLowRange = false;
  for (const ImageEffectEntry& entry : afterOpaqueEffects_) anyToLowRange = anyToLowRange || entry.toLowRange != 0;
  // Targets left from a render that stopped early go back first.
  ReleaseAll();
  // The first target has depth because the scene is drawn into it. The second receives the
  // after-opaque result, so it is low range as soon as one of those effects converts the picture.
  targetA_ = NewTarget(kEffectTargetDepth, hdr);
  targetB_ = NewTarget(kEffectTargetNoDepth, hdr && !anyToLowRange);
}

ObjectBase* ImageEffectChain::SelectSource(bool needsIntermediate, bool directToBackBuffer) const {
  // The picture is in the second target only if after-opaque effects ran and wrote there. This
  // mirrors the destination choice in Run: change one without the other and the final stage reads
  // the wrong target.
  if (afterOpaqueEffects_.empty() || (finalEffects_.empty() && !needsIntermediate) ||
      (directToBackBuffer && !needsIntermediate)) {
    return targetA_;
  }
  return targetB_;
}

ObjectBase* ImageEffectChain::ReplaceTarget(ObjectBase* old, bool linear) {
  if (old == nullptr) return nullptr;
  ObjectBase* replacement = gServices.getTemporaryTarget != nullptr
                                ? gServices.getTemporaryTarget(-1, -1, kEffectTargetNoDepth, kEffectFormatDefault,
                                                               linear ? kEffectColorSpaceSrgb : kEffectColorSpaceLinear)
                                : nullptr;
  MarkFlipped(replacement, true);
  GiveBack(old);
  // Members that held the old target follow the replacement, or become null if there is none, so
  // ReleaseAll does not give the old one back again.
  if (old == targetA_) targetA_ = replacement;
  if (old == targetB_) targetB_ = replacement;
  return replacement;
}

// Takes the caller's pointer by reference and clears it along with any matching member, so no copy
// here outlives the release.
void ImageEffectChain::ReleaseTarget(ObjectBase*& target) {
  GiveBack(target);
  if (targetA_ == target) targetA_ = nullptr;
  if (targetB_ == target) targetB_ = nullptr;
  target = nullptr;
}

void ImageEffectChain::ReleaseAll() {
  GiveBack(targetA_);
  GiveBack(targetB_);
  // A result that lives in one of the two targets goes back with it, so the pointer must not
  // survive.
  if (resultTarget_ == targetA_ || resultTarget_ == targetB_) resultTarget_ = nullptr;
  targetA_ = nullptr;
  targetB_ = nullptr;
}

void ImageEffectChain::Run(ObjectBase* destination, bool needsIntermediate, bool afterOpaque, bool directToBackBuffer,
                           bool hdr) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || !TargetsAvailable()) return;
  // The result starts as the target now active and changes only if an effect runs or the copy
  // below is made.
  resultTarget_ = gServices.activeRenderTarget != nullptr ? gServices.activeRenderTarget() : nullptr;
  ObjectBase* source = nullptr;
  if (afterOpaque) {
    source = targetA_;
    // Something still has to read the picture after this stage, so it goes to the second target
    // instead of the caller's destination.
    if ((!finalEffects_.empty() && !directToBackBuffer) || needsIntermediate) destination = targetB_;
  } else {
    source = SelectSource(needsIntermediate, directToBackBuffer);
  }
  gEffectSource = source;
  gEffectDestination = destination;

  // The entries are copied: an effect may add or remove effects of its
  // camera while it runs.
  const std::vector<ImageEffectEntry> list = afterOpaque ? afterOpaqueEffects_ : finalEffects_;
  const bool linear = GetColorSpaceSetting() == 1;
  ObjectBase* spare = nullptr;
  bool highRange = hdr;
  bool ran = false;
  // Two targets take turns for a list of any length. With three effects, source A and a borrowed
  // S, the first reads A and writes S, the second reads S and writes A, and the third reads A and
  // writes the destination.
  for (size_t i = 0; i < list.size(); ++i) {
    const ImageEffectEntry& entry = list[i];
    ObjectBase* output = destination;
    if (i + 1 < list.size()) {
      // From this effect on the picture is low range, so a high-range spare is exchanged. If there
      // is no spare yet, ReplaceTarget returns null and the next line borrows one that is already
      // low range.
      if (entry.toLowRange != 0 && highRange) {
        highRange = false;
        spare = ReplaceTarget(spare, linear);
      }
      if (spare == nullptr) spare = NewTarget(kEffectTargetNoDepth, highRange);
      output = spare;
    }
    if (entry.callback != nullptr) {
      gInsideImageEffect = true;
      entry.callback(entry.userData, source, output);
      gInsideImageEffect = false;
    }
    ran = true;
    // The high-range source must not be written again as a low-range output. Releasing it sets
    // source to null, so the swap below leaves no spare and a later step borrows a fresh one.
    if (entry.toLowRange != 0 && hdr && !highRange) ReleaseTarget(source);
    MarkFlipped(source, true);
    // The next effect reads this one's output; this one's source is free
    // to be written next.
    ObjectBase* previousSource = source;
    source = spare;
    spare = previousSource;
  }
  bool copied = false;
  // With no final effects to carry the picture out of the intermediate target, a plain copy does
  // it.
  if (!afterOpaque && needsIntermediate && list.empty() && gServices.blitCopy != nullptr) {
    gServices.blitCopy(source, destination);
    copied = true;
  }
  if (ran || copied) resultTarget_ = destination;
  // Gives back only what this run borrowed: the two members belong to the chain and the
  // destination to the caller. It has to come before ReleaseAll, which clears the members this
  // test compares against.
  for (ObjectBase* leftover : {spare, source}) {
    if (leftover != nullptr && leftover != targetA_ && leftover != targetB_ && leftover != destination) {
      GiveBack(leftover);
    }
  }
  // After the opaque stage both targets stay borrowed, because the rest of the camera's render and
  // the final stage still use them.
  if (!afterOpaque) ReleaseAll();
  gEffectSource = nullptr;
  gEffectDestination = nullptr;
  device->SetFramebufferSrgbConversion(false);
}

void CameraComponent::AddImageEffect(const ImageEffectEntry& entry) {
  // A camera without render queues ignores the call, and the entry is not kept for later.
  if (renderQueues_ != nullptr) renderQueues_->GetImageEffects().Add(entry);
}

void CameraComponent::RemoveImageEffect(const ImageEffectEntry& entry) {
  if (renderQueues_ != nullptr) renderQueues_->GetImageEffects().Remove(entry);
}

ObjectBase* PrepareImageEffectTarget(CameraRenderQueues& queues, bool needsIntermediate, bool afterOpaque) {
  CameraComponent& camera = queues.GetCamera();
  ImageEffectChain& chain = queues.GetImageEffects();
  // Only a camera drawing straight to the back buffer needs this copy, since its picture is not
  // yet in a target an effect can read.
  if (chain.IsEmpty() || !camera.DrawsDirectlyToBackBuffer(needsIntermediate)) return nullptr;
  ObjectBase* target = afterOpaque ? chain.GetSceneTarget() : chain.SelectSource(needsIntermediate, true);
  if (target == nullptr) return nullptr;
  ViewportRect rect{};
  RoundRectToViewport(camera.GetPixelViewportRect(false), rect);
  if (gServices.copyFramebufferRect != nullptr) gServices.copyFramebufferRect(target, rect.x, rect.y, rect.width, rect.height);
  // A framebuffer copy is marked unflipped, unlike a target fresh from NewTarget; Run marks it
  // flipped again once the effect has read it.
  MarkFlipped(target, false);
  return target;
}

void RunImageEffectStage(CameraRenderQueues& queues, ObjectBase* destination, bool afterOpaque) {
  CameraComponent& camera = queues.GetCamera();
  ImageEffectChain& chain = queues.GetImageEffects();
  const bool needsIntermediate = camera.NeedsIntermediateTarget();
  // Called for the copy it makes, which has to be in place before Run reads its source.
  PrepareImageEffectTarget(queues, needsIntermediate, afterOpaque);
  const bool directToBackBuffer = !chain.IsEmpty() && camera.DrawsDirectlyToBackBuffer(needsIntermediate);
  chain.Run(destination, needsIntermediate, afterOpaque, directToBackBuffer, camera.IsHdrActive());
  // A camera without effect targets keeps drawing where it was.
  if (afterOpaque && !directToBackBuffer) {
    // The picture may have moved to the second target. Later draws have to go there too, or the
    // final effects would not see them.
    if (ObjectBase* source = chain.SelectSource(needsIntermediate, false)) camera.SetCurrentTarget(source);
  }
}

// Corners are in 0..1, so a unit projection such as LoadUnitOrthoMatrix has to be loaded first.
// flipV swaps the v values of the two horizontal edges; a maxU of 0.75 shows only the left three
// quarters of the texture.
void DrawFullScreenQuad(RenderDevice& device, bool flipV, float maxU, float maxV) {
  const float vStart = flipV ? maxV : 0.0f;
  const float vEnd = flipV ? 0.0f : maxV;
  device.BeginRecordedPrimitives(kTopologyQuads);
  device.SetRecordedColor(1.0f, 1.0f, 1.0f, 1.0f);
  // The coordinate is recorded before its vertex because it applies to the vertices that follow.
  device.SetRecordedTexCoordAllUnits(0.0f, vStart, 0.0f);
  device.AddRecordedVertex(0.0f, 0.0f, kFullScreenQuadDepth);
  device.SetRecordedTexCoordAllUnits(0.0f, vEnd, 0.0f);
  device.AddRecordedVertex(0.0f, 1.0f, kFullScreenQuadDepth);
  device.SetRecordedTexCoordAllUnits(maxU, vEnd, 0.0f);
  device.AddRecordedVertex(1.0f, 1.0f, kFullScreenQuadDepth);
  device.SetRecordedTexCoordAllUnits(maxU, vStart, 0.0f);
  device.AddRecordedVertex(1.0f, 0.0f, kFullScreenQuadDepth);
  device.EndRecordedPrimitives();
}

}  // namespace orrery
