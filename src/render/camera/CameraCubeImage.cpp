// A camera's render into a cube texture whose pixels live in memory: every
// face asked for is drawn from the camera's position into one pooled square
// target and read back into that face's pixels, then the texture uploads
// the result. Faces outside the mask keep what they held.
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CubeImageServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

CubeImageServices gServices;

// Pool request of the face target: a depth buffer, 8-bit colour, no pool
// flags, drawn without sRGB conversion.
constexpr int32_t kFaceTargetDepth = 2;
constexpr int32_t kFaceTargetFormat = 0;
constexpr int32_t kFaceTargetColorSpace = 0;

void Refuse(const char* text, ObjectBase* about) {
  ReportError(text, 0, __FILE__, __LINE__, kReportError, about != nullptr ? about->GetInstanceId() : 0);
}

struct FaceReadback {
  ObjectBase* cubeImage;
  ObjectBase* target;
  int32_t side;
};

void ReadFace(void* context, int32_t face) {
  const FaceReadback& readback = *static_cast<FaceReadback*>(context);
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  // The face's render may end on another target (image effects): its own
  // target is read.
  GetShadowServices().activateTarget(readback.target, -1);
  gServices.readFace(readback.cubeImage, face, readback.side, device->GetFlipProjectionY());
}

}  // namespace

void SetCubeImageServices(const CubeImageServices& services) { gServices = services; }
const CubeImageServices& GetCubeImageServices() { return gServices; }

bool CameraComponent::RenderToCubeImage(ObjectBase* cubeImage, int32_t faceMask) {
  int32_t side = 0;
  int32_t format = 0;
  bool writable = false;
  if (cubeImage == nullptr || gServices.describe == nullptr || gServices.readFace == nullptr ||
      !gServices.describe(cubeImage, side, format, writable)) {
    Refuse(kCubeImageMissingText, this);
    return false;
  }
  if (format != kCubeImageFormatRGB && format != kCubeImageFormatARGB) {
    Refuse(FormatString(kCubeImageFormatText, format).CStr(), cubeImage);
    return false;
  }
  if (!writable || side <= 0) {
    Refuse(kCubeImageUnwritableText, cubeImage);
    return false;
  }
  // A render that draws nothing would leave the faces as they were while
  // the caller is told they hold the view.
  if (!IsRenderable(*this)) {
    Refuse(kCubeImageCameraText, this);
    return false;
  }
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (GetRenderDevice() == nullptr || caps.hasCubeRenderTargets == 0 || caps.hasCubeMaps == 0) return false;
  const ShadowServices& targets = GetShadowServices();
  ObjectBase* target = nullptr;
  if (targets.getTemporaryTarget != nullptr && targets.activateTarget != nullptr) {
    target = targets.getTemporaryTarget(side, side, kFaceTargetDepth, kFaceTargetFormat, 0, kFaceTargetColorSpace);
  }
  if (target != nullptr && targets.createTarget != nullptr && !targets.createTarget(target)) {
    if (targets.releaseTemporaryTarget != nullptr) targets.releaseTemporaryTarget(target);
    target = nullptr;
  }
  if (target == nullptr) {
    Refuse(FormatString(kCubeImageTargetText, side, side).CStr(), cubeImage);
    return false;
  }
  FaceReadback readback{cubeImage, target, side};
  const bool rendered = RenderFaceViews(target, false, faceMask, &ReadFace, &readback);
  if (targets.releaseTemporaryTarget != nullptr) targets.releaseTemporaryTarget(target);
  if (rendered && gServices.finish != nullptr) gServices.finish(cubeImage);
  return rendered;
}

}  // namespace orrery
