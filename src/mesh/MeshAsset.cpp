// The mesh's life, its bookkeeping and its channel access.
#include "mesh/MeshAsset.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/archive/ObjectMemoryCopy.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

// Manages a mesh's CPU memory: its creation and release, channel access and the figures derived
// from vertices, indices and skin. Writers take a new data stamp so that anything built from the
// mesh can be recognised as stale, and drop the stored compressed record, which only fits
// unchanged data. Code that reallocates or frees memory first waits for the device fence, because
// queued render work may still read it. Changes then reach dependants through the dirty flags, the
// collision cache and messages to the users list. Bone bounds and the largest bone index are
// computed on demand and kept until cleared.
MessageIdentifier kMeshChangedMessage(kMeshChangedMessageName, 0, kMessageArgumentNone);
MessageIdentifier kMeshBoundsChangedMessage(kMeshBoundsChangedMessageName, 0, kMessageArgumentNone);
MessageIdentifier kMeshDestroyedMessage(kMeshDestroyedMessageName, 0, kMessageArgumentNone);

void MeshAsset::RegisterClass() { RegisterConcreteClass<MeshAsset>(); }

namespace {

// Meshes are made on loading threads too.
std::atomic<uint64_t> gLastMeshDataStamp{0};

}  // namespace

// fetch_add returns the value before the addition, so the added 1 makes the first stamp 1 and
// leaves 0 as the field's initial value. Relaxed order is enough: the counter only has to hand out
// distinct numbers and publishes no other data.
void MeshAsset::NoteDataChanged() { dataStamp_ = gLastMeshDataStamp.fetch_add(1, std::memory_order_relaxed) + 1; }

MeshAsset::MeshAsset(AllocationLabel label, ObjectCreationMode mode)
    : NamedAssetBase(label, mode),
      indexBuffer_(MakeLabeledVector<uint8_t>(kLabelMeshIndexData)),
      subMeshes_(MakeLabeledVector<SubMeshRecord>(kLabelMeshArrays)),
      bindPoses_(MakeLabeledVector<BindPoseMatrix>(kLabelMeshArrays)),
      boneBounds_(MakeLabeledVector<MinMaxBox>(kLabelMeshArrays)),
      skin_(MakeLabeledVector<BoneInfluence>(kLabelMeshArrays)),
      skin2Cache_(MakeLabeledVector<TwoBoneInfluence>(kLabelMeshArrays)),
      skin1Cache_(MakeLabeledVector<int32_t>(kLabelMeshArrays)) {
  // A new mesh holds one empty sub-mesh, the same state ResetFields restores.
  subMeshes_.emplace_back();
  NoteDataChanged();
}

MeshAsset::~MeshAsset() {
  // The wait comes before anything is torn down, since the render thread may still be reading the
  // vertices or indices.
  WaitForDeviceFence();
  // Sent while the mesh's data and users list are still intact, so a receiver can still look at
  // the mesh.
  SendToUsers(kMeshDestroyedMessage);
  // Unlinking the front node is what ends this loop. The render nodes themselves belong to others;
  // they only lose their pointer to this mesh.
  while (IntrusiveListNode* node = transientUsers_.Front()) {
    static_cast<MeshTransientUserNode*>(node)->mesh = nullptr;
    node->Unlink();
  }
  if (gpuVertexBuffer_ != nullptr) {
    if (RenderDevice* device = GetRenderDevice()) device->DeleteVertexBuffer(gpuVertexBuffer_);
    gpuVertexBuffer_ = nullptr;
  }
  users_.UnlinkAll();
  collisionCache_.Release();
  ReleaseAll();
}

// Assigns new vectors instead of calling clear(), which would keep the capacity that
// GetExtraMemoryBytes counts. It leaves no sub-mesh at all, so ResetFields adds the empty one
// again, and it does not wait for the device: the caller must have done so.
void MeshAsset::ReleaseAll() {
  DropStoredRecord();
  skin1Cache_ = MakeLabeledVector<int32_t>(kLabelMeshArrays);
  skin2Cache_ = MakeLabeledVector<TwoBoneInfluence>(kLabelMeshArrays);
  skin_ = MakeLabeledVector<BoneInfluence>(kLabelMeshArrays);
  boneBounds_ = MakeLabeledVector<MinMaxBox>(kLabelMeshArrays);
  bindPoses_ = MakeLabeledVector<BindPoseMatrix>(kLabelMeshArrays);
  subMeshes_ = MakeLabeledVector<SubMeshRecord>(kLabelMeshArrays);
  indexBuffer_ = MakeLabeledVector<uint8_t>(kLabelMeshIndexData);
  vertexData_.Clear();
}

