/*
 * Projects a material onto the renderers that lie inside a projector's frustum by drawing them
 * again with that material. AttachToManager hooks the projector into the camera registry at the
 * queue its material gives. RenderProjector then works for the registry's current camera: it
 * builds the projector matrices, culls the scene with the projector's own planes, and has
 * DrawProjectedRenderer draw each renderer the culling hands over. The matrices divide by the
 * settings, so they count on RepairSettings, run by CheckConsistency, having put those in range.
 */
#include "visibility/TextureProjector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/archive/NamedFieldReader.h"
#include "core/log/Log.h"
#include "core/math/Vector3.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "render/CullingGeometry.h"
#include "render/CullingParameters.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/runtime/ShaderObject.h"
#include "visibility/VisibilityNames.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(TextureProjector)

void TextureProjector::RegisterClass() { RegisterConcreteClass<TextureProjector>(); }

// Maps the two former field names to the current ones for this type, so a by-name read of data
// stored under either name fills the same field.
void TextureProjector::InitClass() {
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kProjectorFormerOrthographicField,
                                           kProjectorOrthographicField);
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kProjectorFormerOrthographicSizeField,
                                           kProjectorOrthographicSizeField);
}

bool GetTextureProjectorClassEntry(ClassInitEntry& entry) {
  entry = ClassInitEntry{&TextureProjector::RegisterClass, &TextureProjector::InitClass, nullptr, nullptr};
  return true;
}

