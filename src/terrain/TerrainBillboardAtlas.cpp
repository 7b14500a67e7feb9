/*
 * Lays out one cell per tree prototype in a shared texture and redraws those cells whenever the
 * viewing camera has turned far enough. Create computes the layout, then makes the texture and a
 * disabled camera; usable_ is set only when all of that succeeded, and UpdateForCamera does
 * nothing without it. UpdateForCamera compares angles with the last render, turns the atlas
 * camera, clears the texture, lets RenderPrototype draw each cell and hands rendering back to the
 * previous camera. Texture and camera are held by instance id and looked up on each use, so each
 * lookup may give null.
 */
#include "terrain/TerrainBillboardAtlas.h"

#include <algorithm>
#include <cmath>

#include "core/math/Quaternion.h"
#include "core/math/RotationConversions.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/ImmediateDrawing.h"
#include "mesh/MeshAsset.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/QualityPassTest.h"
#include "shader/properties/PropertyNameId.h"
#include "terrain/TerrainNames.h"
#include "texture/RenderTargetTexture.h"

namespace orrery {

namespace {

constexpr float kHalfTurn = 3.14159265358979323846f;

template <class T>
T* ResolveId(InstanceId id) {
  return id != 0 ? ObjectCast<T>(ObjectRef(id).Resolve()) : nullptr;
}

TransformComponent* TransformOf(ComponentBase* component) {
  EntityObject* entity = component != nullptr ? component->GetEntity() : nullptr;
  return entity != nullptr
             ? static_cast<TransformComponent*>(entity->FindComponentOfClass(TransformComponent::kClassId))
             : nullptr;
}

// Expects n to be at least 1 for a real search; smaller values give 1. For n = 5 the candidates
// are 4 and 8 and 4 wins (1 against 3); for n = 6 both are 2 away and 8 wins.
int32_t NearerPowerOfTwo(int32_t n) {
  if (n <= 1) return 1;
  int32_t lower = 1;
  while (lower <= n / 2) lower *= 2;
  // In 64 bits because doubling 2^30 overflows int32_t; the result is then capped at INT32_MAX.
  const int64_t upper = static_cast<int64_t>(lower) * 2;
  // The upper one on a tie.
  return (n - lower) < (upper - n) ? lower : static_cast<int32_t>(std::min<int64_t>(upper, INT32_MAX));
}

float SmoothStep01(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3.0f - 2.0f * x);
}

}  // namespace

// Cells are fractions of the texture width, not texels. Ratios 0.5 and 1 give widths 128 and 256
// and a sum of 386, whose nearer power of two is 512 (126 away against 130), if kAtlasMaxWidth
// allows it. No records give width 1 and no cells.
BillboardAtlasLayout ComputeBillboardAtlasLayout(const std::vector<TerrainInstancePrototypeRuntime>& records) {
  BillboardAtlasLayout layout;
  std::vector<float> widths;
  widths.reserve(records.size());
  for (const TerrainInstancePrototypeRuntime& record : records) {
    // A ratio that is not a number counts as 0 (a one-texel cell).
    const float ratio = record.radiusToHeight >= 0.0f ? std::min(record.radiusToHeight, 1.0f) : 0.0f;
    widths.push_back(static_cast<float>(kAtlasCellHeight) * ratio);
    layout.summedWidth += 1.0f + widths.back();
  }
  const auto n = static_cast<int32_t>(std::floor(layout.summedWidth + 0.5f));
  layout.width = std::min(NearerPowerOfTwo(n), kAtlasMaxWidth);
  const float w = static_cast<float>(layout.width);
  float offset = 0.0f;
  for (float width : widths) {
    // The sum holds one extra unit per record that the widths do not, so the fractions total
    // slightly under 1 (384 / 386 for widths 128 and 256) and the cells stay inside the texture.
    const float f = layout.summedWidth > 0.0f ? width / layout.summedWidth : 0.0f;
    Rect cell;
    cell.x = offset + 1.0f / w;
    cell.y = 0.0f;
    // One texel comes off each side: x was moved in by 1 / w, so the width shrinks by 2 / w. The
    // offset still advances by the full fraction.
    cell.width = f - 2.0f / w;
    cell.height = 1.0f;
    layout.cells.push_back(cell);
    offset += f;
  }
  return layout;
}

