// The records in a terrain data asset's vectors: a texture layer, a placed
// instance (a tree) and an instance prototype (the entity an instance
// repeats). Their stored forms are 32, 32 and 12 bytes; the colours of an
// instance keep their byte order in files of either byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Color.h"
#include "core/math/ColorGradient.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "core/objects/ObjectRef.h"
#include "core/transform/PoseFields.h"
#include "terrain/TerrainNames.h"

namespace orrery {

struct TerrainLayerRecord {
  static constexpr const char* kStoredTypeName = kTerrainLayerRecordTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 32;

  ObjectRef layerTexture;
  ObjectRef secondTexture;
  Vector2 repeatSize = Vector2(kDefaultLayerRepeatSize, kDefaultLayerRepeatSize);
  Vector2 repeatOffset = Vector2(0.0f, 0.0f);

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(layerTexture, kLayerTextureField);
    transfer.Transfer(secondTexture, kLayerSecondTextureField);
    StoredVector2View size{&repeatSize};
    transfer.Transfer(size, kLayerRepeatSizeField);
    StoredVector2View offset{&repeatOffset};
    transfer.Transfer(offset, kLayerRepeatOffsetField);
  }
};

// Scripts copy arrays of these raw (nine 32-bit words, sortDistance last).
struct TerrainInstanceRecord {
  static constexpr const char* kStoredTypeName = kTerrainInstanceRecordTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 32;

  // Each axis divided by the terrain's size on that axis.
  Vector3 position = Vector3(0.0f, 0.0f, 0.0f);
  float scaleXZ = 0.0f;
  float scaleY = 0.0f;
  ColorRGBA32 color;
  ColorRGBA32 colorFactor;
  int32_t prototypeIndex = 0;
  // Run time only: squared distance to the camera, written by the instance
  // renderer.
  float sortDistance = 0.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    StoredVector3Record stored{&position};
    transfer.Transfer(stored, kInstancePositionField);
    transfer.Transfer(scaleXZ, kInstanceScaleXZField);
    transfer.Transfer(scaleY, kInstanceScaleYField);
    StoredColorKey first{&color};
    transfer.Transfer(first, kInstanceColorField);
    StoredColorKey second{&colorFactor};
    transfer.Transfer(second, kInstanceColorFactorField);
    transfer.Transfer(prototypeIndex, kInstancePrototypeIndexField);
  }
};
static_assert(sizeof(TerrainInstanceRecord) == 36 && offsetof(TerrainInstanceRecord, sortDistance) == 32 &&
                  offsetof(TerrainInstanceRecord, color) == 20 && offsetof(TerrainInstanceRecord, prototypeIndex) == 28,
              "scripts copy instance records raw: nine 32-bit words, sortDistance last");

struct TerrainInstancePrototype {
  static constexpr const char* kStoredTypeName = kTerrainInstancePrototypeTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 12;

  ObjectRef prototype;
  // Scales the wind bending of the instances.
  float extraFactor = 1.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(prototype, kPrototypeEntityField);
    transfer.Transfer(extraFactor, kPrototypeExtraFactorField);
  }
};

}  // namespace orrery
