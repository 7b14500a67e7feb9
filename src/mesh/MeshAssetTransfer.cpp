// The mesh's stored form in every archive kind, the older stored versions
// that the named reader converts, and the checks that refuse a stored mesh
// that breaks the mesh's invariants.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/archive/ArchiveKinds.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "core/transform/PoseFields.h"
#include "mesh/MeshAsset.h"
#include "mesh/VertexHelpers.h"
#include "render/device/IndexHelpers.h"

namespace orrery {

// Stored colours are always R, G, B, A: a mesh holding device order turns
// its colours back for the transfer and forth again afterwards.
class MeshColorOrderScope {
 public:
  // The flag is cleared together with the colour turn, so code inside the scope sees colours and
  // flag that agree. After a read, the destructor turns the newly read colours into device order,
  // not the old ones.
  explicit MeshColorOrderScope(MeshAsset& mesh) : mesh_(mesh), swizzled_(mesh.colorsSwizzled_ != 0) {
    if (swizzled_) {
      mesh_.SwizzleStoredColors();
      mesh_.colorsSwizzled_ = 0;
    }
  }
  ~MeshColorOrderScope() {
    if (swizzled_) {
      mesh_.SwizzleStoredColors();
      mesh_.colorsSwizzled_ = 1;
    }
  }
  MeshColorOrderScope(const MeshColorOrderScope&) = delete;
  MeshColorOrderScope& operator=(const MeshColorOrderScope&) = delete;

 private:
  MeshAsset& mesh_;
  bool swizzled_;
};

namespace {

// A value vector that claims values without storing any bits may claim at
// most this many per stored byte of the object (CompressedMesh.h bounds it
// further by what the record's stored bits justify).
constexpr uint64_t kZeroBitValuesPerStoredByte = 64;

template <class TransferFunction>
uint64_t StoredObjectBytes(TransferFunction& transfer) {
  // A range whose end is not past its start gives 0. Subtracting anyway would wrap to a huge
  // unsigned number and void the limit computed from it.
  ArchiveReadStream& stream = transfer.Stream();
  return stream.RangeEnd() > stream.RangeStart() ? stream.RangeEnd() - stream.RangeStart() : 0;
}

// Stored forms of the older files' vertex arrays (read by name only).
struct StoredVector2 {
  static constexpr const char* kStoredTypeName = kVector2TypeName;
  Vector2 value;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value.x, "x");
    transfer.Transfer(value.y, "y");
  }
};

struct StoredVector4 {
  static constexpr const char* kStoredTypeName = kVector4TypeName;
  Vector4 value;
  // Being a non-template, this overload wins for NamedFieldReader, while other transfers visit the
  // four fields through the template below.
  void Transfer(NamedFieldReader& reader) { ReadQuaternionField(&value.x, reader); }
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value.x, "x");
    transfer.Transfer(value.y, "y");
    transfer.Transfer(value.z, "z");
    transfer.Transfer(value.w, "w");
  }
};

struct StoredColor32 {
  static constexpr const char* kStoredTypeName = kColorRGBA32TypeName;
  uint32_t word = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(word, "rgba");
  }
};

struct StoredTangentFrame {
  static constexpr const char* kStoredTypeName = kTangentFrameTypeName;
  Vector3Field normal;
  Vector3Field tangent;
  // Becomes the w of the vertex tangent in ReadNamedTangentFrames.
  float handedness = 0.0f;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(normal, "normal");
    transfer.Transfer(tangent, "tangent");
    transfer.Transfer(handedness, "handedness");
  }
};

// One sub-mesh's indices, as either a triangle list or a strip. ReadNamedLegacyIndexLists looks at
// the strip only when the triangle list is empty.
struct StoredLegacyIndexList {
  static constexpr const char* kStoredTypeName = kLegacySubMeshIndicesTypeName;
  std::vector<uint16_t> triangles;
  std::vector<uint16_t> strip;
  int32_t unused = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(triangles, kLegacyTriangleListField);
    transfer.Transfer(strip, kLegacyStripListField);
    transfer.Transfer(unused, kLegacyUnusedField);
  }
};

}  // namespace