float AngleDifference(float a, float b) {
  // In double: the float turn would round a difference of exactly minus a
  // half turn onto the excluded end.
  constexpr double kFullTurn = 6.283185307179586476925;
  double r = static_cast<double>(b) - static_cast<double>(a);
  if (!std::isfinite(r)) return 0.0f;
  // Brings r into one turn from 0 up; the next line moves the upper half below zero. From a = 3 to
  // b = -3, r is -6, becomes 0.283 and stays: the short way round, across the half turn.
  r -= std::floor(r / kFullTurn) * kFullTurn;
  if (r > 0.5 * kFullTurn) r -= kFullTurn;
  const auto result = static_cast<float>(r);
  // The cast to float can round a value just above minus pi onto the excluded end, which is folded
  // to the positive one.
  return result <= -kHalfTurn ? kHalfTurn : result;
}

RenderTargetTexture* TerrainBillboardAtlas::GetTexture() const { return ResolveId<RenderTargetTexture>(texture_); }

CameraComponent* TerrainBillboardAtlas::GetCamera() const {
  auto* entity = ResolveId<EntityObject>(cameraEntity_);
  return entity != nullptr ? static_cast<CameraComponent*>(entity->FindComponentOfClass(CameraComponent::kClassId))
                           : nullptr;
}

void TerrainBillboardAtlas::Create(TerrainInstanceSet* instanceSet) {
  // Makes a repeated Create start clean, and also frees what an earlier call left behind when it
  // stopped halfway.
  Destroy();
  // Kept as a plain pointer and read again at each render, so the set must outlive its use here.
  instanceSet_ = instanceSet;
  if (instanceSet == nullptr) return;
  const BillboardAtlasLayout layout = ComputeBillboardAtlasLayout(instanceSet->prototypeRuntime);
  cellRects_ = layout.cells;
  width_ = layout.width;
  // The cells and width are already stored at this point, so they can be read even when no texture
  // is made.
  if (!RenderTargetsAvailable() || !AreRenderTexturesEnabled()) return;
  auto* texture = ProduceObjectOfClass<RenderTargetTexture>();
  if (texture == nullptr) return;
  texture->Reset();
  texture->SetObjectFlags(kAtlasTextureObjectFlags);
  texture->SetWidth(width_);
  texture->SetHeight(kAtlasCellHeight);
  texture->SetFormat(0);
  texture->SetDepthBufferFormat(1);
  texture->SetName(kAtlasTextureName);
  texture->SetSRGB(true);
  texture->SetMipMapBias(-1.0f);
  texture->AfterLoad(4);
  texture_ = texture->GetInstanceId();
  EntityObject* entity = CreateNamedEntity(kAtlasCameraName);
  if (entity == nullptr) return;
  entity->SetObjectFlags(kAtlasCameraObjectFlags);
  cameraEntity_ = entity->GetInstanceId();
  auto* camera =
      static_cast<CameraComponent*>(AddComponentOfClass(*entity, CameraComponent::kClassId, nullptr, nullptr));
  if (camera == nullptr) return;
  camera->SetTargetTexture(texture);
  camera->SetClearMode(kClearToColor);
  camera->SetBackgroundColor(ColorRGBA(kAtlasBackgroundGrey, kAtlasBackgroundGrey, kAtlasBackgroundGrey, 0.0f));
  camera->SetOrthographic(true);
  // An empty mask keeps scene objects out of the atlas; the trees are drawn directly by
  // RenderPrototype.
  camera->SetLayerFilter(LayerMask{0});
  // It renders only when asked.
  camera->SetEnabled(false);
  usable_ = 1;
}

void TerrainBillboardAtlas::Destroy() {
  // The camera's entity goes before the texture it renders into. Both ids are then cleared, so a
  // second Destroy finds nothing to do.
  if (auto* entity = ResolveId<EntityObject>(cameraEntity_)) DestroyObjectNow(entity);
  if (auto* texture = ResolveId<RenderTargetTexture>(texture_)) DestroyObjectAndFree(texture);
  cameraEntity_ = 0;
  texture_ = 0;
  usable_ = 0;
  cellRects_.clear();
  lastAngleX_ = lastAngleY_ = std::numeric_limits<float>::infinity();
  atlasCameraToWorld_ = Matrix4x4::Identity();
}

