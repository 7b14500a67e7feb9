// MeshAsset (class 43): the mesh asset of the content. Vertex data, sub-
// meshes whose 16-bit indices share one index buffer, optional skin data
// with one bind pose per bone, local bounds, the flags that govern how the
// mesh is stored, read and uploaded, and its device vertex buffer.
//
// Threads: the readers run on the background loading thread on a mesh no
// other thread sees yet; everything else runs on the main thread. The only
// other reader of a mesh's memory is the render thread of the queued device
// (merged draws, skinning into device buffers): whoever queues such work
// records the device fence with SetDeviceFence, and every operation that
// changes the vertex data, the index buffer, the sub-meshes or the skin
// first waits for it (WaitForDeviceFence). No lock guards a mesh.
//
// Failures are reported through ReportError with the error flag and leave
// the mesh as it was. Stored meshes that break the mesh's invariants are
// refused when read: one error names the mesh and the mesh reads as empty.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "core/math/Vector4.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "mesh/CompressedMesh.h"
#include "mesh/MeshCollisionCache.h"
#include "mesh/MeshTypes.h"
#include "mesh/MeshVertexData.h"
#include "objectstore/IntrusiveList.h"

namespace orrery {

class GpuVertexBuffer;
class MeshAsset;

// Messages a mesh sends to each object of its users list (no argument).
extern MessageIdentifier kMeshChangedMessage;
extern MessageIdentifier kMeshBoundsChangedMessage;
extern MessageIdentifier kMeshDestroyedMessage;

// A node of a mesh's users list: the object that receives the mesh's
// messages. The owner keeps the node and unlinks it (RemoveUser or its
// destructor); a user may unlink itself while it receives a message.
struct MeshUserNode : IntrusiveListNode {
  ObjectBase* owner = nullptr;
};

// A node of a mesh's transient users: a render node that draws the mesh.
// The mesh sets `mesh` to null when it is destroyed.
struct MeshTransientUserNode : IntrusiveListNode {
  MeshAsset* mesh = nullptr;
};

// A channel's elements: the element of vertex 0 and the stride between
// vertices. The pointer is null when the channel is absent or the vertex
// data was released.
struct ChannelIterator {
  uint8_t* pointer = nullptr;
  uint32_t stride = 0;
};

// The two-bone form of a vertex's skin (GetSkinForBoneCount(2)).
struct TwoBoneInfluence {
  float weight0;
  float weight1;
  int32_t boneIndex0;
  int32_t boneIndex1;
};

class MeshAsset final : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(MeshAsset, NamedAssetBase, 43)
  ORRERY_DECLARE_TRANSFER(MeshAsset)

 public:
  // The layout version of the stored form.
  static constexpr int32_t kStoredVersion = 8;
  // Indices are 16-bit: a mesh holds at most this many vertices.
  static constexpr uint32_t kMaxVertexCount = 65535;
  // SetIndices flags.
  static constexpr uint32_t kIndices16Bit = 0x1;          // the source holds 16-bit indices (else 32-bit)
  static constexpr uint32_t kIndicesResizeOnly = 0x8;     // neither check nor copy: only resize the share
  static constexpr uint32_t kIndicesWholeMeshRange = 0x10; // sub-mesh 0 covers the whole mesh
  // collisionCookFlags bits.
  static constexpr int32_t kCookConvex = 2;
  static constexpr int32_t kCookTriangles = 4;

  MeshAsset(AllocationLabel label, ObjectCreationMode mode);
  // Destruct: waits for the device, sends MeshDestroyedMessage, clears the
  // transient users' mesh pointers and deletes the device buffer before any
  // storage is freed.
  ~MeshAsset() override;

  // Drops derived data, runs the collision cache's after-load step, puts the
  // formats and colours in the device's order and uploads a mesh without
  // skin; a non-readable mesh without skin then releases its CPU copies.
  void AfterLoad(int32_t mode) override;
  // Back to a new mesh's state: one empty sub-mesh, no vertices, readable.
  void Reset() override;
  size_t GetExtraMemoryBytes() const override;

