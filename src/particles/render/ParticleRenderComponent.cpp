/*
 * Draws a particle effect, together with effects below it that have no renderer of their own, as
 * quads or mesh copies. Drawing enters through RenderSubset for one renderer or DrawBatch for
 * several; both sync pending updates, count the hierarchy's particles and hand that count to
 * DrawEffect, which gathers, sorts, computes render values and draws. The hierarchy must not
 * change between the count and the draw, because DrawEffect sizes its arrays by it. The remaining
 * code keeps the batching mode, scene membership, bounds and resolved meshes in step with the
 * settings and the entity's components.
 */
#include "particles/render/ParticleRenderComponent.h"

#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/math/SharedMathHelpers.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/render/ParticleMeshDrawing.h"
#include "particles/render/ParticleQuadDrawing.h"
#include "particles/render/ParticleQuads.h"
#include "particles/render/ParticleRenderValues.h"
#include "render/CullingGeometry.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/DrawBatcher.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/IndexHelpers.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

namespace {

ParticleEffectComponent* EffectOn(EntityObject* entity) {
  if (entity == nullptr) return nullptr;
  return static_cast<ParticleEffectComponent*>(entity->FindComponentExactClass(ParticleEffectComponent::kClassId));
}

ParticleRenderComponent* RendererOn(EntityObject* entity) {
  if (entity == nullptr) return nullptr;
  return static_cast<ParticleRenderComponent*>(entity->FindComponentExactClass(ParticleRenderComponent::kClassId));
}

TransformComponent* TransformOf(const ComponentBase& component) {
  EntityObject* entity = component.GetEntity();
  if (entity == nullptr) return nullptr;
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
}

// Visits the effect and every effect below it that has no renderer of its
// own (the root is visited even when it has one), without one call frame
// per level: the hierarchy is content-shaped.
template <class Visit>
void ForEachHierarchyEffect(const ParticleEffectComponent& root, Visit&& visit) {
  visit(const_cast<ParticleEffectComponent&>(root), true);
  TransformComponent* rootTransform = TransformOf(root);
  if (rootTransform == nullptr) return;
  // The walk's stack lives for the walk only: the thread's frame stack.
  GrowableArray<TransformComponent*> stack(kLabelTempScratch);
  if (!stack.PushBack(rootTransform)) return;
  while (!stack.Empty()) {
    // Children are visited when their parent is popped. A child without an effect is still pushed,
    // so effects deeper down are found, and an unchanged hierarchy is walked in the same order
    // each time.
    TransformComponent* transform = stack[stack.Size() - 1];
    stack.Resize(stack.Size() - 1);
    for (int32_t i = 0; i < transform->GetChildCount(); ++i) {
      TransformComponent* child = transform->GetChild(i);
      if (child == nullptr) continue;
      EntityObject* entity = child->GetEntity();
      // A child with its own renderer draws itself and what lies below it.
      if (RendererOn(entity) != nullptr) continue;
      if (ParticleEffectComponent* effect = EffectOn(entity)) visit(*effect, false);
      // When the stack cannot grow the walk ends early, and the effects not yet reached are left
      // out.
      if (!stack.PushBack(child)) return;
    }
  }
}

int32_t HandleComponentAdded(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<ParticleRenderComponent*>(receiver)->OnEntityComponentsChanged();
  return 1;
}

// The argument is the renderer the constructor registered. The stretch settings are copied into
// the effect on any event, before it is unparked or parked.
void ForwardVisibility(void* argument, RendererBase*, int32_t event) {
  auto* renderer = static_cast<ParticleRenderComponent*>(argument);
  ParticleEffectComponent* effect = renderer->FindEffect();
  if (effect == nullptr) return;
  CaptureRendererStretch(*effect);
  if (event == kVisibilityBecameVisible) Unpark(*effect);
  else if (event == kVisibilityBecameInvisible) ParkIfPossible(*effect);
}

// NaN fails the comparison with itself and becomes 1, the same value SetDefaults uses.
float ClampedBend(float bend) {
  if (!(bend == bend)) return 1.0f;
  return bend < 0.0f ? 0.0f : (bend > 1.0f ? 1.0f : bend);
}

// Rotates and moves a local-space effect's copied particles into world
// space (positions moved, directions only turned).
void CarryIntoWorld(ParticleBuffer& buffer, uint32_t first, uint32_t end, const Matrix4x4& world) {
  // Meant for gathered copies: run on an effect's own buffer, it would move the particles again
  // with every draw.
  for (uint32_t i = first; i < end; ++i) {
    buffer.position[i] = world.MultiplyPoint3(buffer.position[i]);
    buffer.velocity[i] = world.MultiplyVector3(buffer.velocity[i]);
    buffer.animatedVelocity[i] = world.MultiplyVector3(buffer.animatedVelocity[i]);
    if (buffer.hasRotationAxis) buffer.rotationAxis[i] = world.MultiplyVector3(buffer.rotationAxis[i]);
  }
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(ParticleRenderComponent)

void ParticleRenderComponent::RegisterClass() { RegisterConcreteClass<ParticleRenderComponent>(); }

void ParticleRenderComponent::InitClass() {
  RegisterMessageHandler(kClassId, kComponentAddedMessage, &HandleComponentAdded, kComponentAddedMessage.argumentKind);
}

ParticleRenderComponent::ParticleRenderComponent(AllocationLabel label, ObjectCreationMode mode)
    : RendererBase(label, mode, kRenderNodeParticleRenderer) {
  SetDefaults();
  // Stays hidden until OnEntityComponentsChanged finds an effect on the entity.
  SetShown(false);
  AddVisibilityCallback(&ForwardVisibility, this);
}

ParticleRenderComponent::~ParticleRenderComponent() { RemoveVisibilityCallback(&ForwardVisibility, this); }

void ParticleRenderComponent::SetDefaults() {
  renderMode = kRenderBillboard;
  sortMode = kSortNone;
  maxScreenSize = kDefaultMaxScreenSize;
  cameraSpeedStretch = 0.0f;
  speedStretch = 0.0f;
  lengthStretch = kDefaultLengthStretch;
  sortBias = 0.0f;
  normalBend = 1.0f;
  localBounds_ = CenterExtentBox(Vector3::Zero(), Vector3::Zero());
  GetNode().particleRenderMode = static_cast<uint8_t>(renderMode);
}

void ParticleRenderComponent::Reset() {
  RendererBase::Reset();
  SetDefaults();
  for (ObjectRef& mesh : meshes) mesh = ObjectRef();
  // The index lists keep their contents, but DrawEffect stops at the first null resolved mesh
  // before it reads them.
  for (MeshAsset*& mesh : resolvedMeshes) mesh = nullptr;
}

void ParticleRenderComponent::ValidateSettings() {
  // The negated test also catches NaN, which becomes 0 like negative values. With a current
  // camera, a maximum of 0 gives quads no width.
  if (!(maxScreenSize > 0.0f)) maxScreenSize = 0.0f;
  normalBend = ClampedBend(normalBend);
  // Reads may run on a loading thread: only the renderer itself is touched.
  UpdateNodeMode();
}

void ParticleRenderComponent::UpdateNodeMode() {
  // Unknown modes draw nothing; the batcher must not merge them either.
  const bool quadMode = renderMode >= kRenderBillboard && renderMode <= kRenderVertical;
  GetNode().particleRenderMode =
      quadMode ? static_cast<uint8_t>(renderMode) : static_cast<uint8_t>(kParticleModeUnbatchable);
}

// The mode is stored unchecked; DrawEffect refuses values it does not know. The effect holds its
// own copy of the stretch settings, so that copy has to be refreshed here.
void ParticleRenderComponent::SetRenderMode(int32_t mode) {
  renderMode = mode;
  UpdateNodeMode();
  if (ParticleEffectComponent* effect = FindEffect()) CaptureRendererStretch(*effect);
}

MeshAsset* ParticleRenderComponent::GetFirstMesh() const { return ObjectCast<MeshAsset>(meshes[0].Resolve()); }

void ParticleRenderComponent::SetFirstMesh(InstanceId mesh) {
  meshes[0] = ObjectRef(mesh);
  BuildMeshIndexLists();
}

void ParticleRenderComponent::AfterLoad(int32_t mode) {
  ValidateSettings();
  RendererBase::AfterLoad(mode);
  BuildMeshIndexLists();
  OnEntityComponentsChanged();
}

// Brings each slot's mesh into a plain triangle list, so drawing deals with one topology. A slot
// resolves only for a mesh with exactly one submesh; a mesh whose index data is refused stays
// resolved with an empty list.
void ParticleRenderComponent::BuildMeshIndexLists() {
  for (int32_t slot = 0; slot < kRendererMeshSlots; ++slot) {
    resolvedMeshes[slot] = nullptr;
    if (meshes[slot].IsNull()) continue;
    MeshAsset* mesh = ObjectCast<MeshAsset>(meshes[slot].Resolve());
    GrowableArray<uint16_t>& list = meshIndexLists[slot];
    if (mesh == nullptr || mesh->GetSubMeshCount() != 1) {
      list.Clear();
      continue;
    }
    resolvedMeshes[slot] = mesh;
    list.Clear();
    const SubMeshRecord& record = mesh->GetSubMesh(0);
    // The record comes from content: its range must lie in the index data.
    const uint64_t endByte = static_cast<uint64_t>(record.firstByte) + 2ull * record.indexCount;
    const uint16_t* indices = mesh->GetSubMeshIndexPointer(0);
    // The sum is 64 bits wide so that it cannot wrap: firstByte 4294967290 with 10 indices ends at
    // 4294967310, which 32 bits would turn into 14. The last test keeps the count within the int32
    // cast below.
    if (indices == nullptr || endByte > mesh->GetIndexBuffer().size() || record.indexCount > 0x7fffffffu) continue;
    const int32_t n = static_cast<int32_t>(record.indexCount);
    if (record.topology == kMeshTriangleStrip) {
      const int32_t triangles = CountStripTriangles16(indices, n);
      if (triangles <= 0 || !list.Reserve(static_cast<uint32_t>(triangles) * 3u)) continue;
      list.Resize(static_cast<uint32_t>(triangles) * 3u);
      StripToTriangleList16(indices, n, list.Data());
    } else if (record.topology == kMeshTriangles) {
      if (!list.Reserve(static_cast<uint32_t>(n))) continue;
      list.Resize(static_cast<uint32_t>(n));
      if (n > 0) std::memcpy(list.Data(), indices, static_cast<size_t>(n) * 2u);
    }
    // Triangles naming vertices the mesh does not have are left out when
    // drawn; the lists are rebuilt only when the meshes change, so this
    // reports each such mesh once.
    const uint32_t vertices = mesh->GetVertexCount();
    uint32_t refused = 0;
    for (uint32_t t = 0; t + 2 < list.Size(); t += 3) {
      if (list[t] >= vertices || list[t + 1] >= vertices || list[t + 2] >= vertices) ++refused;
    }
    if (refused != 0) {
      EntityObject* entity = GetEntity();
      ReportErrorString(FormatString(kRendererMeshBadIndicesText, entity != nullptr ? entity->GetName() : "",
                                     mesh->GetName(), refused),
                        0, __FILE__, __LINE__, kReportError, GetInstanceId());
    }
  }
}

// Runs after loading and when a component is added. Without an effect there is nothing to draw, so
// the renderer hides and drops a pending scene add. Membership is refreshed last, once these flags
// are settled.
void ParticleRenderComponent::OnEntityComponentsChanged() {
  if (ParticleEffectComponent* effect = FindEffect()) {
    CaptureRendererStretch(*effect);
    SetShown(true);
    MarkBoundsDirty();
  } else {
    SetShown(false);
    SetPendingSceneAdd(false);
  }
  RefreshSceneMembership();
}

ParticleEffectComponent* ParticleRenderComponent::FindEffect() const { return EffectOn(GetEntity()); }

void ParticleRenderComponent::SetLocalBounds(const CenterExtentBox& box) {
  localBounds_ = box;
  SetPendingSceneAdd(true);
  MarkBoundsDirty();
}

void ParticleRenderComponent::UpdateLocalBounds() { GetNode().localBounds = localBounds_; }

// Only position and rotation are applied, because UpdateBoundsFromHierarchy builds the local box
// in that same unscaled frame. Without a transform the local box is returned as it is.
CenterExtentBox ParticleRenderComponent::GetWorldBounds() {
  TransformComponent* transform = GetRenderTransform();
  if (transform == nullptr) return localBounds_;
  Vector3 position;
  Quaternion rotation;
  transform->GetWorldPositionAndRotation(position, rotation);
  CenterExtentBox out;
  TransformCenterExtentBoxByPose(localBounds_, position, rotation, out);
  return out;
}

void ParticleRenderComponent::RenderSubset(int32_t, const PassChannelSet* channels) {
  ParticleEffectComponent::SyncPendingUpdates();
  ParticleEffectComponent* effect = FindEffect();
  if (effect == nullptr) return;
  const uint32_t n = CountHierarchyParticles(*effect, true);
  if (n == 0) return;
  DrawEffect(*effect, channels, nullptr, n);
}

// n must be the effect's CountHierarchyParticles. With a destination the quads are written there
// and not drawn, and the result tells the caller how far the chunk is filled; every refusal
// returns 0.
uint32_t ParticleRenderComponent::DrawEffect(ParticleEffectComponent& effect, const PassChannelSet* channels,
                                             ParticleVertex* destination, uint32_t n) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || n == 0) return 0;
  const bool meshMode = renderMode == kRenderMeshInstance;
  if (renderMode < kRenderBillboard || renderMode > kRenderMeshInstance) return 0;
  Matrix4x4 view;
  // The view comes from the device, so a caller that draws quads under an identity matrix may set
  // it only after this call.
  std::memcpy(view.m, device->GetViewMatrix(), sizeof(view.m));
  const bool redBlue = GetGraphicsCapabilities().bgraVertexColors;