// The archive kind picks the path at compile time. Only the named reader can meet older stored
// versions, so it alone goes through ReadNamed; the other kinds that carry data visit the current
// fields in one fixed order.
template <class TransferFunction>
void MeshAsset::Transfer(TransferFunction& transfer) {
  MeshColorOrderScope colors(*this);
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  if constexpr (TransferFunction::kIsRemapping) {
    // A mesh refers to no other object.
    return;
  } else if constexpr (TransferFunction::kIsNamedReading) {
    ReadNamed(transfer);
  } else {
    TransferStoredForm(transfer);
  }
}

template <class TransferFunction>
void MeshAsset::TransferEmptyPlainFields(TransferFunction& transfer) {
  // A compressed mesh stores empty plain arrays (read and dropped) and its
  // plain bind poses.
  LabeledVector<uint8_t> noIndices = MakeLabeledVector<uint8_t>(kLabelTempScratch);
  LabeledVector<BoneInfluence> noSkin = MakeLabeledVector<BoneInfluence>(kLabelTempScratch);
  MeshVertexData noVertices;
  transfer.Transfer(noIndices, kMeshIndexBufferField);
  transfer.Transfer(noSkin, kMeshSkinField);
  transfer.Transfer(bindPoses_, kMeshBindPosesField);
  transfer.Transfer(noVertices, kMeshVertexDataField);
}

template <class TransferFunction>
void MeshAsset::TransferStoredForm(TransferFunction& transfer) {
  constexpr bool kReading = TransferFunction::kIsReading;
  // Both calls come before the first field is overwritten.
  if constexpr (kReading) {
    WaitForDeviceFence();
    ClearDerivedData();
  }
  transfer.Transfer(subMeshes_, kMeshSubMeshesField);
  transfer.Transfer(compressionLevel_, kMeshCompressionLevelField);
  transfer.Transfer(vertexFormatMode_, kMeshVertexFormatModeField);
  transfer.Transfer(isReadable_, kMeshReadableField);
  transfer.Transfer(keepVertices_, kMeshKeepVerticesField);
  transfer.Transfer(keepIndices_, kMeshKeepIndicesField);
  transfer.Align();

  // A compressed mesh stores empty plain arrays; the layout always names the
  // real fields.
  const bool plain = compressionLevel_ == 0 || TransferFunction::kIsBuildingLayout;
  if (plain) {
    // A writer whose bytes will be turned into the other byte order by their
    // layout (the content tool's big-endian output) gets the index bytes and
    // the vertex block pre-turned, since the layout sees them as bytes.
    bool preTurn = false;
    if constexpr (TransferFunction::kIsWriting) preTurn = (transfer.GetFlags() & kArchiveSwapped) != 0;
    if (preTurn) {
      SwapIndexByteOrder();
      vertexData_.SwapByteOrder();
    }
    transfer.Transfer(indexBuffer_, kMeshIndexBufferField);
    transfer.Transfer(skin_, kMeshSkinField);
    transfer.Transfer(bindPoses_, kMeshBindPosesField);
    transfer.Transfer(vertexData_, kMeshVertexDataField);
    // The same swap applied a second time restores the bytes, so writing leaves the live mesh as
    // it was.
    if (preTurn) {
      SwapIndexByteOrder();
      vertexData_.SwapByteOrder();
    }
  } else {
    TransferEmptyPlainFields(transfer);
    if constexpr (kReading) {
      indexBuffer_.clear();
      skin_.clear();
      vertexData_.Clear();
    }
  }
  transfer.Align();

  if constexpr (kReading) {
    CompressedMesh record;
    transfer.Transfer(record, kMeshCompressedField);
    StoredBoxView bounds{&localBounds_};
    transfer.Transfer(bounds, kMeshLocalBoundsField);
    transfer.Transfer(collisionCookFlags_, kMeshCollisionCookFlagsField);

    // The first problem found is the one reported: each later step runs only while problem is
    // still null. All fields have been transferred by now, so a refusal does not stop the stream
    // halfway through the object.
    const char* problem = vertexData_.TakeReadProblem();
    if (problem == nullptr && transfer.Stream().IsOutOfRange()) {
      problem = "its stored data ends early or holds a count that cannot be right";
    }
    if (problem == nullptr && compressionLevel_ != 0) {
      problem = record.Check();
      if (problem == nullptr) {
        // An object stored in 1,000 bytes may claim 64,000 such values plus
        // kZeroBitValueAllowance. With an empty range only the allowance is left.
        const uint64_t limit = StoredObjectBytes(transfer) * kZeroBitValuesPerStoredByte + kZeroBitValueAllowance;
        problem = DecompressMesh(record, *this, limit);
      }
      if (problem == nullptr) {
        // The record is kept so that a later write at the same level can store it again instead of
        // compressing anew. If the allocation fails the read still succeeds, and the writer
        // compresses afresh.
        storedRecord_ = ORRERY_NEW(CompressedMesh, kLabelMeshCompression);
        if (storedRecord_ != nullptr) {
          std::swap(*storedRecord_, record);
          storedRecordLevel_ = compressionLevel_;
        }
      }
    }
    // Index bytes and the vertex block arrive as raw bytes, so the stream has not turned them;
    // decompressed data is built in native order and is left alone. The turn must precede
    // FinishRead, whose checks read the indices: index 1 left unturned would read as 256.
    if constexpr (TransferFunction::kIsSwapped) {
      if (compressionLevel_ == 0) {
        SwapIndexByteOrder();
        vertexData_.SwapByteOrder();
      }
    }
    FinishRead(problem);
  } else {
    if constexpr (TransferFunction::kIsWriting) {
      // The kept record is valid only for the level it was made at. Otherwise a new one is built,
      // and at level 0 an empty record is written so that the field is present in either case.
      if (compressionLevel_ != 0 && storedRecord_ != nullptr && storedRecordLevel_ == compressionLevel_) {
        transfer.Transfer(*storedRecord_, kMeshCompressedField);
      } else {
        CompressedMesh record;
        if (compressionLevel_ != 0) CompressMesh(record, *this, compressionLevel_);
        transfer.Transfer(record, kMeshCompressedField);
      }
    } else {
      // Neither reading nor writing, so an empty record is enough to show the field.
      CompressedMesh record;
      transfer.Transfer(record, kMeshCompressedField);
    }
    StoredBoxView bounds{&localBounds_};
    transfer.Transfer(bounds, kMeshLocalBoundsField);
    transfer.Transfer(collisionCookFlags_, kMeshCollisionCookFlagsField);
  }
}