  // ---- Vertex layout and channels ----
  // The format variant for the mode (variants 1 and 2 only when the device
  // takes 16-bit float vertex components).
  const VertexChannelFormats& GetChannelFormats() const;
  // The stream layout by whether the mesh has a skin.
  const VertexStreamMasks& GetStreamLayout() const;
  // ResizeVertices to the mask with the current count; returns the channels
  // added.
  uint32_t SetChannelMask(uint32_t channelMask);
  // Default values for vertices [firstVertex, firstVertex + count) of the
  // named (present) channels: zero positions, normals, uv0 and tangents,
  // opaque white colours, uv1 copied from uv0 (or zero).
  void FillChannelDefaults(uint32_t firstVertex, uint32_t count, uint32_t channelMask);
  ChannelIterator GetChannelBegin(int32_t channel);
  // The begin pointer + stride x vertex count (null when absent).
  uint8_t* GetChannelEnd(int32_t channel);
  // Read-only forms.
  const uint8_t* GetChannelPointer(int32_t channel) const { return vertexData_.ChannelPointer(channel); }
  uint32_t GetChannelStride(int32_t channel) const { return vertexData_.ChannelStride(channel); }
  // The colours in R, G, B, A order, vertexCount of them (nothing without a
  // colour channel).
  void GetColors32(ColorRGBA32* out) const;
  void GetColors(ColorRGBA* out) const;
  bool HasChannel(int32_t channel) const { return vertexData_.HasChannel(channel); }

  // ---- Bookkeeping ----
  // Waits for the fence recorded by work queued on the render thread.
  void WaitForDeviceFence();
  // Records that device work queued up to `fence` reads this mesh's memory.
  void SetDeviceFence(int32_t fence);
  void SendToUsers(MessageIdentifier& message);
  void AddUser(MeshUserNode& node) { users_.PushBack(node); }
  void AddTransientUser(MeshTransientUserNode& node);
  // When the vertex count or mask differs or the streams or formats do not
  // match: waits for the device and re-lays out the vertex data (and the
  // skin's length). Returns the channels added; marks nothing.
  uint32_t ResizeVertices(uint32_t vertexCount, uint32_t channelMask, const VertexStreamMasks& streamMasks,
                          const VertexChannelFormats& formats);
  // ResizeVertices with the mesh's own stream layout and formats.
  uint32_t ResizeVertexCount(uint32_t vertexCount, uint32_t channelMask);
  void MarkChanged(bool verticesChanged, bool indicesChanged);
  void SetLocalBounds(const CenterExtentBox& box);
  void RecalculateBounds();
  void RecalculateSubMeshBounds(uint32_t index);
  void RecalculateSubMeshVertexRange(uint32_t index);
  uint32_t GetPrimitiveCount() const;
  IndexRange GetIndexDescription() const;
  int32_t GetMaxBoneIndex();
  const LabeledVector<MinMaxBox>& GetBoneBounds();
  void ClearDerivedData();
  void SwapIndexByteOrder();
  void MarkDynamic() { isDynamic_ = 1; }
  // The mesh a component may change: `mesh` itself when it is already the
  // owner's copy, else a new copy of it (or a new empty mesh).
  static MeshAsset* GetOrCreateInstance(MeshAsset* mesh, ObjectBase* owner);

  // ---- Editing (setters do nothing while vertexFormatMode is not 0) ----
  void SetVertices(const Vector3* positions, uint32_t count);
  void SetNormals(const Vector3* normals, uint32_t count);
  void SetTangents(const Vector4* tangents, uint32_t count);
  void SetUV(int32_t which, const Vector2* uv, uint32_t count);
  void SetColors32(const ColorRGBA32* colors, uint32_t count);
  void SetColors(const ColorRGBA* colors, uint32_t count);
  bool SetIndices(const void* indices, uint32_t count, uint32_t subMesh, MeshTopology topology, uint32_t flags);
  void SetSubMeshCount(uint32_t count);
  void Clear(bool keepVertexLayout);
  // Triangles (three int32 per triangle) of all sub-meshes in order / of one.
  void CollectIndices(LabeledVector<int32_t>& out) const;
  void GetSubMeshTriangles(LabeledVector<int32_t>& out, uint32_t subMesh) const;
  void AppendTriangles(LabeledVector<int32_t>& out, uint32_t subMesh) const;
  void GetSubMeshStrip(LabeledVector<uint16_t>& out, uint32_t subMesh) const;
  void GetSubMeshIndices(LabeledVector<uint16_t>& out, uint32_t subMesh) const;
  bool GetTriangle(uint32_t triangle, int32_t out[3]) const;
  void RecalculateNormals();
  void StripsToTriangles();
  bool SetSkin(const BoneInfluence* influences, uint32_t count);
  void SetBindPoses(const Matrix4x4* poses, uint32_t count);
  // Null without skin; k = 4: the BoneInfluence records; k = 2: one
  // TwoBoneInfluence per vertex; k = 1: one int32 bone index per vertex.
  const void* GetSkinForBoneCount(int32_t bonesPerVertex);
  void CopyTransformedFrom(const MeshAsset& source, const Matrix4x4& matrix);
  // The source's index buffer, sub-meshes and colour order replace this
  // mesh's (vertices untouched; marks nothing).
  void CopyIndicesFrom(const MeshAsset& source);
  // The named channels of the first min(count) vertices, copied from the
  // source where both meshes hold them (marks nothing).
  void CopyVertexChannelsFrom(const MeshAsset& source, uint32_t channelMask);
  // The vertex bytes, for a writer that keeps to the layout (skinning into
  // a baked mesh); null without vertices.
  uint8_t* GetVertexBytesForWriting() {
    NoteDataChanged();
    return vertexData_.GetData();
  }
  void ApplyDeviceVertexFormats();
  void AddMissingColorChannel(uint32_t requiredMask);
  // Stores indices in sub-mesh s's share of the index buffer, moving the
  // later sub-meshes (see SetIndices' flags).
  void PlaceSubMeshIndices(uint32_t subMesh, uint32_t count, const void* source, MeshTopology topology,
                           uint32_t flags);