  // The draw's values and gathered particles live for this draw only: the
  // thread's frame stack.
  ParticleRenderValues values(kLabelTempScratch);
  if (!values.Reserve(n)) return 0;
  // True when effects below contribute: 100 particles in the root and 20 in a child make n = 120
  // and need a gathered copy. If the children are empty, the root's own buffer is used without
  // copying.
  const bool combined = effect.particles.Count() != n;
  ParticleBuffer gathered;
  void* block = nullptr;
  ParticleBuffer* buffer = &effect.particles;
  Matrix4x4 world = Matrix4x4::Identity();
  int32_t tileColumns = 1;
  int32_t tileRows = 1;
  TileCounts(effect, tileColumns, tileRows);
  if (combined) {
    if (meshMode && !gathered.EnableRotationAxis()) return 0;
    const size_t bytes = ParticleBuffer::ViewBlockBytes(n, meshMode, false, 0);
    // This block backs the gathered buffer until drawing is over, so nothing below may return
    // before the LabeledFree at the end.
    block = LabeledAllocAligned(bytes, 16, kLabelTempScratch, 0, __FILE__, __LINE__);
    if (block == nullptr) return 0;
    gathered.MakeView(block, n);
    uint32_t at = 0;
    ForEachHierarchyEffect(effect, [&](ParticleEffectComponent& member, bool) {
      const uint32_t c = member.particles.Count();
      // A member that no longer fits is skipped, so the copies never run past the n particles the
      // block was sized for.
      if (c == 0 || at + c > n) return;
      if (!gathered.AppendFrom(member.particles, at, meshMode, false)) return;
      if (member.settings.localSpace) {
        Matrix4x4 memberWorld = Matrix4x4::Identity();
        if (TransformComponent* transform = TransformOf(member)) transform->GetLocalToWorldMatrixNoScale(memberWorld);
        CarryIntoWorld(gathered, at, at + c, memberWorld);
      }
      // Computed now, with the member's own settings, because after the sort nothing tells which
      // effect a particle came from.
      ComputeRenderValues(member, gathered, values, at, at + c, redBlue);
      at += c;
    });
    buffer = &gathered;
    // Gathered particles are already in world space, so the view alone gives their depth. The
    // values exist by now and have to move with the particles.
    if (sortMode != kSortNone) SortParticles(view, gathered, sortMode, &values);
  } else {
    // The frame pass gives mesh-mode effects the stream before they emit;
    // enabling it here again would reset every axis to the forward one.
    if (meshMode && !buffer->hasRotationAxis && !buffer->EnableRotationAxis()) return 0;
    if (effect.settings.localSpace) {
      if (TransformComponent* transform = TransformOf(effect)) transform->GetLocalToWorldMatrixNoScale(world);
    }
    if (sortMode != kSortNone) {
      Matrix4x4 viewWorld;
      MultiplyMatrix4x4(view, world, viewWorld);
      // This reorders the effect's own buffer. The values are computed afterwards, so they follow
      // the new order.
      SortParticles(viewWorld, *buffer, sortMode, &values);
    }
    ComputeRenderValues(effect, *buffer, values, 0, n, redBlue);
  }