// Does not touch the users, the device buffer or the instance owner, so a reset mesh keeps its
// listeners and its identity. Both dirty flags are set so that the next upload does not rely on
// what the buffer held before.
void MeshAsset::ResetFields() {
  NoteDataChanged();
  ReleaseAll();
  subMeshes_.emplace_back();
  compressionLevel_ = 0;
  vertexFormatMode_ = 0;
  isReadable_ = true;
  keepVertices_ = false;
  keepIndices_ = false;
  collisionCookFlags_ = 0;
  maxBoneIndex_ = -1;
  localBounds_ = CenterExtentBox();
  uploadedChannelMask_ = 0;
  verticesDirty_ = 1;
  indicesDirty_ = 1;
  colorsSwizzled_ = 0;
}

void MeshAsset::Reset() {
  WaitForDeviceFence();
  ResetFields();
}

void MeshAsset::DropStoredRecord() {
  if (storedRecord_ == nullptr) return;
  ORRERY_DELETE(storedRecord_, kLabelMeshCompression);
  storedRecord_ = nullptr;
}

size_t MeshAsset::GetExtraMemoryBytes() const {
  // The spare bytes count only when a vertex block exists. The vectors below count by capacity,
  // the memory they hold, not by size.
  size_t bytes = vertexData_.GetData() != nullptr ? vertexData_.GetDataSize() + MeshVertexData::kSpareBytes : 0;
  bytes += indexBuffer_.capacity() + subMeshes_.capacity() * sizeof(SubMeshRecord) +
           bindPoses_.capacity() * sizeof(BindPoseMatrix) + boneBounds_.capacity() * sizeof(MinMaxBox) +
           skin_.capacity() * sizeof(BoneInfluence) + skin2Cache_.capacity() * sizeof(TwoBoneInfluence) +
           skin1Cache_.capacity() * sizeof(int32_t);
  return bytes;
}

// ---- Vertex layout and channels ----

const VertexChannelFormats& MeshAsset::GetChannelFormats() const {
  // Any mode other than 1 or 2, or a device without the compact formats, falls back to variant 0.
  if (GetGraphicsCapabilities().hasCompactVertexFormats != 0 && (vertexFormatMode_ == 1 || vertexFormatMode_ == 2)) {
    return GetVertexFormatVariant(vertexFormatMode_);
  }
  return GetVertexFormatVariant(0);
}

// Depends on whether a skin is present, so adding or removing one can change the wanted layout
// even when count and channels stay the same; ResizeVertices checks the streams for that reason.
const VertexStreamMasks& MeshAsset::GetStreamLayout() const { return GetVertexStreamLayout(!skin_.empty()); }

uint32_t MeshAsset::SetChannelMask(uint32_t channelMask) {
  return ResizeVertices(vertexData_.GetVertexCount(), channelMask, GetStreamLayout(), GetChannelFormats());
}

void MeshAsset::FillChannelDefaults(uint32_t firstVertex, uint32_t count, uint32_t channelMask) {
  const uint32_t vertexCount = vertexData_.GetVertexCount();
  if (vertexData_.GetData() == nullptr || firstVertex >= vertexCount) return;
  // Clamped by subtraction, which cannot wrap because firstVertex is below vertexCount here. With
  // 10 vertices, firstVertex 8 and count 5, two vertices are filled.
  count = std::min(count, vertexCount - firstVertex);
  DropStoredRecord();
  auto fill = [&](int32_t channel, const auto& value) {
    if ((channelMask & (1u << channel)) == 0 || !vertexData_.HasChannel(channel)) return;
    const uint32_t stride = vertexData_.ChannelStride(channel);
    FillChannel(vertexData_.ChannelPointer(channel) + static_cast<size_t>(firstVertex) * stride, stride, value, count);
  };
  fill(kChannelPosition, Vector3::Zero());
  fill(kChannelNormal, Vector3::Zero());
  // White has equal red and blue bytes, so the value is right whether or not the stored colours
  // are swizzled.
  fill(kChannelColor, ColorRGBA32::White());
  fill(kChannelTexCoord0, Vector2());
  fill(kChannelTangent, Vector4());
  // Must follow the uv0 fill: when both channels are named, uv1 copies the zeros just written, and
  // when only uv1 is named it copies the mesh's existing uv0.
  if ((channelMask & kMaskUv1) != 0 && vertexData_.HasChannel(kChannelTexCoord1)) {
    const uint32_t stride = vertexData_.ChannelStride(kChannelTexCoord1);
    uint8_t* uv1 = vertexData_.ChannelPointer(kChannelTexCoord1) + static_cast<size_t>(firstVertex) * stride;
    if (vertexData_.HasChannel(kChannelTexCoord0)) {
      const uint32_t sourceStride = vertexData_.ChannelStride(kChannelTexCoord0);
      const uint8_t* uv0 = vertexData_.ChannelPointer(kChannelTexCoord0) + static_cast<size_t>(firstVertex) * sourceStride;
      for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(uv1 + static_cast<size_t>(i) * stride, uv0 + static_cast<size_t>(i) * sourceStride, sizeof(Vector2));
      }
    } else {
      FillChannel(uv1, stride, Vector2(), count);
    }
  }
}