  // ---- Device side ----
  // The upload description for the required channels (uv1 may be read from
  // uv0's data; the mesh itself is not changed).
  VertexUploadDesc BuildVertexUploadDesc(uint32_t requiredMask);
  void UploadToDevice(uint32_t requiredMask);
  // The buffer a renderer draws with; uploads what changed. Null when the
  // mesh has no indices.
  GpuVertexBuffer* GetVertexBuffer(uint32_t requiredMask);
  // Writes both descriptions into a buffer the caller owns; false without
  // indices.
  bool UploadToBuffer(uint32_t requiredMask, GpuVertexBuffer* buffer);

  // ---- Accessors ----
  const MeshVertexData& GetVertexData() const { return vertexData_; }
  uint32_t GetVertexCount() const { return vertexData_.GetVertexCount(); }
  uint32_t GetChannelMask() const { return vertexData_.GetChannelMask(); }
  uint32_t GetSubMeshCount() const { return static_cast<uint32_t>(subMeshes_.size()); }
  const SubMeshRecord& GetSubMesh(uint32_t index) const { return subMeshes_[index]; }
  const LabeledVector<SubMeshRecord>& GetSubMeshes() const { return subMeshes_; }
  // The first index of a sub-mesh; null when the index buffer is empty.
  const uint16_t* GetSubMeshIndexPointer(uint32_t index) const;
  const LabeledVector<uint8_t>& GetIndexBuffer() const { return indexBuffer_; }
  uint32_t GetIndexCount() const { return static_cast<uint32_t>(indexBuffer_.size() / 2); }
  const LabeledVector<BoneInfluence>& GetSkin() const { return skin_; }
  const LabeledVector<BindPoseMatrix>& GetBindPoses() const { return bindPoses_; }
  const CenterExtentBox& GetLocalBounds() const { return localBounds_; }
  int32_t GetCompressionLevel() const { return compressionLevel_; }
  void SetCompressionLevel(int32_t level) { compressionLevel_ = static_cast<uint8_t>(level); }
  int32_t GetVertexFormatMode() const { return vertexFormatMode_; }
  void SetVertexFormatMode(int32_t mode) { vertexFormatMode_ = static_cast<uint8_t>(mode); }
  bool GetIsReadable() const { return isReadable_; }
  void SetIsReadable(bool readable) { isReadable_ = readable; }
  bool GetKeepVertices() const { return keepVertices_; }
  void SetKeepVertices(bool keep) { keepVertices_ = keep; }
  bool GetKeepIndices() const { return keepIndices_; }
  void SetKeepIndices(bool keep) { keepIndices_ = keep; }
  int32_t GetCollisionCookFlags() const { return collisionCookFlags_; }
  MeshCollisionCache& GetCollisionCache() { return collisionCache_; }
  InstanceId GetInstanceOwnerId() const { return instanceOwnerId_; }
  GpuVertexBuffer* GetDeviceBuffer() const { return gpuVertexBuffer_; }
  uint32_t GetUploadedChannelMask() const { return uploadedChannelMask_; }
  bool AreVerticesDirty() const { return verticesDirty_ != 0; }
  bool AreIndicesDirty() const { return indicesDirty_ != 0; }
  bool IsDynamic() const { return isDynamic_ != 0; }
  void SetVertexBufferHint(bool hint) { vertexBufferHint_ = hint ? 1 : 0; }
  bool AreColorsSwizzled() const { return colorsSwizzled_ != 0; }
  void SetColorsSwizzled(bool swizzled) { colorsSwizzled_ = swizzled ? 1 : 0; }
  bool IsDeviceFencePending() const { return deviceFencePending_ != 0; }
  // A number that changes whenever the vertex data, its layout, the index
  // buffer or the sub-mesh ranges may have changed; unique among all meshes
  // of the process (a new mesh never repeats an old mesh's number), so that
  // what was built from a mesh can be kept while the number is the same.
  uint64_t GetDataStamp() const { return dataStamp_; }
  int32_t GetDeviceFence() const { return deviceFence_; }