  ParticleDrawSetup setup;
  setup.view = view;
  CameraComponent* camera = GetCameraRegistry().GetCurrentCamera();
  if (camera != nullptr) {
    SetSizeLimit(camera->IsOrthographic(), camera->GetViewportWorldWidthAtNear(), camera->GetNearClip(),
                 maxScreenSize, setup);
    setup.cameraVelocityView = view.MultiplyVector3(camera->GetVelocity());
  } else {
    // Without a camera there is no screen to limit the size to.
    setup.sizeDepthScale = 0.0f;
    setup.sizeOffset = INFINITY;
  }
  setup.renderMode = renderMode;
  setup.cameraSpeedStretch = cameraSpeedStretch;
  setup.speedStretch = speedStretch;
  setup.lengthStretch = lengthStretch;
  ComputeQuadSetup(view, meshMode ? kRenderBillboard : renderMode, normalBend, tileColumns, tileRows, setup);
  setup.hasTileFrames = values.HasFrames();
  Matrix4x4 inverseView;
  InvertMatrix4x4Affine(view, inverseView);
  Matrix4x4 viewWorld;
  MultiplyMatrix4x4(view, world, viewWorld);

  uint32_t written = 0;
  if (meshMode) {
    MeshDrawSource sources[kRendererMeshSlots];
    int32_t slots = 0;
    // The slots in use are the leading ones: an empty slot ends the list.
    while (slots < kRendererMeshSlots && resolvedMeshes[slots] != nullptr) {
      const GrowableArray<uint16_t>& list = meshIndexLists[slots];
      if (!MakeMeshDrawSource(resolvedMeshes[slots], list.Data(), static_cast<int32_t>(list.Size()),
                              sources[slots]))
        break;
      ++slots;
    }
    const uint32_t passChannels =
        channels != nullptr && channels->drawContext != nullptr ? channels->drawContext->targetMask : 0u;
    // The destination is not used for meshes. DrawBatch passes none for them, because it draws
    // each such renderer in a group of one.
    if (slots > 0) written = DrawMeshParticles(sources, slots, world, *buffer, values, channels, passChannels);
  } else {
    written = WriteAndDrawQuads(setup, viewWorld, inverseView, *buffer, values, 0, buffer->Count(), channels,
                                destination);
  }
  if (block != nullptr) LabeledFree(block, kLabelTempScratch);
  return written;
}