ChannelIterator MeshAsset::GetChannelBegin(int32_t channel) {
  // The caller may write through the pointer.
  DropStoredRecord();
  // The stamp is taken when the pointer is handed out, not when it is written through, so writes
  // made after someone has read the new stamp do not show in it. The upload flags are left alone;
  // MarkChanged sets those.
  NoteDataChanged();
  return ChannelIterator{vertexData_.ChannelPointer(channel), vertexData_.ChannelStride(channel)};
}

// One stride times the vertex count past the begin pointer, for use as a loop limit. In
// interleaved data it lies past the last vertex by the channel's offset, so it must not be read or
// written.
uint8_t* MeshAsset::GetChannelEnd(int32_t channel) {
  uint8_t* begin = vertexData_.ChannelPointer(channel);
  if (begin == nullptr) return nullptr;
  return begin + static_cast<size_t>(vertexData_.ChannelStride(channel)) * vertexData_.GetVertexCount();
}

namespace {

// The stored colour words in R, G, B, A order, one call per vertex.
template <class Visit>
void VisitColorWords(const MeshVertexData& data, bool swizzled, Visit visit) {
  const uint8_t* colors = data.ChannelPointer(kChannelColor);
  if (colors == nullptr) return;
  const uint32_t stride = data.ChannelStride(kChannelColor);
  for (uint32_t i = 0, n = data.GetVertexCount(); i < n; ++i) {
    const uint32_t word = ReadChannelElement<uint32_t>(colors, stride, i);
    // The swap exchanges bytes 0 and 2 and leaves the other two: 0x11223344 becomes 0x11443322.
    // The stored data is not changed.
    visit(i, swizzled ? SwizzleColor32(word) : word);
  }
}

}  // namespace

void MeshAsset::GetColors32(ColorRGBA32* out) const {
  VisitColorWords(vertexData_, colorsSwizzled_ != 0, [out](uint32_t i, uint32_t word) { out[i].SetWord(word); });
}

void MeshAsset::GetColors(ColorRGBA* out) const {
  VisitColorWords(vertexData_, colorsSwizzled_ != 0, [out](uint32_t i, uint32_t word) {
    ColorRGBA32 color;
    color.SetWord(word);
    out[i] = ToColorRGBA(color);
  });
}

// Swaps red and blue in place, so a second call undoes the first. It does not touch
// colorsSwizzled_; the caller must keep that flag in step or the colour readers will return red
// and blue exchanged.
void MeshAsset::SwizzleStoredColors() {
  NoteDataChanged();
  uint8_t* colors = vertexData_.ChannelPointer(kChannelColor);
  if (colors == nullptr) return;
  const uint32_t stride = vertexData_.ChannelStride(kChannelColor);
  for (uint32_t i = 0, n = vertexData_.GetVertexCount(); i < n; ++i) {
    uint8_t* color = colors + static_cast<size_t>(i) * stride;
    std::swap(color[0], color[2]);
  }
}

// ---- Bookkeeping ----

void MeshAsset::WaitForDeviceFence() {
  // Every change of the mesh's memory comes through here first.
  DropStoredRecord();
  if (deviceFencePending_ == 0) return;
  if (RenderDevice* device = GetRenderDevice()) device->WaitForFence(deviceFence_);
  deviceFencePending_ = 0;
}

