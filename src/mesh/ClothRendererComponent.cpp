/*
 * Draws an entity's cloth by packing its arrays into one interleaved dynamic vertex buffer.
 * RenderSubset finds the cloth, takes over delivered vertices when there are some, has
 * BuildVertexBuffer upload the channels the draw asks for, and issues one indexed draw. The
 * uploaded and missing channel masks carry over between draws and decide whether the buffer can be
 * used again. Bounds come from the cloth's positions, which count as world space, and visibility
 * events add or remove a pause reason on the cloth.
 */
#include "mesh/ClothRendererComponent.h"

#include <algorithm>
#include <cstring>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/ClothRenderSource.h"
#include "mesh/MeshRendererComponent.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(ClothRendererComponent)

void ClothRendererComponent::RegisterClass() { RegisterConcreteClass<ClothRendererComponent>(); }

// For any other class id the entry is left untouched. Only the register function is supplied; the
// other three slots are null.
bool GetClothRendererClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != ClothRendererComponent::kClassId) return false;
  entry = ClassInitEntry{&ClothRendererComponent::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

ClothRendererComponent::ClothRendererComponent(AllocationLabel label, ObjectCreationMode mode)
    : RendererBase(label, mode, kRenderNodeClothRenderer) {
  // The callback keeps a plain pointer to this object, so the destructor has to remove it with the
  // same function and argument pair.
  AddVisibilityCallback(&ClothRendererComponent::OnVisibility, this);
}

ClothRendererComponent::~ClothRendererComponent() {
  RemoveVisibilityCallback(&ClothRendererComponent::OnVisibility, this);
  if (vertexBuffer_ != nullptr) {
    // The buffer goes back through the device while there is one; with the device already gone it
    // is deleted directly.
    if (RenderDevice* device = GetRenderDevice()) {
      device->DeleteVertexBuffer(vertexBuffer_);
    } else {
      delete vertexBuffer_;
    }
    vertexBuffer_ = nullptr;
  }
}

void ClothRendererComponent::Reset() {
  RendererBase::Reset();
  pauseWhenInvisible_ = 1;
}

void ClothRendererComponent::AfterLoad(int32_t mode) {
  RendererBase::AfterLoad(mode);
  EnsureVertexBuffer();
  // A zero mask counts as nothing uploaded, so the next draw that gets that far fills the buffer
  // again even if it already existed.
  uploadedChannelMask_ = 0;
  missingChannelMask_ = 0;
}

// Does nothing when the buffer exists or there is no device yet, so it can be called before each
// draw. A new buffer is empty, hence the cleared channel mask.
void ClothRendererComponent::EnsureVertexBuffer() {
  if (vertexBuffer_ != nullptr) return;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  vertexBuffer_ = device->CreateVertexBuffer();
  if (vertexBuffer_ == nullptr) return;
  vertexBuffer_->SetStreamMode(0, kStreamDynamic);
  vertexBuffer_->SetIndicesDynamic(true);
  uploadedChannelMask_ = 0;
}

ClothRenderSource* ClothRendererComponent::FindCloth() {
  EntityObject* entity = GetEntity();
  return entity != nullptr ? FindClothRenderSource(*entity) : nullptr;
}

// ---------------------------------------------------------------------------
// Vertex data

void ClothRendererComponent::BuildVertexBuffer(ClothRenderSource& cloth, uint32_t requested, uint32_t& missing) {
  ClothRenderArrays arrays = cloth.GetClothRenderArrays();
  const uint32_t n = arrays.positionCount;
  // 1. What the cloth offers; its colours grow to the positions (white).
  uint32_t available = (1u << kChannelPosition) | (1u << kChannelNormal) | (1u << kChannelColor);
  // An optional channel counts only when its length equals the position count, because the packing
  // loop reads every channel with the same vertex index.
  if (arrays.uv0 != nullptr && arrays.uv0Count == n) available |= 1u << kChannelTexCoord0;
  if (arrays.uv1 != nullptr && arrays.uv1Count == n) available |= 1u << kChannelTexCoord1;
  if (arrays.tangents != nullptr && arrays.tangentCount == n) available |= 1u << kChannelTangent;
  // This changes the cloth's own array: a shorter one is filled up with white, a longer one is cut
  // to the position count.
  if (arrays.colors != nullptr && arrays.colors->size() != n) arrays.colors->resize(n, ColorRGBA32::White());
  // 2.
  missing = requested & ~available;
  const uint32_t used = (requested & available) | (1u << kChannelPosition);
  if (vertexBuffer_ == nullptr) return;
  // 3. One interleaved stream, channels in order.
  VertexChannelLayout layout{};
  uint32_t offset = 0;
  // Offsets rise with the channel number, and the packing loop below has to write the same
  // channels in the same order and sizes. Position, normal, colour and one uv set give 12 + 12 + 4
  // + 8 = 36 bytes; all six channels give 60, which fits the 8-bit offset and stride.
  for (int32_t channel = 0; channel < kVertexChannelCount; ++channel) {
    if ((used & (1u << channel)) == 0) continue;
    layout.channels[channel] = VertexChannelDesc{0, static_cast<uint8_t>(offset),
                                                 static_cast<uint8_t>(VertexChannelDefaultFormat(channel)),
                                                 static_cast<uint8_t>(VertexChannelDefaultDimension(channel))};
    offset += static_cast<uint32_t>(VertexChannelDefaultSize(channel));
  }
  const uint32_t stride = offset;
  layout.streams[0].channelMask = used;
  layout.streams[0].offset = 0;
  layout.streams[0].stride = static_cast<uint8_t>(stride);
  // Only the vertices the arrays hold are written.
  const uint32_t v = std::min(arrays.vertexCount, n);
  scratch_.assign(static_cast<size_t>(v) * stride, 0);
  // 5.
  uint8_t* out = scratch_.data();
  for (uint32_t i = 0; i < v; ++i) {
    // Copies one channel and moves the write position on; after the last channel it stands at the
    // next vertex.
    auto put = [&](const void* source, size_t size) {
      std::memcpy(out, source, size);
      out += size;
    };
    put(&arrays.positions[i], 12);
    if ((used & (1u << kChannelNormal)) != 0) put(&arrays.normals[i], 12);
    if ((used & (1u << kChannelColor)) != 0) {
      const ColorRGBA32 white = ColorRGBA32::White();
      put(arrays.colors != nullptr && i < arrays.colors->size() ? &(*arrays.colors)[i] : &white, 4);
    }
    if ((used & (1u << kChannelTexCoord0)) != 0) put(&arrays.uv0[i], 8);
    if ((used & (1u << kChannelTexCoord1)) != 0) put(&arrays.uv1[i], 8);
    if ((used & (1u << kChannelTangent)) != 0) put(&arrays.tangents[i], 16);
  }
  VertexBufferData data;
  data.layout = layout;
  data.data = scratch_.data();
  data.dataSize = static_cast<uint32_t>(scratch_.size());
  data.vertexCount = v;
  vertexBuffer_->UpdateVertexData(data);
  // 6. The triangles, only those whose corners were written.
  IndexBufferData indices;
  indices.indices = arrays.indices;
  // Rounded down to whole triangles: 100 indices become 99.
  indices.indexCount = static_cast<int32_t>(arrays.indexCount / 3 * 3);
  indices.topologyMask = 1u << kTopologyTriangles;
  for (uint32_t k = 0; k < arrays.indexCount; ++k) {
    // The list ends before the first triangle with a corner at or past v. If index 7 is the first
    // such one, 7 / 3 * 3 leaves 6 indices, that is two triangles.
    if (arrays.indices[k] >= v) {
      indices.indexCount = static_cast<int32_t>(k / 3 * 3);
      break;
    }
  }
  vertexBuffer_->UpdateIndexData(indices);
  // These counts and the mask describe what the buffer now holds; RenderSubset draws and decides
  // by them.
  uploadedIndexCount_ = static_cast<uint32_t>(indices.indexCount);
  uploadedVertexCount_ = v;
  uploadedChannelMask_ = used;
  ++buildCount_;
}

void ClothRendererComponent::RecomputeBounds(ClothRenderSource& cloth) {
  const ClothRenderArrays arrays = cloth.GetClothRenderArrays();
  // The smaller of the two counts keeps the loop inside the vertices the arrays offer for drawing.
  const uint32_t simulated = std::min(cloth.GetSimulatedVertexCount(), arrays.vertexCount);
  if (simulated > 0) {
    MinMaxBox box;
    box.InitEmpty();
    for (uint32_t i = 0; i < simulated; ++i) box.Encapsulate(arrays.positions[i]);
    clothBounds_ = CenterExtentBoxFromMinMax(box);
  } else {
    // With no vertices the box falls back to a default one, since the empty min-max box holds no
    // point to convert.
    clothBounds_ = CenterExtentBox();
  }
  MarkBoundsDirty();
  boundsDirty_ = 0;
}

// The order matters: the bounds are read from the render arrays, which the first call fills.
void ClothRendererComponent::TakeOver(ClothRenderSource& cloth) {
  cloth.TakeOverClothData();
  RecomputeBounds(cloth);
}

// ---------------------------------------------------------------------------
// Drawing

void ClothRendererComponent::RenderSubset(int32_t, const PassChannelSet* channels) {
  const VertexBatchLayout* context = DrawContextOf(channels);
  ClothRenderSource* cloth = FindCloth();
  if (context == nullptr || cloth == nullptr) return;
  // A renderer made before the device was there gets its buffer now.
  EnsureVertexBuffer();
  const bool pending = cloth->HasPendingClothData();
  // A count of 0 with data pending still goes on, so that a first delivery can be taken over.
  if (cloth->GetSimulatedVertexCount() == 0 && !pending) return;
  const uint32_t requested = context->sourceMask;
  // True when each requested channel is either in the buffer or known to be missing. With position
  // and normal uploaded and tangent missing, a request for all three leaves no bit over and needs
  // no rebuild. The second test covers a buffer that was never filled or whose mask was reset.
  const bool uploaded = (requested & ~uploadedChannelMask_ & ~missingChannelMask_) == 0 && uploadedChannelMask_ != 0;
  if (pending) {
    TakeOver(*cloth);
    BuildVertexBuffer(*cloth, requested, missingChannelMask_);
  } else if (!uploaded || vertexBuffer_ == nullptr || vertexBuffer_->IsLost()) {
    BuildVertexBuffer(*cloth, requested, missingChannelMask_);
  }
  if (vertexBuffer_ == nullptr || uploadedIndexCount_ == 0) return;
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr && GetNode().propertyOverrides != nullptr) device->SetPropertyOverrides(GetNode().propertyOverrides);
  vertexBuffer_->DrawIndexed(*context, 0, static_cast<int32_t>(uploadedIndexCount_), kTopologyTriangles, 0,
                             static_cast<int32_t>(uploadedVertexCount_));
}