// Collects consecutive entries into groups that fit one chunk and keeps their order. Counts of
// 3000, 2000 and 1000 give a group of 5000, because 6000 would exceed 5333, and then a group of
// 1000.
void ParticleRenderComponent::DrawBatch(const DrawBatchEntry* entries, int32_t count,
                                        const PassChannelSet* channels) {
  ParticleEffectComponent::SyncPendingUpdates();
  if (entries == nullptr || count <= 0) return;
  struct Member {
    ParticleRenderComponent* renderer;
    ParticleEffectComponent* effect;
    uint32_t particles;
  };
  GrowableArray<Member> group(kLabelParticles);
  if (!group.Reserve(static_cast<uint32_t>(count))) return;
  uint32_t sum = 0;
  auto drawGroup = [&]() {
    const uint32_t g = group.Size();
    if (g == 0 || sum == 0) {
      group.Clear();
      sum = 0;
      return;
    }
    RenderDevice* device = GetRenderDevice();
    DynamicVertexBufferBase* dynamic = device != nullptr ? device->GetDynamicVertexBuffer() : nullptr;
    const VertexBatchLayout* context = channels != nullptr ? channels->drawContext : nullptr;
    // The sum exceeds the limit only for a single large renderer, whose quads WriteAndDrawQuads
    // splits into chunks. Mesh renderers also come through here, as groups of one.
    if (sum > kMaxParticlesPerChunk || g == 1) {
      for (uint32_t i = 0; i < g; ++i) group[i].renderer->DrawEffect(*group[i].effect, channels, nullptr,
                                                                      group[i].particles);
    } else if (dynamic != nullptr && context != nullptr) {
      void* vertices = nullptr;
      if (dynamic->GetChunk(kParticleVertexChannels, static_cast<int32_t>(4 * sum), 0, kDynamicQuads, &vertices,
                            nullptr)) {
        auto* at = static_cast<ParticleVertex*>(vertices);
        uint32_t written = 0;
        // Each renderer starts where the previous one stopped, so one that writes nothing leaves
        // no gap in the chunk.
        for (uint32_t i = 0; i < g; ++i)
          written += group[i].renderer->DrawEffect(*group[i].effect, channels, at + 4 * written, group[i].particles);
        dynamic->ReleaseChunk(static_cast<int32_t>(4 * written), 0);
        float savedView[16];
        std::memcpy(savedView, device->GetViewMatrix(), sizeof(savedView));
        const Matrix4x4 identity = Matrix4x4::Identity();
        // The identity is set only after the whole group is written, because each DrawEffect reads
        // the device's view matrix to place its quads.
        device->SetViewMatrix(identity.m);
        dynamic->DrawChunk(*context);
        // Two triangles and four vertices per quad: 5000 particles count as 10000 triangles and
        // 20000 vertices.
        device->AddMergeStatistics(static_cast<int32_t>(2 * written), static_cast<int32_t>(4 * written),
                                   static_cast<int32_t>(g));
        device->SetViewMatrix(savedView);
      }
    }
    // Cleared even when no chunk could be mapped: that group is not drawn, and the next one starts
    // empty.
    group.Clear();
    sum = 0;
  };
  for (int32_t e = 0; e < count; ++e) {
    RenderNodeData* node = entries[e].renderer;
    ComponentBase* owner = node != nullptr ? node->GetOwnerComponent() : nullptr;
    auto* renderer = ObjectCast<ParticleRenderComponent>(static_cast<ObjectBase*>(owner));
    if (renderer == nullptr) continue;
    ParticleEffectComponent* effect = renderer->FindEffect();
    if (effect == nullptr) continue;
    const uint32_t c = CountHierarchyParticles(*effect, true);
    if (c == 0) continue;
    // Mesh copies and unknown modes never share a quad chunk.
    const bool quads = renderer->renderMode >= kRenderBillboard && renderer->renderMode <= kRenderVertical;
    if ((sum + c > kMaxParticlesPerChunk || !quads) && sum > 0) drawGroup();
    group.PushBack(Member{renderer, effect, c});
    sum += c;
    // A renderer that is too large or not in a quad mode is drawn at once, so no later entry joins
    // its group.
    if (sum > kMaxParticlesPerChunk || !quads) drawGroup();
  }
  drawGroup();
}