// Only the latest fence is kept, so fences must be recorded in rising order: waiting for 5 also
// covers work recorded under 3, but not the reverse.
void MeshAsset::SetDeviceFence(int32_t fence) {
  deviceFence_ = fence;
  deviceFencePending_ = 1;
}

// Walks the circular list until it is back at the head. Nodes without an owner are passed over.
void MeshAsset::SendToUsers(MessageIdentifier& message) {
  IntrusiveListNode* head = &users_.Head();
  IntrusiveListNode* node = head->next;
  while (node != head) {
    // A user may unlink itself while it is called.
    IntrusiveListNode* next = node->next;
    MessageArgument argument;
    if (ObjectBase* owner = static_cast<MeshUserNode*>(node)->owner) DispatchMessageToObject(owner, message, &argument);
    node = next;
  }
}

void MeshAsset::AddTransientUser(MeshTransientUserNode& node) {
  // Lets the destructor find the node and clear this pointer, so a render node never keeps the
  // address of a destroyed mesh.
  node.mesh = this;
  transientUsers_.PushBack(node);
}

// Returns only the channels that were not there before: going from mask 0b0011 to 0b0101 gives
// 0b0100. Zero can also mean that nothing had to change or that memory ran out, so it is no sign
// of success. The caller marks the mesh changed.
uint32_t MeshAsset::ResizeVertices(uint32_t vertexCount, uint32_t channelMask, const VertexStreamMasks& streamMasks,
                                   const VertexChannelFormats& formats) {
  NoteDataChanged();
  const uint32_t oldMask = vertexData_.GetChannelMask();
  // Callers may ask on each edit; a layout that already fits costs neither a device wait nor a
  // reallocation.
  if (vertexCount == vertexData_.GetVertexCount() && (channelMask & kMaskAllChannels) == oldMask &&
      vertexData_.StreamsCover(streamMasks) && vertexData_.FormatsMatch(formats)) {
    return 0;
  }
  WaitForDeviceFence();
  if (!vertexData_.Resize(vertexCount, channelMask, streamMasks, formats)) {
    ORRERY_ERROR_OBJECT(FormatString("Mesh '%s': no memory for %u vertices", GetName(), vertexCount).CStr(),
                        GetInstanceId());
    return 0;
  }
  // A skin holds one record per vertex, so its length follows the vertex count; an empty skin
  // stays empty because empty means unskinned.
  if (!skin_.empty()) skin_.resize(vertexCount);
  return vertexData_.GetChannelMask() & ~oldMask;
}

uint32_t MeshAsset::ResizeVertexCount(uint32_t vertexCount, uint32_t channelMask) {
  return ResizeVertices(vertexCount, channelMask, GetStreamLayout(), GetChannelFormats());
}

// With both arguments false nothing is marked, yet users still receive the change message.
// Clearing the bone bounds makes their count differ from the bind poses', which is how
// GetBoneBounds knows to rebuild them.
void MeshAsset::MarkChanged(bool verticesChanged, bool indicesChanged) {
  if (verticesChanged || indicesChanged) NoteDataChanged();
  if (verticesChanged) verticesDirty_ = 1;
  if (indicesChanged) indicesDirty_ = 1;
  if (verticesChanged || indicesChanged) {
    DropStoredRecord();
    collisionCache_.MarkDirty();
    boneBounds_.clear();
  }
  SendToUsers(kMeshChangedMessage);
}

// Takes no new data stamp, because bounds are not part of what the stamp covers.
void MeshAsset::SetLocalBounds(const CenterExtentBox& box) {
  localBounds_ = box;
  SendToUsers(kMeshBoundsChangedMessage);
}

namespace {

// A box that took in no point is still in its inverted starting state and has no meaningful centre
// or extent, so a zero box stands in for it.
CenterExtentBox BoxOrZero(const MinMaxBox& box, bool any) {
  return any ? CenterExtentBoxFromMinMax(box) : CenterExtentBox();
}

}  // namespace

void MeshAsset::RecalculateSubMeshBounds(uint32_t index) {
  if (index >= subMeshes_.size()) return;
  ComputeSubMeshBounds(index);
  SendToUsers(kMeshBoundsChangedMessage);
}