bool TerrainBillboardAtlas::UpdateForCamera(CameraComponent& camera) {
  RenderTargetTexture* texture = GetTexture();
  CameraComponent* atlasCamera = GetCamera();
  TransformComponent* atlasTransform = TransformOf(atlasCamera);
  TransformComponent* viewTransform = TransformOf(&camera);
  if (usable_ == 0 || texture == nullptr || atlasCamera == nullptr || atlasTransform == nullptr) return false;
  const Vector3 e = viewTransform != nullptr ? QuaternionToEuler(viewTransform->GetWorldRotation()) : Vector3();
  // The finite tests are needed: AngleDifference returns 0 for an infinite angle, so a fresh or
  // reset atlas would otherwise pass as up to date. Angles are compared with those of the last
  // render, not the last call, so a slow turn adds up until it crosses the threshold. Roll is
  // ignored.
  if (texture->IsCreated() && std::isfinite(lastAngleX_) &&
      std::fabs(AngleDifference(lastAngleX_, e.x)) < kAtlasRerenderAngle && std::isfinite(lastAngleY_) &&
      std::fabs(AngleDifference(lastAngleY_, e.y)) < kAtlasRerenderAngle)
    return false;
  lastAngleX_ = e.x;
  lastAngleY_ = e.y;
  atlasTransform->SetLocalRotation(EulerToQuaternion(Vector3(e.x, e.y, 0.0f)));
  // Read after the new rotation but before RenderPrototype moves the camera, so its rotation fits
  // the coming cells while its position does not.
  atlasCameraToWorld_ = atlasCamera->GetCameraToWorldMatrix();
  CameraComponent* previous = GetCameraRegistry().GetCurrentCamera();
  // The id is kept rather than the pointer, because the camera is looked up afresh after the
  // drawing.
  const InstanceId previousId = previous != nullptr ? previous->GetInstanceId() : 0;
  atlasCamera->SetViewportRect(Rect{0.0f, 0.0f, 1.0f, 1.0f});
  atlasCamera->SetClearMode(kClearToColor);
  // The clear and the cells in one device frame.
  RenderDevice* device = GetRenderDevice();
  // A frame that is already open belongs to the caller; only one opened here is ended here.
  const bool opened = device != nullptr && !device->IsInsideFrame();
  if (opened) device->BeginFrame();
  // Clears the whole texture; the camera culls nothing of the scene.
  atlasCamera->RenderOnDemand(kRenderSetupTarget, nullptr, nullptr);
  ++renderCount_;
  if (device != nullptr && instanceSet_ != nullptr) {
    const auto& records = instanceSet_->prototypeRuntime;
    // Bounded by both sizes because the cells date from Create while the records are read live; a
    // record added since then has no cell until Create runs again.
    for (size_t i = 0; i < records.size() && i < cellRects_.size(); ++i)
      RenderPrototype(*atlasCamera, cellRects_[i], records[i]);
  }
  if (opened) device->EndFrame();
  // RenderPrototype leaves the last cell's viewport and no clearing on the camera, so both are put
  // back to cover the whole texture.
  atlasCamera->SetViewportRect(Rect{0.0f, 0.0f, 1.0f, 1.0f});
  atlasCamera->SetClearMode(kClearToColor);
  // The camera that was current before, with its own target.
  previous = previousId != 0 ? ResolveId<CameraComponent>(previousId) : nullptr;
  GetCameraRegistry().SetCurrentCamera(previous);
  if (previous != nullptr)
    previous->SetupRender(kRenderSetupTarget | kRenderEvenWhenDisabled);
  else
    RenderTargetTexture::SetActive(nullptr, 0, -1, 0);  // no camera was drawing: back to the screen
  return true;
}