TextureProjector::TextureProjector(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {
  // The factory's state: enabled, no material; the numbers as Reset gives
  // them.
  SetEnabled(true);
}

// The registry was given this pointer by AttachToManager; if no detach came first, the hook must
// go now or it would outlive the object.
TextureProjector::~TextureProjector() {
  if (registered_) GetCameraRegistry().RemoveQueueHook(this);
}

void TextureProjector::Reset() {
  Super::Reset();
  nearClip_ = kProjectorDefaultNearClip;
  farClip_ = kProjectorDefaultFarClip;
  fieldOfView_ = kProjectorDefaultFieldOfView;
  aspectRatio_ = kProjectorDefaultAspectRatio;
  orthographic_ = 0;
  orthographicSize_ = kProjectorDefaultOrthographicSize;
  excludedLayers_ = LayerMask();
}

namespace {

// The value with at least the small magnitude, keeping its sign (0 becomes
// positive).
float AtLeastSmall(float v) {
  if (std::fabs(v) >= kProjectorSmallMagnitude) return v;
  return v < 0.0f ? -kProjectorReplacementMagnitude : kProjectorReplacementMagnitude;
}

}  // namespace

// Works in a fixed order: values that are not finite or are too large go back to their defaults
// first, since the clip and magnitude rules below compute with them.
void TextureProjector::RepairSettings() {
  // A NaN passes every rule below unchanged (each comparison is false) and
  // would reach the device's matrices and the projector's planes.
  struct Field {
    float* value;
    float fallback;
    const char* name;
  };
  const Field fields[] = {
      {&nearClip_, kProjectorDefaultNearClip, kProjectorNearClipField},
      {&farClip_, kProjectorDefaultFarClip, kProjectorFarClipField},
      {&fieldOfView_, kProjectorDefaultFieldOfView, kProjectorFieldOfViewField},
      {&aspectRatio_, kProjectorDefaultAspectRatio, kProjectorAspectRatioField},
      {&orthographicSize_, kProjectorDefaultOrthographicSize, kProjectorOrthographicSizeField},
  };
  for (const Field& field : fields) {
    if (std::isfinite(*field.value) && std::fabs(*field.value) <= kProjectorLargestMagnitude) continue;
    ReportErrorString(FormatString(kProjectorRepairedFieldText, GetName(), field.name, static_cast<double>(*field.value)),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    *field.value = field.fallback;
  }
  // Far from the origin the fixed separation is below the spacing of floats
  // (near + s would round back to near, and the projection would divide by
  // 0): there it is a fixed fraction of the near distance instead.
  const float separation = std::max(kProjectorClipSeparation, std::fabs(nearClip_) * kProjectorRelativeSeparation);
  // An orthographic near distance may be negative and far may lie below near, so only the gap is
  // enforced, on the side far already is. Equal values, say 5 and 5, move far up to 5 +
  // separation.
  if (orthographic_ != 0) {
    if (std::fabs(farClip_ - nearClip_) < std::max(kProjectorMinimumClip, separation))
      farClip_ = nearClip_ + separation * (farClip_ < nearClip_ ? -1.0f : 1.0f);
  } else {
    // Perspective needs a positive near distance and far beyond it. Near is raised first because
    // the gap is worked out from the raised value; a far distance behind near is pushed in front
    // of it, not kept on its side as above.
    if (nearClip_ < kProjectorMinimumClip) nearClip_ = kProjectorMinimumClip;
    const float apart = std::max(kProjectorClipSeparation, nearClip_ * kProjectorRelativeSeparation);
    if (farClip_ < nearClip_ + apart) farClip_ = nearClip_ + apart;
  }
  // These three set the width and height of the projection, which a zero would collapse. A
  // negative value stays negative.
  fieldOfView_ = AtLeastSmall(fieldOfView_);
  aspectRatio_ = AtLeastSmall(aspectRatio_);
  orthographicSize_ = AtLeastSmall(orthographicSize_);
}

// Repairs the settings in place despite being const, so it has nothing left to refuse and returns
// true.
bool TextureProjector::CheckConsistency() const {
  auto* self = const_cast<TextureProjector*>(this);
  self->CheckAttachment();
  self->RepairSettings();
  return true;
}

// The orthographic size is half the height: size 10 with aspect 2 spans -20 to 20 across and -10
// to 10 up.
Matrix4x4 TextureProjector::GetProjectionMatrix() const {
  Matrix4x4 m;
  if (orthographic_ != 0) {
    m.SetOrtho(-aspectRatio_ * orthographicSize_, aspectRatio_ * orthographicSize_, -orthographicSize_,
               orthographicSize_, nearClip_, farClip_);
  } else {
    m.SetPerspective(fieldOfView_, aspectRatio_, nearClip_, farClip_);
  }
  return m;
}

MaterialAsset* TextureProjector::GetMaterial() const { return ObjectCast<MaterialAsset>(material_.Resolve()); }

// Only the reference changes here. The registry learns the material's queue when AttachToManager
// runs.
void TextureProjector::SetMaterial(ObjectBase* material) {
  material_ = ObjectRef(ObjectCast<MaterialAsset>(material) != nullptr ? material->GetInstanceId() : 0);
}

// A material in the geometry queue is treated like no material at all: both give the projector's
// default queue.
int32_t TextureProjector::GetQueue() const {
  MaterialAsset* material = GetMaterial();
  if (material == nullptr) return kProjectorDefaultQueue;
  const int32_t queue = material->GetRenderQueue();
  return queue == kProjectorGeometryQueue ? kProjectorDefaultQueue : queue;
}

void TextureProjector::AttachToManager() {
  CameraRegistry& registry = GetCameraRegistry();
  // Removing first means a repeated call leaves one hook, at the queue the material has now.
  registry.RemoveQueueHook(this);
  registry.AddQueueHook(this, GetQueue());
  registered_ = true;
}

void TextureProjector::DetachFromManager() {
  GetCameraRegistry().RemoveQueueHook(this);
  registered_ = false;
}

namespace {

Matrix4x4 Scale(float x, float y, float z) {
  Matrix4x4 m;
  m.SetScale(Vector3(x, y, z));
  return m;
}

Matrix4x4 Translate(float x, float y, float z) {
  Matrix4x4 m;
  m.SetTranslate(Vector3(x, y, z));
  return m;
}

// Multiplies from left to right, so the last factor listed acts on a point first. An empty list
// gives the identity.
Matrix4x4 Product(std::initializer_list<Matrix4x4> factors) {
  Matrix4x4 out = Matrix4x4::Identity();
  for (const Matrix4x4& f : factors) {
    Matrix4x4 next;
    MultiplyMatrix4x4(out, f, next);
    out = next;
  }
  return out;
}

// The first output takes the local z; the other rows stay.
Matrix4x4 DepthToFirst() {
  // For example, (3, 4, 7, 1) becomes (7, 4, 7, 1), which lets a texture be looked up by depth
  // through its first coordinate.
  Matrix4x4 m = Matrix4x4::Identity();
  m.Get(0, 0) = 0.0f;
  m.Get(0, 2) = 1.0f;
  return m;
}

// A renderer slot whose material's shader keeps projectors off.
bool SlotExcludesProjectors(const RenderNodeData& node, int32_t slot) {
  // A slot with no material, or with a shader that has not compiled, does not keep the projector
  // off.
  auto* material = ObjectCast<MaterialAsset>(ResolveHandle(node.GetMaterialRef(slot)));
  if (material == nullptr) return false;
  ShaderAsset* shader = material->GetShader();
  return shader != nullptr && shader->GetCompiled() != nullptr && shader->GetCompiled()->tagFlag != 0;
}

// What RenderProjector hands to DrawProjectedRenderer through CullAll's user pointer. It lives on
// RenderProjector's stack and borrows its pointers, so it is good only during that call.
struct ProjectorPass {
  RenderDevice* device;
  MaterialAsset* material;
  ShaderAsset* shader;
  int32_t passCount;
  CullingParameters camera;  // the camera's own parameters
  Matrix4x4 projection, distance, clip;
};

bool DrawProjectedRenderer(void* userData, SceneEntry& entry, const CenterExtentBox& bounds) {
  auto& pass = *static_cast<ProjectorPass*>(userData);
  RenderNodeData* node = entry.node;
  if (node == nullptr) return true;
  // The scene was culled with the projector's planes; this second test uses the camera's planes
  // and layer distances, so only renderers in both views are drawn.
  if (!CenterExtentBoxIntersectsPlanes(bounds, pass.camera.planes, pass.camera.planeCount) ||
      IsCulledByLayerDistance(entry.layer, bounds, pass.camera))
    return true;
  // Pending changes must be taken in before worldMatrix is read below, or the projection would be
  // placed by an old transform.
  if (node->transformDirty != 0 || node->boundsDirty != 0) {
    node->UpdateWorldBounds();
    node->transformDirty = 0;
    node->boundsDirty = 0;
  }
  BuiltinShaderValues& values = pass.device->GetBuiltinValues();
  const std::pair<int32_t, const Matrix4x4*> matrices[] = {{kBuiltinMatrixProjector, &pass.projection},
                                                            {kBuiltinMatrixProjectorDistance, &pass.distance},
                                                            {kBuiltinMatrixProjectorClip, &pass.clip}};
  for (const auto& [index, matrix] : matrices) {
    Matrix4x4 m;
    // Multiplying by the world matrix lets the shader go from the renderer's own vertex positions
    // straight to projector space, so all three must be set anew for each renderer.
    MultiplyMatrix4x4(*matrix, node->worldMatrix, m);
    std::memcpy(values.matrices[index], m.m, sizeof(m.m));
  }
  SetWorldMatrixOnDevice(node->worldMatrix.m, node->transformType);
  for (int32_t p = 0; p < pass.passCount; ++p) {
    // Sub-shader 0 is the one passCount was read from; the two must stay the same.
    const VertexBatchLayout* channels = pass.material->ApplyPassWithShader(p, pass.shader, 0);
    if (channels == nullptr) continue;
    const PassChannelSet set{0, channels};
    // The projector's pass stays applied for every slot, and the slot's own material only decides
    // whether it is skipped. Two passes over three slots, one of them excluded, make four Render
    // calls.
    for (int32_t slot = 0; slot < node->GetMaterialCount(); ++slot)
      if (!SlotExcludesProjectors(*node, slot)) node->Render(node->GetSubsetIndex(slot), &set);
  }
  return true;
}

}  // namespace

void TextureProjector::RenderProjector() {
  MaterialAsset* material = GetMaterial();
  CameraComponent* camera = GetCameraRegistry().GetCurrentCamera();
  RenderDevice* device = GetRenderDevice();
  EntityObject* entity = GetEntity();
  if (material == nullptr || camera == nullptr || device == nullptr) return;
  // A projector without an entity counts as layer 0; the mask keeps the layer within 0 to 31.
  if (!camera->GetLayerFilter().Contains((entity != nullptr ? entity->GetLayer() : 0) & 31)) return;
  ShaderAsset* shader = material->GetShader();
  const ShaderObject* compiled = shader != nullptr ? shader->GetCompiled() : nullptr;
  const SubShader* first = compiled != nullptr ? compiled->GetSubShader(0) : nullptr;
  if (first == nullptr) return;

  const Matrix4x4 projection = GetProjectionMatrix();
  // The projector looks along its local +z while the projection expects -z ahead, so a point at z
  // = 5 must enter it as -5.
  const Matrix4x4 flipZ = Scale(1.0f, 1.0f, -1.0f);
  Matrix4x4 worldToLocal = Matrix4x4::Identity();
  auto* transform = entity != nullptr
                        ? static_cast<TransformComponent*>(entity->FindComponentOfClass(TransformComponent::kClassId))
                        : nullptr;
  // Leaves the entity's scale out, so that scaling the entity does not resize the projection.
  // Without a transform, local space is world space.
  if (transform != nullptr) transform->GetWorldToLocalMatrixNoScale(worldToLocal);

  ProjectorPass pass;
  pass.device = device;
  pass.material = material;
  pass.shader = shader;
  pass.passCount = first->GetPassCount();
  // Halving x and y and then adding half of w turns the projected range -1 to 1 into texture
  // coordinates 0 to 1: an edge at -1 gives -0.5 + 0.5 = 0. The halving can come before the
  // projection because the frustum is symmetric.
  pass.projection = Product({Translate(0.5f, 0.5f, 0.0f), projection, flipZ, Scale(0.5f, 0.5f, 1.0f), worldToLocal});
  // Gives z / far: with far 10, a point at depth 5 reads 0.5.
  pass.distance = Product({DepthToFirst(), Scale(1.0f / farClip_, 1.0f / farClip_, 1.0f / farClip_), worldToLocal});
  const float range = 1.0f / (farClip_ - nearClip_);
  // Gives (z - near) / (far - near), shifting before scaling: with near 2 and far 10, depth 6
  // becomes 4 / 8 = 0.5. RepairSettings keeps the two distances apart, so the division holds.
  pass.clip = Product({DepthToFirst(), Scale(range, range, range), Translate(-nearClip_, -nearClip_, -nearClip_),
                       worldToLocal});

  // Copied by value, because DrawProjectedRenderer replaces the device's world matrix for each
  // renderer.
  Matrix4x4 savedView, savedWorld;
  std::memcpy(savedView.m, device->GetViewMatrix(), sizeof(savedView.m));
  std::memcpy(savedWorld.m, device->GetWorldMatrix(), sizeof(savedWorld.m));

  // Must be filled before the copy below, which takes over every camera parameter the projector
  // does not replace.
  BuildCullingParameters(*camera, pass.camera, false);
  // The projector culls with its own frustum, its layers and no per-layer
  // distances, and never through the camera's baked visibility: that would
  // hand it what the camera sees, in the projector's frustum or not.
  CullingParameters own = pass.camera;
  // Uses the same z flip as the drawing matrices, so the culled volume matches the projected one.
  ExtractFrustumPlanes(Product({projection, flipZ, worldToLocal}), own.planes);
  own.planeCount = kFrustumPlaneCount;
  // The setting lists layers to leave out, while the filter lists layers to keep: excluding layers
  // 0 and 2 keeps the other thirty.
  own.layerFilter = LayerMask(~excludedLayers_.bits);
  own.layerCullMode = kLayerCullNone;
  own.queryResult = nullptr;
  own.occlusionCullingOn = 0;
  GetRendererScene().CullAll(own, &DrawProjectedRenderer, &pass, nullptr);

  device->SetViewMatrix(savedView.m);
  device->SetWorldMatrix(savedWorld.m);
}

}  // namespace orrery