// Visits vertices through the indices, so a shared vertex is read more than once, which does not
// alter the box. Sends no message, so that RecalculateBounds can update all sub-meshes and notify
// users once. The index must be valid.
void MeshAsset::ComputeSubMeshBounds(uint32_t index) {
  SubMeshRecord& record = subMeshes_[index];
  const uint8_t* positions = vertexData_.ChannelPointer(kChannelPosition);
  const uint16_t* indices = GetSubMeshIndexPointer(index);
  MinMaxBox box;
  box.InitEmpty();
  bool any = false;
  if (positions != nullptr && indices != nullptr && record.indexCount != 0) {
    const uint32_t stride = vertexData_.ChannelStride(kChannelPosition);
    const uint32_t vertexCount = vertexData_.GetVertexCount();
    for (uint32_t i = 0; i < record.indexCount; ++i) {
      uint16_t vertex;
      std::memcpy(&vertex, indices + i, sizeof(vertex));
      // An index past the vertex data is skipped, not read; if all are, the bounds become zero.
      if (vertex >= vertexCount) continue;
      box.Encapsulate(ReadChannelElement<Vector3>(positions, stride, vertex));
      any = true;
    }
  }
  record.localBounds = BoxOrZero(box, any);
}

void MeshAsset::RecalculateBounds() {
  MinMaxBox box;
  box.InitEmpty();
  const uint8_t* positions = vertexData_.ChannelPointer(kChannelPosition);
  const uint32_t count = positions != nullptr ? vertexData_.GetVertexCount() : 0;
  const uint32_t stride = vertexData_.ChannelStride(kChannelPosition);
  // Takes in every vertex, including those no sub-mesh refers to, so the mesh's box can be larger
  // than its sub-meshes' boxes together.
  for (uint32_t i = 0; i < count; ++i) box.Encapsulate(ReadChannelElement<Vector3>(positions, stride, i));
  localBounds_ = BoxOrZero(box, count != 0);
  for (uint32_t i = 0; i < subMeshes_.size(); ++i) ComputeSubMeshBounds(i);
  SendToUsers(kMeshBoundsChangedMessage);
}

void MeshAsset::RecalculateSubMeshVertexRange(uint32_t index) {
  NoteDataChanged();
  if (index >= subMeshes_.size()) return;
  SubMeshRecord& record = subMeshes_[index];
  const uint16_t* indices = GetSubMeshIndexPointer(index);
  if (indices == nullptr || record.indexCount == 0) {
    record.firstVertex = 0;
    record.vertexCount = 0;
    return;
  }
  // The starting values are the extremes of a 16-bit index, so the first index read replaces both
  // or equals them.
  uint32_t lowest = 0xFFFF;
  uint32_t highest = 0;
  for (uint32_t i = 0; i < record.indexCount; ++i) {
    uint16_t vertex;
    std::memcpy(&vertex, indices + i, sizeof(vertex));
    lowest = std::min<uint32_t>(lowest, vertex);
    highest = std::max<uint32_t>(highest, vertex);
  }
  record.firstVertex = lowest;
  // The range includes both ends and any unused vertices between them: indices 4, 7, 5 give
  // firstVertex 4 and vertexCount 4.
  record.vertexCount = highest - lowest + 1;
}

const uint16_t* MeshAsset::GetSubMeshIndexPointer(uint32_t index) const {
  if (indexBuffer_.empty() || index >= subMeshes_.size()) return nullptr;
  // firstByte is a byte offset, so it is added before the cast to 16-bit indices.
  return reinterpret_cast<const uint16_t*>(indexBuffer_.data() + subMeshes_[index].firstByte);
}

uint32_t MeshAsset::GetPrimitiveCount() const {
  uint32_t total = 0;
  for (const SubMeshRecord& record : subMeshes_) {
    // Counted per sub-mesh because the same number of indices makes a different number of
    // primitives in each topology.
    total += static_cast<uint32_t>(PrimitiveCountForTopology(record.topology, static_cast<int32_t>(record.indexCount)));
  }
  return total;
}

IndexRange MeshAsset::GetIndexDescription() const {
  IndexRange range;
  range.indices = indexBuffer_.empty() ? nullptr : reinterpret_cast<const uint16_t*>(indexBuffer_.data());
  range.indexCount = static_cast<int32_t>(indexBuffer_.size() / 2);
  range.topologyMask = 0;
  for (const SubMeshRecord& record : subMeshes_) {
    // One bit per topology in use: sub-meshes of topologies 0 and 2 give mask 5. The range check
    // keeps the shift within the 32 bits of the mask.
    if (record.topology >= 0 && record.topology < 32) range.topologyMask |= 1u << record.topology;
  }
  return range;
}