// Fits the atlas camera to one prototype and draws its mesh at the origin. It relies on
// UpdateForCamera having set the rotation and cleared the texture, and changes position, viewport,
// aspect and size for each cell.
void TerrainBillboardAtlas::RenderPrototype(CameraComponent& atlasCamera, const Rect& cell,
                                            const TerrainInstancePrototypeRuntime& record) {
  if (record.atlasMaterials.empty()) return;
  auto* mesh = ResolveId<MeshAsset>(record.mesh);
  TransformComponent* transform = TransformOf(&atlasCamera);
  if (mesh == nullptr || transform == nullptr) return;
  // The camera looks along its transform's z axis (its camera-to-world
  // matrix mirrors z into the device's camera space).
  const Vector3 forward = RotateVectorByQuaternion(transform->GetWorldRotation(), Vector3(0.0f, 0.0f, 1.0f));
  const Vector3 centre(0.0f, record.top - 0.5f * record.height, 0.0f);
  // Backs away from the middle of the tree along the view direction. With top 10, height 12 and
  // billboardRadius 3 the centre is at y = 4 and the camera 30 units off; being orthographic, the
  // distance does not change the drawn size.
  transform->SetLocalPosition(centre - forward * (2.0f * (record.billboardRadius + record.height)));
  atlasCamera.SetViewportRect(cell);
  // Clearing here would wipe the cells drawn before this one.
  atlasCamera.SetClearMode(kClearNone);
  atlasCamera.SetAspect(std::min(record.radiusToHeight, 1.0f));
  // Half the larger extent, so a prototype wider than tall still fits. Height 12, billboardRadius
  // 3 and radiusToHeight 0.25 give a half height of 6 and, through the aspect, a half width of
  // 1.5.
  atlasCamera.SetOrthoHalfHeight(0.5f * std::max(record.height, record.billboardRadius));
  atlasCamera.SetupRenderAsCurrent();
  static KeptPropertyId colorId(kTreeAtlasColorProperty);
  static KeptPropertyId alphaScaleId(kTreeAtlasAlphaScaleProperty);
  static KeptPropertyId bendId(kTreeBendProperty);
  const Matrix4x4 identity = Matrix4x4::Identity();
  // The index i ties together material, colour, factor and the number given to DrawMeshNow, so a
  // null material is skipped without shifting the rest.
  for (size_t i = 0; i < record.atlasMaterials.size(); ++i) {
    MaterialAsset* material = record.GetAtlasMaterial(i);
    if (material == nullptr) continue;
    // The fallback is a temporary, so the conditional yields a copy whose life the reference
    // extends. Missing colours count as white and missing factors as 1.
    const ColorRGBA& c = i < record.materialColors.size() ? record.materialColors[i] : ColorRGBA(1, 1, 1, 1);
    const float color[4] = {c.r, c.g, c.b, c.a};
    material->SetColor(colorId.Get(), color);
    material->SetFloat(alphaScaleId.Get(), i < record.materialFactors.size() ? record.materialFactors[i] : 1.0f);
    material->SetMatrix(bendId.Get(), identity.m);
    const int32_t passes = material->GetPassCount();
    for (int32_t pass = 0; pass < passes; ++pass) {
      if (!IsPassEnabledForQuality(pass, *material)) continue;
      const VertexBatchLayout* layout = material->ApplyPass(pass, 0, true);
      if (layout == nullptr) continue;
      DrawMeshNow(*mesh, *layout, identity, static_cast<int32_t>(i), false);
    }
  }
}

void BillboardViewValues(float angleX, float& fade, float& tilt) {
  // Brings the pitch into (-180, 180] together with the next two lines: 300 degrees becomes -60,
  // for which fade is 0.5. Fade runs from 0 when level through 1 at 90 degrees to 2 at 180.
  float degrees = std::isfinite(angleX) ? std::fmod(angleX * (180.0f / kHalfTurn), 360.0f) : 0.0f;
  if (degrees > 180.0f) degrees -= 360.0f;
  if (degrees <= -180.0f) degrees += 360.0f;
  fade = 1.0f - std::cos(degrees * (kHalfTurn / 180.0f));
  const float magnitude = std::fabs(degrees);
  // Works on the magnitude, so looking up and down tilt alike. Halfway through the range the
  // smooth step gives 0.5.
  tilt = magnitude < kAtlasTiltStartDegrees
             ? 0.0f
             : SmoothStep01((magnitude - kAtlasTiltStartDegrees) / kAtlasTiltRangeDegrees);
  // Lifts small results too, including the 0 below the start angle, so tilt does not fall under
  // the floor.
  if (tilt <= kAtlasTiltFloor) tilt = kAtlasTiltFloor;
}

void TerrainBillboardAtlas::GetViewValues(float& fade, float& tilt) const {
  // Before the first render and after a reset the angle is infinite; the values are then those of
  // a level camera.
  BillboardViewValues(std::isfinite(lastAngleX_) ? lastAngleX_ : 0.0f, fade, tilt);
}

}  // namespace orrery