// Reads the current fields by name, then converts what older versions stored differently. The
// conversions build on each other: index lists define the sub-meshes, vertex ranges and bounds are
// computed from those, and strips are turned into triangles last.
void MeshAsset::ReadNamed(NamedFieldReader& reader) {
  WaitForDeviceFence();
  ClearDerivedData();
  const bool swapped = (reader.GetFlags() & kArchiveSwapped) != 0;
  // The tests overlap, so one file can need several conversions. Version 3, for example, reads
  // separate vertex arrays, recomputes ranges and bounds and converts strips, but has no index
  // lists or tangent frames to look for.
  const bool version1 = reader.StoredVersionEquals(1);
  const bool atMost2 = reader.StoredVersionAtMost(2);
  const bool atMost4 = reader.StoredVersionAtMost(4);
  const bool atMost5 = reader.StoredVersionAtMost(5);
  const bool atMost7 = reader.StoredVersionAtMost(7);

  reader.Transfer(subMeshes_, kMeshSubMeshesField);
  reader.Transfer(compressionLevel_, kMeshCompressionLevelField);
  reader.Transfer(vertexFormatMode_, kMeshVertexFormatModeField);
  reader.Transfer(isReadable_, kMeshReadableField);
  reader.Transfer(keepVertices_, kMeshKeepVerticesField);
  reader.Transfer(keepIndices_, kMeshKeepIndicesField);
  const bool compressed = compressionLevel_ != 0;

  const char* problem = nullptr;
  if (!compressed) {
    // Index bytes are read as stored; turning them before and after leaves
    // indices the file does not hold as they were.
    if (swapped) SwapIndexByteOrder();
    reader.Transfer(indexBuffer_, kMeshIndexBufferField);
    if (swapped) SwapIndexByteOrder();
    reader.Transfer(skin_, kMeshSkinField);
    reader.Transfer(bindPoses_, kMeshBindPosesField);
    if (atMost5) {
      ReadNamedLegacyVertices(reader);
    } else {
      // As with the indices, the block is put into the file's order first, so that parts the file
      // does not hold come out of the second turn unchanged.
      if (swapped) vertexData_.SwapByteOrder();
      reader.Transfer(vertexData_, kMeshVertexDataField);
      if (swapped) vertexData_.SwapByteOrder();
      problem = vertexData_.TakeReadProblem();
    }
  } else {
    TransferEmptyPlainFields(reader);
  }

  CompressedMesh record;
  // Filling the record from the mesh first lets fields the file does not hold keep the mesh's
  // present values. It works because TransferEmptyPlainFields read into locals and left the index,
  // skin and vertex members untouched.
  if (compressed) CompressMesh(record, *this, compressionLevel_);
  reader.Transfer(record, kMeshCompressedField);
  StoredBoxView bounds{&localBounds_};
  reader.Transfer(bounds, kMeshLocalBoundsField);
  reader.Transfer(collisionCookFlags_, kMeshCollisionCookFlagsField);

  if (problem == nullptr && compressed) {
    problem = record.Check();
    if (problem == nullptr) {
      const uint64_t limit = StoredObjectBytes(reader) * kZeroBitValuesPerStoredByte + kZeroBitValueAllowance;
      problem = DecompressMesh(record, *this, limit);
    }
  }
  if (problem == nullptr) {
    if (version1 && !compressed) ReadNamedLegacyIndexLists(reader);
    if (atMost2 && !compressed) ReadNamedTangentFrames(reader);
    if (atMost4) {
      // The ranges and bounds of sub-meshes were not stored then. Indices
      // out of range are left to the checks below.
      if (CheckInvariants() == nullptr) {
        for (uint32_t i = 0; i < subMeshes_.size(); ++i) {
          RecalculateSubMeshVertexRange(i);
          ComputeSubMeshBounds(i);
        }
      }
    }
    // Conversion needs sub-meshes and indices that are already sound. A failure is not reported
    // here, since FinishRead runs the same check again and gives the reason.
    if (atMost7 && CheckInvariants() == nullptr) StripsToTriangles();
  }
  FinishRead(problem);
}