ParticleRenderComponent* FindParticleRenderer(const ParticleEffectComponent& effect) {
  return RendererOn(effect.GetEntity());
}

uint32_t CountHierarchyParticles(const ParticleEffectComponent& effect, bool root) {
  (void)root;
  // Summed in 64 bits and capped, so a huge total cannot wrap to a small count.
  uint64_t total = 0;
  ForEachHierarchyEffect(effect, [&](ParticleEffectComponent& member, bool) { total += member.particles.Count(); });
  return total > 0xffffffffull ? 0xffffffffu : static_cast<uint32_t>(total);
}

// Builds the box in the frame of the renderer's position and rotation. World-space members enter
// it through the inverse pose: with the renderer unrotated at (10, 0, 0), a box centred at (12, 0,
// 0) ends up centred at (2, 0, 0). A local-space root is already in that frame.
void UpdateBoundsFromHierarchy(const ParticleEffectComponent& effect, ParticleRenderComponent& renderer,
                               MinMaxBox& out) {
  Vector3 position = Vector3::Zero();
  Quaternion rotation = Quaternion::Identity();
  if (TransformComponent* transform = renderer.GetRenderTransform())
    transform->GetWorldPositionAndRotation(position, rotation);
  ForEachHierarchyEffect(effect, [&](ParticleEffectComponent& member, bool isRoot) {
    CenterExtentBox box = CenterExtentBoxFromMinMax(member.state.bounds);
    if (!member.settings.localSpace) {
      CenterExtentBox local;
      InverseTransformCenterExtentBox(box, position, rotation, local);
      box = local;
    } else if (!isRoot) {
      // A local-space child's box is in its own frame: carry it through the
      // world into the renderer's.
      Vector3 childPosition;
      Quaternion childRotation;
      if (TransformComponent* transform = TransformOf(member)) {
        transform->GetWorldPositionAndRotation(childPosition, childRotation);
        CenterExtentBox inWorld;
        TransformCenterExtentBoxByPose(box, childPosition, childRotation, inWorld);
        InverseTransformCenterExtentBox(inWorld, position, rotation, box);
      }
    }
    // The walk visits the root first, so the output is assigned before a child extends it, and its
    // old contents do not matter.
    if (isRoot) {
      out = MinMaxBoxFromCenterExtent(box);
    } else {
      EncapsulateCenterExtentBox(out, box);
    }
  });
}