// A negative cached value means not yet computed, which ClearDerivedData restores. A mesh without
// skin answers 0.
int32_t MeshAsset::GetMaxBoneIndex() {
  if (maxBoneIndex_ >= 0) return maxBoneIndex_;
  int32_t largest = 0;
  for (const BoneInfluence& influence : skin_) {
    for (int32_t bone : influence.boneIndex) largest = std::max(largest, bone);
  }
  maxBoneIndex_ = largest;
  return largest;
}

const LabeledVector<MinMaxBox>& MeshAsset::GetBoneBounds() {
  // Equal sizes mean the boxes are current, so whatever changes the vertices must clear them
  // first. A mesh without bind poses returns here with an empty list.
  if (boneBounds_.size() == bindPoses_.size()) return boneBounds_;
  MinMaxBox empty;
  empty.InitEmpty();
  boneBounds_.assign(bindPoses_.size(), empty);
  const uint8_t* positions = vertexData_.ChannelPointer(kChannelPosition);
  if (positions == nullptr || skin_.empty()) return boneBounds_;
  const uint32_t stride = vertexData_.ChannelStride(kChannelPosition);
  const uint32_t count = std::min<uint32_t>(vertexData_.GetVertexCount(), static_cast<uint32_t>(skin_.size()));
  for (uint32_t v = 0; v < count; ++v) {
    const Vector3 position = ReadChannelElement<Vector3>(positions, stride, v);
    const BoneInfluence& influence = skin_[v];
    for (int k = 0; k < 4; ++k) {
      const int32_t bone = influence.boneIndex[k];
      // Written as a negated comparison so that a NaN weight is skipped along with zero and
      // negative ones.
      if (!(influence.weight[k] > 0.0f) || bone < 0 || static_cast<size_t>(bone) >= bindPoses_.size()) continue;
      // The bind pose takes the vertex into the bone's own space, so the box can later move with
      // the bone. A bone that influences no vertex keeps its empty, inverted box.
      boneBounds_[static_cast<size_t>(bone)].Encapsulate(bindPoses_[static_cast<size_t>(bone)].MultiplyPoint3(position));
    }
  }
  return boneBounds_;
}

void MeshAsset::ClearDerivedData() {
  boneBounds_.clear();
  skin1Cache_.clear();
  skin2Cache_.clear();
  maxBoneIndex_ = -1;
}

void MeshAsset::SwapIndexByteOrder() {
  NoteDataChanged();
  // Swaps the two bytes of each index; the i + 1 test leaves an odd last byte alone.
  for (size_t i = 0; i + 1 < indexBuffer_.size(); i += 2) std::swap(indexBuffer_[i], indexBuffer_[i + 1]);
}

MeshAsset* MeshAsset::GetOrCreateInstance(MeshAsset* mesh, ObjectBase* owner) {
  // No owner counts as id 0, which is also a mesh's initial owner id, so such a mesh is returned
  // as it is for a null owner.
  const InstanceId ownerId = owner != nullptr ? owner->GetInstanceId() : 0;
  if (mesh != nullptr && mesh->instanceOwnerId_ == ownerId) return mesh;
  // Only reports the call; the copy is still made.
  if (!IsRuntimePlaying()) {
    const char* name = mesh != nullptr ? mesh->GetName() : (owner != nullptr ? owner->GetName() : "");
    ORRERY_ERROR(FormatString(kNotPlayingCopyText, name).CStr());
  }
  MeshAsset* copy = ProduceObjectOfClass<MeshAsset>();
  if (copy == nullptr) return nullptr;
  if (mesh != nullptr) {
    CopyObjectData(*mesh, *copy);
    copy->SetName(FormatString("%s%s", mesh->GetName(), kMeshCopyNameSuffix).View());
  } else {
    copy->Reset();
    if (owner != nullptr) copy->SetName(owner->GetName());
    copy->instanceOwnerId_ = ownerId;
    copy->AfterLoad(kAfterLoadCreatedAtRuntime);
  }
  // Marks the copy as the owner's, so that the next call with it and the same owner returns it
  // instead of copying again.
  copy->instanceOwnerId_ = ownerId;
  return copy;
}

}  // namespace orrery