// Older files keep each channel in an array of its own. The arrays are read whole, the vertex
// block is sized from them, and the values are then spread into it channel by channel.
void MeshAsset::ReadNamedLegacyVertices(NamedFieldReader& reader) {
  std::vector<Vector3Field> positions;
  std::vector<StoredVector2> uv0;
  std::vector<StoredVector2> uv1;
  std::vector<StoredVector4> tangents;
  std::vector<Vector3Field> normals;
  std::vector<StoredColor32> colors;
  reader.Transfer(positions, kLegacyPositionsField);
  reader.Transfer(uv0, kLegacyUv0Field);
  reader.Transfer(uv1, kLegacyUv1Field);
  reader.Transfer(tangents, kLegacyTangentsField);
  reader.Transfer(normals, kLegacyNormalsField);
  reader.Transfer(colors, kLegacyColorsField);

  // The positions alone set the vertex count, and an empty array means the channel is absent.
  // Without positions the count is 0 and nothing is copied, whatever the other arrays hold.
  const uint32_t count = static_cast<uint32_t>(positions.size());
  uint32_t mask = 0;
  if (!positions.empty()) mask |= kMaskPosition;
  if (!tangents.empty()) mask |= kMaskTangent;
  if (!normals.empty()) mask |= kMaskNormal;
  if (!uv0.empty()) mask |= kMaskUv0;
  if (!uv1.empty()) mask |= kMaskUv1;
  if (!colors.empty()) mask |= kMaskColor;
  if (count != vertexData_.GetVertexCount() || mask != vertexData_.GetChannelMask()) {
    ResizeVertices(count, mask, GetStreamLayout(), GetChannelFormats());
  }
  // Copies no more than both sides hold: with 100 positions and 80 normals, 80 normals are written
  // and the last 20 stay as the vertex block has them. Converting first makes sizeof(value) the
  // size of the channel's value, not of its stored wrapper.
  auto copy = [&](int32_t channel, const auto& values, auto convert) {
    uint8_t* target = vertexData_.ChannelPointer(channel);
    if (target == nullptr) return;
    const uint32_t stride = vertexData_.ChannelStride(channel);
    const size_t n = std::min<size_t>(values.size(), vertexData_.GetVertexCount());
    for (size_t i = 0; i < n; ++i) {
      const auto value = convert(values[i]);
      std::memcpy(target + i * stride, &value, sizeof(value));
    }
  };
  copy(kChannelPosition, positions, [](const Vector3Field& v) { return Vector3(v); });
  copy(kChannelNormal, normals, [](const Vector3Field& v) { return Vector3(v); });
  copy(kChannelTexCoord0, uv0, [](const StoredVector2& v) { return v.value; });
  copy(kChannelTexCoord1, uv1, [](const StoredVector2& v) { return v.value; });
  copy(kChannelTangent, tangents, [](const StoredVector4& v) { return v.value; });
  copy(kChannelColor, colors, [](const StoredColor32& v) { return v.word; });
}

