// The billboard atlas of a terrain's trees: one render-target texture
// kAtlasCellHeight texels high with a horizontal cell per prototype, into
// which a hidden orthographic camera renders each prototype (its atlas
// materials) as seen from the viewing camera's current angles. It is
// rendered again only when those angles change by more than
// kAtlasRerenderAngle. Without render targets it is not usable and holds
// no camera or texture.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "terrain/TerrainInstanceSet.h"

namespace orrery {

class CameraComponent;
class RenderTargetTexture;

// The atlas's width and cells for the prototype records: widths 1 + 256 x
// min(radiusToHeight, 1) summed into S, the width the power of two nearer S
// (the upper on a tie, at most kAtlasMaxWidth), cells with a one-texel
// margin on both sides.
struct BillboardAtlasLayout {
  float summedWidth = 0.0f;
  int32_t width = 0;
  std::vector<Rect> cells;
};
BillboardAtlasLayout ComputeBillboardAtlasLayout(const std::vector<TerrainInstancePrototypeRuntime>& records);

// b - a reduced modulo a full turn into (-pi, pi]; 0 when it is not finite.
float AngleDifference(float a, float b);
// The billboard shader's per-camera values for a camera pitched by angleX
// (radians): fade = 1 - cos(pitch), and the tilt (see TerrainNames.h).
void BillboardViewValues(float angleX, float& fade, float& tilt);

class TerrainBillboardAtlas {
 public:
  TerrainBillboardAtlas() = default;
  ~TerrainBillboardAtlas() { Destroy(); }
  TerrainBillboardAtlas(const TerrainBillboardAtlas&) = delete;
  TerrainBillboardAtlas& operator=(const TerrainBillboardAtlas&) = delete;

  // Lays out the cells for the set's records and, when render targets are
  // available and enabled, makes the texture and the camera.
  void Create(TerrainInstanceSet* instanceSet);
  // Destroys the camera's entity and the texture at once.
  void Destroy();
  // Renders the atlas again when the viewing camera turned noticeably (or
  // the texture lost its surfaces). Returns whether it rendered.
  bool UpdateForCamera(CameraComponent& camera);
  // Per-camera values for the billboard shader, from the angle of the last
  // render.
  void GetViewValues(float& fade, float& tilt) const;

  bool IsUsable() const { return usable_ != 0; }
  RenderTargetTexture* GetTexture() const;
  CameraComponent* GetCamera() const;
  InstanceId GetCameraEntityId() const { return cameraEntity_; }
  const std::vector<Rect>& GetCellRects() const { return cellRects_; }
  int32_t GetWidth() const { return width_; }
  const Matrix4x4& GetAtlasCameraToWorld() const { return atlasCameraToWorld_; }
  float GetLastAngleX() const { return lastAngleX_; }
  float GetLastAngleY() const { return lastAngleY_; }
  // Forgets the angles of the last render, so that the next camera renders
  // the atlas again whatever way it faces.
  void ResetCameraRecord() {
    lastAngleX_ = std::numeric_limits<float>::infinity();
    lastAngleY_ = std::numeric_limits<float>::infinity();
  }
  // How many times the atlas was rendered (for tests and statistics).
  int32_t GetRenderCount() const { return renderCount_; }

 private:
  void RenderPrototype(CameraComponent& atlasCamera, const Rect& cell, const TerrainInstancePrototypeRuntime& record);

  TerrainInstanceSet* instanceSet_ = nullptr;
  std::vector<Rect> cellRects_;
  InstanceId cameraEntity_ = 0;
  InstanceId texture_ = 0;
  uint8_t usable_ = 0;
  float lastAngleX_ = std::numeric_limits<float>::infinity();
  float lastAngleY_ = std::numeric_limits<float>::infinity();
  int32_t width_ = 0;
  Matrix4x4 atlasCameraToWorld_ = Matrix4x4::Identity();
  int32_t renderCount_ = 0;
};

}  // namespace orrery