// Copies the settings into the effect's state, so the effect need not look up its renderer to read
// them. Any other mode, or no renderer at all, stores zeros, which keeps old lengths from
// lingering after a mode change.
void CaptureRendererStretch(ParticleEffectComponent& effect) {
  EffectRuntimeState& state = effect.state;
  const ParticleRenderComponent* renderer = FindParticleRenderer(effect);
  state.stretchedRenderer = renderer != nullptr && renderer->renderMode == kRenderStretched;
  state.stretchLength = state.stretchedRenderer ? renderer->lengthStretch : 0.0f;
  state.stretchSpeed = state.stretchedRenderer ? renderer->speedStretch : 0.0f;
}

// A failure here is ignored: for an effect drawn from its own buffer, DrawEffect tries again in
// mesh mode and draws nothing if the stream still cannot be made.
void EnableRotationAxesInHierarchy(ParticleEffectComponent& effect) {
  ForEachHierarchyEffect(effect, [](ParticleEffectComponent& member, bool) {
    // Only a missing stream is made: an existing one keeps the axes the
    // shape gave the particles.
    if (!member.particles.hasRotationAxis) (void)member.particles.EnableRotationAxis();
    if (!member.pendingParticles.hasRotationAxis) (void)member.pendingParticles.EnableRotationAxis();
  });
}

// Gives the batcher its way into DrawBatch; RenderSubset does not depend on this hook.
void InstallParticleRenderHooks() { SetParticleBatchDrawHook(&ParticleRenderComponent::DrawBatch); }

}  // namespace orrery