void MeshAsset::ReadNamedLegacyIndexLists(NamedFieldReader& reader) {
  std::vector<std::vector<StoredLegacyIndexList>> lists;
  reader.Transfer(lists, kLegacyIndexListsField);
  if (lists.empty()) return;
  // Only the first inner list is used, with one entry for each sub-mesh.
  const std::vector<StoredLegacyIndexList>& entries = lists.front();
  // Going through zero drops the existing sub-meshes, so none of their indices or ranges carry
  // over into the new ones.
  SetSubMeshCount(0);
  SetSubMeshCount(static_cast<uint32_t>(entries.size()));
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const StoredLegacyIndexList& entry = entries[i];
    if (!entry.triangles.empty()) {
      SetIndices(entry.triangles.data(), static_cast<uint32_t>(entry.triangles.size()), i, kMeshTriangles,
                 kIndices16Bit);
    } else {
      // The strip is expanded so that the sub-mesh is stored as triangles like the others. A strip
      // of five indices makes at most three triangles, or nine indices.
      std::vector<uint16_t> triangles;
      AppendStripAsTriangles16(entry.strip.data(), static_cast<int32_t>(entry.strip.size()), triangles);
      SetIndices(triangles.data(), static_cast<uint32_t>(triangles.size()), i, kMeshTriangles, kIndices16Bit);
    }
  }
}

void MeshAsset::ReadNamedTangentFrames(NamedFieldReader& reader) {
  std::vector<StoredTangentFrame> frames;
  reader.Transfer(frames, kLegacyTangentFramesField);
  if (frames.empty()) return;
  const uint32_t count = static_cast<uint32_t>(frames.size());
  // Adding to the present mask keeps the other channels when the block is resized to take normals
  // and tangents.
  const uint32_t mask = vertexData_.GetChannelMask() | kMaskNormal | kMaskTangent;
  if (count != vertexData_.GetVertexCount() || mask != vertexData_.GetChannelMask()) {
    ResizeVertices(count, mask, GetStreamLayout(), GetChannelFormats());
  }
  uint8_t* normals = vertexData_.ChannelPointer(kChannelNormal);
  uint8_t* tangents = vertexData_.ChannelPointer(kChannelTangent);
  if (normals == nullptr || tangents == nullptr) return;
  const uint32_t normalStride = vertexData_.ChannelStride(kChannelNormal);
  const uint32_t tangentStride = vertexData_.ChannelStride(kChannelTangent);
  for (uint32_t i = 0; i < std::min(count, vertexData_.GetVertexCount()); ++i) {
    const Vector3 normal = frames[i].normal;
    // The frame's handedness goes into w, next to the tangent direction in x, y and z.
    const Vector4 tangent(frames[i].tangent.x, frames[i].tangent.y, frames[i].tangent.z, frames[i].handedness);
    std::memcpy(normals + static_cast<size_t>(i) * normalStride, &normal, sizeof(normal));
    std::memcpy(tangents + static_cast<size_t>(i) * tangentStride, &tangent, sizeof(tangent));
  }
}

