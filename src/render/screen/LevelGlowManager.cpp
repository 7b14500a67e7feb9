/*
 * Keeps a level's glow entries and draws them as camera-facing fans in one dynamic vertex chunk. A
 * sprite takes an entry when it attaches, holds it by handle, and rewrites the whole entry when
 * its transform, colour, size or loaded state changes; handle 0 means it has none and turns those
 * writes off. The manager hooks itself into the camera registry on load, so that its Draw runs at
 * the glow queue and reads the entries without knowing their owners. The material pass comes from
 * the installed services, and without it Draw returns early.
 */
#include "render/screen/LevelGlowManager.h"

#include <algorithm>

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/transform/TransformComponent.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/ScreenRectangles.h"

namespace orrery {

namespace {

GlowServices gGlowServices;

int32_t HandleGlowTransformChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<GlowSprite*>(receiver)->OnTransformChanged();
  return 1;
}

// The entity's layer as a bit.
int32_t LayerBitOf(const ComponentBase& component) {
  EntityObject* entity = component.GetEntity();
  // Masking with 31 keeps the shift inside the 32-bit word: layer 5 gives 32. A component without
  // an entity counts as layer 0 and gives 1.
  return static_cast<int32_t>(1u << ((entity != nullptr ? entity->GetLayer() : 0) & 31));
}

Vector3 WorldPositionOf(const ComponentBase& component) {
  EntityObject* entity = component.GetEntity();
  auto* transform = entity != nullptr
                        ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
                        : nullptr;
  return transform != nullptr ? transform->GetWorldPosition() : Vector3();
}

}  // namespace

void SetGlowServices(const GlowServices& services) { gGlowServices = services; }
const GlowServices& GetGlowServices() { return gGlowServices; }

// --- LevelGlowManager ---

void LevelGlowManager::RegisterClass() { RegisterConcreteClass<LevelGlowManager>(); }

LevelGlowManager::~LevelGlowManager() {
  // The registry outlives every level manager (it is the process's).
  if (hookAdded_ != 0) GetCameraRegistry().RemoveQueueHook(this);
}

void LevelGlowManager::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  // Should AfterLoad run again, the flag keeps it to one hook, which the destructor then takes
  // out.
  if (hookAdded_ == 0) {
    GetCameraRegistry().AddQueueHook(this, kGlowRenderQueue);
    hookAdded_ = 1;
  }
  if (gGlowServices.prepareGlowMaterial != nullptr) gGlowServices.prepareGlowMaterial();
}

int32_t LevelGlowManager::AddGlow() {
  GlowEntry entry;
  // Entries are appended and removal keeps their order, so handles rise along the vector and the
  // last plus one is free. With 1, 2, 3 listed, removing 2 makes the next handle 4, but removing 3
  // hands out 3 again, so an owner must forget its handle on removal.
  entry.handle = glows_.empty() ? 1 : glows_.back().handle + 1;
  glows_.push_back(entry);
  return entry.handle;
}

void LevelGlowManager::UpdateGlow(int32_t handle, const Vector3& position, ColorRGBA32 color, float size,
                                  int32_t layerBit) {
  for (GlowEntry& entry : glows_) {
    if (entry.handle != handle) continue;
    entry.position = position;
    entry.color = color;
    entry.size = size;
    entry.layerBit = layerBit;
    return;
  }
}

void LevelGlowManager::RemoveGlow(int32_t handle) {
  auto found = std::find_if(glows_.begin(), glows_.end(), [handle](const GlowEntry& e) { return e.handle == handle; });
  if (found != glows_.end()) glows_.erase(found);
}