void ClothRendererComponent::UpdateTransformAndBounds() {
  RenderNodeData& node = GetNode();
  // The vertices are drawn as they are, without the entity's transform, so clothBounds_ can serve
  // directly as the world bounds.
  node.worldMatrix = Matrix4x4::Identity();
  node.inverseScale = 1.0f;
  node.transformType = 0;
  if (boundsDirty_ != 0) {
    if (ClothRenderSource* cloth = FindCloth()) TakeOver(*cloth);
  }
  node.worldBounds = clothBounds_;
  // Local bounds are derived backwards from the world box. Without a transform the matrix stays
  // identity and both boxes agree.
  Matrix4x4 worldToLocal = Matrix4x4::Identity();
  if (TransformComponent* transform = GetRenderTransform()) transform->GetWorldToLocalMatrixNoScale(worldToLocal);
  TransformCenterExtentBox(clothBounds_, worldToLocal, node.localBounds);
  // Cleared last, because the take-over above calls MarkBoundsDirty.
  node.transformDirty = 0;
  node.boundsDirty = 0;
}

// reportedHidden_ pairs the calls, so repeated events add or remove the pause reason once.
// pauseWhenInvisible_ is tested only on hiding: if it is switched off while the cloth is hidden,
// becoming visible still removes the reason.
void ClothRendererComponent::OnVisibility(void* argument, RendererBase*, int32_t event) {
  auto* self = static_cast<ClothRendererComponent*>(argument);
  if (event == kVisibilityBecameVisible) {
    if (self->reportedHidden_ == 0) return;
    self->reportedHidden_ = 0;
    if (ClothRenderSource* cloth = self->FindCloth()) cloth->AddPauseReason(false);
  } else if (event == kVisibilityBecameInvisible) {
    if (self->pauseWhenInvisible_ == 0 || self->reportedHidden_ != 0) return;
    self->reportedHidden_ = 1;
    if (ClothRenderSource* cloth = self->FindCloth()) cloth->AddPauseReason(true);
  }
}

}  // namespace orrery