// Returns null when the mesh is sound, or else the phrase FinishRead puts into its report. It
// reads indices in native byte order, so swapped data must be turned before the call.
const char* MeshAsset::CheckInvariants() const {
  const uint32_t vertexCount = vertexData_.GetVertexCount();
  if ((indexBuffer_.size() & 1) != 0) return "its index bytes are not whole 16-bit indices";
  // Counts the bytes claimed so far, in 64 bits so that doubling a large indexCount cannot wrap.
  // Sub-meshes of 6 and 3 indices must start at bytes 0 and 12 and fill a buffer of exactly 18
  // bytes.
  uint64_t running = 0;
  for (const SubMeshRecord& record : subMeshes_) {
    if (record.topology < 0 || record.topology >= kMeshTopologyCount) return "a sub-mesh has an unknown topology";
    if (record.firstByte != running) return "its sub-meshes do not follow each other in the index buffer";
    running += uint64_t{2} * record.indexCount;
    if (running > indexBuffer_.size()) return "a sub-mesh reaches beyond the index buffer";
    if (record.topology == kMeshTriangles && record.indexCount % 3 != 0) {
      return "a triangle sub-mesh does not hold whole triangles";
    }
    // A range of zero vertices passes whatever its firstVertex. The sum is made in 64 bits so that
    // a large start cannot wrap back into range.
    if (record.vertexCount != 0 && uint64_t{record.firstVertex} + record.vertexCount > vertexCount) {
      return "a sub-mesh's vertex range reaches beyond the vertices";
    }
  }
  if (running != indexBuffer_.size()) return "its index buffer holds indices no sub-mesh uses";
  for (size_t i = 0; i + 1 < indexBuffer_.size(); i += 2) {
    uint16_t index;
    std::memcpy(&index, indexBuffer_.data() + i, sizeof(index));
    if (index >= vertexCount) return "an index references a vertex beyond its vertices";
  }
  if (!skin_.empty()) {
    if (skin_.size() != vertexCount) return "its skin does not have one entry per vertex";
    for (const BoneInfluence& influence : skin_) {
      for (int32_t bone : influence.boneIndex) {
        // Without bind poses there is no upper bound to test against, so only negative bones are
        // refused.
        if (bone < 0 || (!bindPoses_.empty() && static_cast<size_t>(bone) >= bindPoses_.size())) {
          return "a bone index lies outside its bind poses";
        }
      }
      for (float weight : influence.weight) {
        // The negated comparison also catches NaN, for which every ordered comparison is false;
        // isfinite then refuses positive infinity.
        if (!(weight >= 0.0f) || !std::isfinite(weight)) return "a bone weight is negative or not a number";
      }
    }
  }
  if (vertexData_.GetDataSize() != 0 && vertexData_.GetData() == nullptr) return "its vertex data is missing";
  // Every vertex takes at least one stored byte, so the work and memory a
  // mesh asks for later stay bounded by what was read.
  if (vertexCount != 0 && vertexData_.GetChannelMask() == 0) return "it counts vertices but stores none";
  return nullptr;
}

// Both read paths end here. A problem found earlier skips the invariant check, so its own reason
// is reported. An accepted mesh has its vertices and indices marked dirty; a refused one is
// reported and its fields are reset.
void MeshAsset::FinishRead(const char* problem) {
  NoteDataChanged();
  if (problem == nullptr) problem = CheckInvariants();
  if (problem == nullptr) {
    verticesDirty_ = 1;
    indicesDirty_ = 1;
    return;
  }
  ReportError(FormatString(kMeshRefusedText, GetName(), problem).CStr(), 0, __FILE__, __LINE__, kReportError,
              GetInstanceId());
  ResetFields();
}

// The template bodies above live in a .cpp file, so the instantiations other files link against
// have to come from here.
ORRERY_IMPLEMENT_TRANSFER(MeshAsset)

}  // namespace orrery