 private:
  friend void CompressMesh(CompressedMesh& record, const MeshAsset& mesh, int32_t level);
  friend const char* DecompressMesh(const CompressedMesh& record, MeshAsset& mesh, uint64_t valueLimit);
  friend class MeshColorOrderScope;

  // The fields of the stored form in order, for writing, layout building and
  // the binary readers.
  template <class TransferFunction>
  void TransferStoredForm(TransferFunction& transfer);
  template <class TransferFunction>
  void TransferEmptyPlainFields(TransferFunction& transfer);
  // The named reader, with the older stored versions.
  void ReadNamed(NamedFieldReader& reader);
  void ReadNamedLegacyVertices(NamedFieldReader& reader);
  void ReadNamedLegacyIndexLists(NamedFieldReader& reader);
  void ReadNamedTangentFrames(NamedFieldReader& reader);
  // Checks what was read against the mesh's invariants; a mesh that breaks
  // them is reported (once, by name) and emptied. `problem` is a reason
  // found while reading (null for none).
  void FinishRead(const char* problem);
  const char* CheckInvariants() const;
  void ReleaseAll();
  void SwizzleStoredColors();
  bool PrepareChannelSetter(int32_t channel, const void* values, uint32_t count, bool& remove);
  // The shared shape of the channel setters; true when values were copied.
  template <class Element, class Convert>
  bool SetChannelValues(int32_t channel, const Element* values, uint32_t count, Convert convert);
  void ResetFields();
  // Gives the mesh a new data stamp (every writer of vertices, layout,
  // indices or sub-mesh ranges calls it).
  void NoteDataChanged();
  // RecalculateSubMeshBounds without the message.
  void ComputeSubMeshBounds(uint32_t index);

  MeshVertexData vertexData_;
  uint8_t compressionLevel_ = 0;
  uint8_t vertexFormatMode_ = 0;
  bool isReadable_ = true;
  bool keepVertices_ = false;
  bool keepIndices_ = false;
  int32_t collisionCookFlags_ = 0;
  LabeledVector<uint8_t> indexBuffer_;
  LabeledVector<SubMeshRecord> subMeshes_;
  LabeledVector<BindPoseMatrix> bindPoses_;
  LabeledVector<MinMaxBox> boneBounds_;
  LabeledVector<BoneInfluence> skin_;
  LabeledVector<TwoBoneInfluence> skin2Cache_;
  LabeledVector<int32_t> skin1Cache_;
  int32_t maxBoneIndex_ = -1;
  CenterExtentBox localBounds_;
  MeshCollisionCache collisionCache_;
  IntrusiveList users_;
  IntrusiveList transientUsers_;
  int32_t deviceFence_ = 0;
  uint8_t deviceFencePending_ = 0;
  InstanceId instanceOwnerId_ = 0;
  GpuVertexBuffer* gpuVertexBuffer_ = nullptr;
  uint32_t uploadedChannelMask_ = 0;
  uint8_t verticesDirty_ = 1;
  uint8_t indicesDirty_ = 1;
  uint64_t dataStamp_ = 0;
  uint8_t isDynamic_ = 0;
  uint8_t vertexBufferHint_ = 0;
  uint8_t colorsSwizzled_ = 0;
  // The compressed record this mesh was read from, while nothing changed
  // since: writing the unchanged mesh repeats it instead of quantising the
  // already quantised values again, so a read-write cycle keeps the bytes.
  CompressedMesh* storedRecord_ = nullptr;
  uint8_t storedRecordLevel_ = 0;
  void DropStoredRecord();
};

// The colour conversions of the colour readers and writers.
inline uint32_t SwizzleColor32(uint32_t word) {
  return (word & 0xFF00FF00u) | ((word & 0xFFu) << 16) | ((word >> 16) & 0xFFu);
}

}  // namespace orrery
