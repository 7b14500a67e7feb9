// The temporary render-target pool: render targets that image effects,
// shadows, screen copies and scripts borrow for part of a frame.
//
//   GetTemporary(description)  -> a target of exactly that description: a
//                                 free one when the pool has one, else a new
//                                 one (its surfaces are made when it is
//                                 first made active);
//   ReleaseTemporary(target)   -> back to the pool (constant time);
//   AgeFreeTextures()          -> once per frame: targets released more than
//                                 15 frames ago are destroyed;
//   DestroyAll()               -> engine clean-up.
//
// A description is: width, height, depth-buffer setting, format, the flags
// below (cube, discardable contents, depth-surface option), the colour-space
// mode and the sample count. Targets the pool made carry object flag 4 (left
// out of script searches) and a name with the pool's running count. The
// free list holds the newest release first. Both lists run through the
// targets themselves, so getting and releasing allocate nothing and take
// constant time besides the search of the free list; a pooled target that
// is destroyed by anyone else leaves its list in its destructor. Main thread
// only.
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"

namespace orrery {

class RenderTargetTexture;

// Flags of GetTemporary.
inline constexpr int32_t kTemporaryCube = 1;
inline constexpr int32_t kTemporaryDiscardable = 2;
inline constexpr int32_t kTemporaryDepthSurfaceOption = 4;
// Colour-space modes of GetTemporary.
inline constexpr int32_t kTemporaryFollowProject = 0;  // sRGB in linear colour space
inline constexpr int32_t kTemporaryLinear = 1;
inline constexpr int32_t kTemporarySrgb = 2;
// Free targets older than this many frames are destroyed.
inline constexpr uint64_t kTemporaryMaxFreeFrames = 15;
// Object flags of the pool's targets.
inline constexpr uint32_t kTemporaryObjectFlags = 4;

class TemporaryRenderTargetPool {
 public:
  TemporaryRenderTargetPool();
  ~TemporaryRenderTargetPool();
  TemporaryRenderTargetPool(const TemporaryRenderTargetPool&) = delete;
  TemporaryRenderTargetPool& operator=(const TemporaryRenderTargetPool&) = delete;

  // A width or height of -1 takes the current camera's pixel viewport size
  // (null without a current camera); other sizes below 1 stay and make a
  // target that cannot be created. A cube request needs equal power-of-two
  // sides (else null). Formats 7 and 9 stand for the device's defaults.
  RenderTargetTexture* GetTemporary(int32_t width, int32_t height, int32_t depthSetting, int32_t format,
                                    int32_t flags, int32_t colorSpaceMode, int32_t samples = 1);
  // Null does nothing; a target the pool did not hand out is reported and
  // left alone.
  void ReleaseTemporary(RenderTargetTexture* texture);
  // Advances the pool's frame count and destroys the free targets released
  // more than kTemporaryMaxFreeFrames frames ago.
  void AgeFreeTextures();
  // Destroys every target of the pool, in use or free.
  void DestroyAll();

  int32_t CountFree() const { return free_.count; }
  int32_t CountInUse() const { return inUse_.count; }
  int32_t GetCreatedCount() const { return createdCount_; }
  uint64_t GetFrameCounter() const { return frameCounter_; }
  bool IsInUse(const RenderTargetTexture* texture) const;
  // A pooled target is being destroyed: it leaves its list.
  void Forget(RenderTargetTexture* texture);

 private:
  struct TargetList {
    RenderTargetTexture* first = nullptr;
    int32_t count = 0;
  };
  static void PushFront(TargetList& list, RenderTargetTexture* texture);
  static void Unlink(TargetList& list, RenderTargetTexture* texture);
  RenderTargetTexture* MakeTarget(int32_t width, int32_t height, int32_t depthSetting, int32_t format,
                                  int32_t dimension, bool srgb, int32_t flags, int32_t samples);

  TargetList free_;
  TargetList inUse_;
  int32_t createdCount_ = 0;
  uint64_t frameCounter_ = 0;
};

// The one pool: made at start-up, destroyed (with its targets) at clean-up.
void CreateTemporaryRenderTargetPool();
void DestroyTemporaryRenderTargetPool();
// Null outside that span.
TemporaryRenderTargetPool* GetTemporaryRenderTargetPool();

}  // namespace orrery