void LevelGlowManager::Draw() {
  CameraComponent* camera = GetCurrentCamera();
  RenderDevice* device = GetRenderDevice();
  if (glows_.empty() || camera == nullptr || device == nullptr || gGlowServices.applyGlowPass == nullptr) return;
  DynamicVertexBufferBase* buffer = device->GetDynamicVertexBuffer();
  // The chunk is sized before any entry is skipped, so hidden glows among the first n still use up
  // the cap. At the cap it holds 3120 * 21 = 65,520 vertices.
  const int32_t n = static_cast<int32_t>(std::min(glows_.size(), static_cast<size_t>(kMaxDrawnGlows)));
  void* memory = nullptr;
  if (buffer == nullptr ||
      !buffer->GetChunk(kScreenVertexChannels, kGlowStripVertices * n, 0, kDynamicTriangleStrip, &memory, nullptr) ||
      memory == nullptr) {
    return;
  }
  const uint32_t mask = camera->GetLayerFilter().bits;
  const Matrix4x4 m = camera->GetWorldToCameraMatrix();
  constexpr float U = kGlowMiddleCoordinate;
  auto* out = static_cast<ScreenVertex*>(memory);
  int32_t drawn = 0;
  for (int32_t i = 0; i < n; ++i) {
    const GlowEntry& entry = glows_[static_cast<size_t>(i)];
    const Vector3 v = m.MultiplyPoint3(entry.position);
    const float r = entry.size;
    // NaN sizes and positions fail these tests too.
    if (!(v.z <= -r) || (static_cast<uint32_t>(entry.layerBit) & mask) == 0) continue;
    ColorRGBA32 color = entry.color;
    // View space looks down negative z, so this is the range from one to two sizes away. At z =
    // -2r k would be 255 and the factor 256/256, leaving colours as they are; at z = -r k is 0 and
    // even a byte of 255 becomes 255 >> 8 = 0. A size of 0 cannot reach the division, as z would
    // have to be both at most 0 and above 0.
    if (v.z > -2.0f * r) {
      const int32_t k = static_cast<int32_t>(RoundEdge(kGlowFadeScale * (-v.z / r - 1.0f)));
      auto scale = [k](uint8_t b) { return static_cast<uint8_t>((static_cast<int32_t>(b) * (k + 1)) >> 8); };
      color = ColorRGBA32(scale(color.r), scale(color.g), scale(color.b), scale(color.a));
    }
    color = ToDeviceVertexColor(color);
    const ScreenVertex c{v.x, v.y, v.z + r * kGlowCenterLift, color, U, U};
    auto edge = [&](float dx, float dy, float u, float t) {
      return ScreenVertex{v.x + dx, v.y + dy, v.z, color, u, t};
    };
    const ScreenVertex left = edge(-r, 0, 0, U);
    // The centre returns between rim points, so the strip acts as a fan of 8 triangles; the others
    // repeat a vertex and have no area. The doubled centre at both ends joins one glow to the next
    // without a visible triangle.
    const ScreenVertex strip[kGlowStripVertices] = {
        c, c, left, c, edge(-r, -r, 0, 0), c, edge(0, -r, U, 0), c, edge(r, -r, 1, 0), c, edge(r, 0, 1, U),
        c, edge(r, r, 1, 1), c, edge(0, r, U, 1), c, edge(-r, r, 0, 1), c, left, c, c};
    std::copy(strip, strip + kGlowStripVertices, out + kGlowStripVertices * drawn);
    ++drawn;
  }
  // Skipped entries leave no gaps, so the count written is what the buffer is told.
  buffer->ReleaseChunk(kGlowStripVertices * drawn, 0);
  DeviceMatrixSnapshot saved;
  saved.Capture(*device);
  // The vertices are already in view space; the camera's view matrix would transform them a second
  // time.
  device->SetViewMatrix(Matrix4x4::Identity().m);
  if (const VertexBatchLayout* channels = gGlowServices.applyGlowPass()) buffer->DrawChunk(*channels);
  saved.Restore(*device);
}

LevelGlowManager* GetLevelGlowManager() {
  return ObjectCast<LevelGlowManager>(GetManagerByIndex(kManagerSlotGlow));
}

// --- GlowSprite ---

ORRERY_IMPLEMENT_TRANSFER(GlowSprite)

void GlowSprite::RegisterClass() { RegisterConcreteClass<GlowSprite>(); }

void GlowSprite::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleGlowTransformChanged, kMessageArgumentInt);
}

void GlowSprite::Reset() {
  Super::Reset();
  color_ = ColorRGBA32(128, 128, 128, 255);
  glowSize_ = kGlowDefaultSize;
}

void GlowSprite::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  if ((mode & 1) == 0 && glowHandle_ != 0) WriteEntry();
}

void GlowSprite::AttachToManager() {
  LevelGlowManager* manager = GetLevelGlowManager();
  if (manager == nullptr) return;
  // Without a manager the handle stays 0, and later setters only store their values.
  glowHandle_ = manager->AddGlow();
  WriteEntry();
}

void GlowSprite::DetachFromManager() {
  if (LevelGlowManager* manager = GetLevelGlowManager(); manager != nullptr && glowHandle_ != 0) {
    manager->RemoveGlow(glowHandle_);
  }
  glowHandle_ = 0;
}

void GlowSprite::OnTransformChanged() {
  if (glowHandle_ != 0) WriteEntry();
}

void GlowSprite::SetColor(ColorRGBA32 color) {
  color_ = color;
  if (glowHandle_ != 0) WriteEntry();
}

void GlowSprite::SetGlowSize(float size) {
  glowSize_ = size;
  if (glowHandle_ != 0) WriteEntry();
}

void GlowSprite::WriteEntry() {
  if (LevelGlowManager* manager = GetLevelGlowManager()) {
    manager->UpdateGlow(glowHandle_, WorldPositionOf(*this), color_, glowSize_, LayerBitOf(*this));
  }
}

// --- GlowLayerBehaviour ---

void GlowLayerBehaviour::RegisterClass() { RegisterConcreteClass<GlowLayerBehaviour>(); }

}  // namespace orrery
