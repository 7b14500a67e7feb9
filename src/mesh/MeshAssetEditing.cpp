// Every operation the rest of the system performs on a mesh: channel
// setters, indices and sub-meshes, clearing, normals, skin and bind poses,
// copying under a transform and the device formats.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix3x3.h"
#include "core/math/TransformArrays.h"
#include "core/text/FormatString.h"
#include "mesh/MeshAsset.h"
#include "mesh/VertexHelpers.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/IndexHelpers.h"

namespace orrery {

namespace {

// The file and line in the report are those of this helper, the same for each caller, so the text
// itself must carry the mesh name and the failed check.
void ReportMeshError(const LabeledString& text) { ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError); }

// Goes through memcpy because the caller's array arrives as untyped bytes with no promise of
// alignment. Widening i to size_t before the multiplication keeps the byte offset from wrapping at
// 32 bits.
uint32_t ReadSourceIndex(const void* indices, uint32_t i, bool sixteenBit) {
  if (sixteenBit) {
    uint16_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(indices) + size_t{i} * 2, sizeof(value));
    return value;
  }
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(indices) + size_t{i} * 4, sizeof(value));
  return value;
}

bool DeviceWantsBgraColors() { return GetGraphicsCapabilities().bgraVertexColors != 0; }

}  // namespace

// ---- Vertices and channels ----

void MeshAsset::SetVertices(const Vector3* positions, uint32_t count) {
  // A non-zero format mode turns the call into a silent no-op: no report, no dirty flag, no
  // message.
  if (vertexFormatMode_ != 0) return;
  if (count > kMaxVertexCount) {
    ReportMeshError(FormatString(kVertexCountTooLargeText, GetName(), count));
    return;
  }
  const uint32_t oldCount = vertexData_.GetVertexCount();
  // Shrinking is refused while a stored index still names a vertex that would go. With 5 as the
  // highest index, a count of 6 passes and a count of 5 is reported and changes nothing. Growing
  // cannot strand an index, so it skips the scan.
  if (count < oldCount) {
    // Indices are two bytes each in a byte buffer. Testing i + 1 keeps the read inside the buffer
    // when it is empty or has an odd last byte.
    for (size_t i = 0; i + 1 < indexBuffer_.size(); i += 2) {
      uint16_t index;
      std::memcpy(&index, indexBuffer_.data() + i, sizeof(index));
      if (index >= count) {
        ReportMeshError(FormatString(kIndicesOutOfNewRangeText, GetName(), count));
        return;
      }
    }
  }
  // The wait sits after the checks and before the first write, so a refused call costs no wait.
  WaitForDeviceFence();
  const uint32_t oldMask = vertexData_.GetChannelMask();
  // Also lays out a mesh whose count is unchanged but whose positions or
  // formats are missing, so that the copy below always has its channel.
  ResizeVertexCount(count, oldMask | kMaskPosition);
  // Vertices added to a mesh that already had some need values in their other channels: going from
  // 4 to 6 fills two vertices starting at 4. Positions are left out because the copy below writes
  // them. The mask was read before the resize, so a position channel added there does not count.
  if (oldCount != 0 && count > oldCount && (oldMask & ~kMaskPosition) != 0) {
    FillChannelDefaults(oldCount, count - oldCount, oldMask & ~kMaskPosition);
  }
  if (uint8_t* target = vertexData_.ChannelPointer(kChannelPosition)) {
    CopyIntoChannel(target, vertexData_.ChannelStride(kChannelPosition), positions,
                    std::min(count, vertexData_.GetVertexCount()));
  }
  MarkChanged(true, false);
  if (count != oldCount) RecalculateBounds();
}

// Returns true only when the caller has values to copy and a channel to hold them. False covers
// both a refusal and a removal, and removed tells them apart. A null pointer or a count of zero
// removes the channel.
bool MeshAsset::PrepareChannelSetter(int32_t channel, const void* values, uint32_t count, bool& removed) {
  removed = false;
  if (vertexFormatMode_ != 0) return false;
  WaitForDeviceFence();
  const uint32_t bit = 1u << channel;
  if (values == nullptr || count == 0) {
    SetChannelMask(vertexData_.GetChannelMask() & ~bit);
    removed = true;
    return false;
  }
  // A channel setter never changes the vertex count, so SetVertices has to come first and the
  // lengths must match exactly.
  if (count != vertexData_.GetVertexCount()) {
    ReportMeshError(FormatString(kChannelLengthText, GetName(), kChannelReportNames[channel], count,
                                 vertexData_.GetVertexCount()));
    return false;
  }
  // Adds the channel when absent and puts every channel in this mode's
  // formats (a no-op when they already are).
  SetChannelMask(vertexData_.GetChannelMask() | bit);
  return vertexData_.ChannelPointer(channel) != nullptr;
}

// Common path of the normal, tangent, UV and colour setters. The return type of convert decides
// how many bytes are written per vertex, so it must match the element that the channel stores in
// this format mode.
template <class Element, class Convert>
bool MeshAsset::SetChannelValues(int32_t channel, const Element* values, uint32_t count, Convert convert) {
  NoteDataChanged();
  bool removed = false;
  const bool copy = PrepareChannelSetter(channel, values, count, removed);
  if (copy) {
    // Pointer and stride are fetched only after PrepareChannelSetter, which may add the channel
    // and lay the vertices out anew.
    uint8_t* target = vertexData_.ChannelPointer(channel);
    const uint32_t stride = vertexData_.ChannelStride(channel);
    for (uint32_t i = 0; i < count; ++i) {
      const auto value = convert(values[i]);
      std::memcpy(target + static_cast<size_t>(i) * stride, &value, sizeof(value));
    }
  }
  // A refused call ends here with no dirty flag and no message. A removal goes on, since the
  // device data must change too, but still returns false in the end.
  if (!copy && !removed) return false;
  // Vertices dirty and the change message, but no collision, bone-bounds or
  // bounds work.
  verticesDirty_ = 1;
  SendToUsers(kMeshChangedMessage);
  return copy;
}

namespace {

// Identity conversion for channels whose input element is stored as it is.
template <class T>
T Unchanged(const T& value) {
  return value;
}

}  // namespace

void MeshAsset::SetNormals(const Vector3* normals, uint32_t count) {
  SetChannelValues(kChannelNormal, normals, count, Unchanged<Vector3>);
}

void MeshAsset::SetTangents(const Vector4* tangents, uint32_t count) {
  SetChannelValues(kChannelTangent, tangents, count, Unchanged<Vector4>);
}

void MeshAsset::SetUV(int32_t which, const Vector2* uv, uint32_t count) {
  // Any value of which other than 0 selects the second UV channel; there is no range check.
  SetChannelValues(which == 0 ? kChannelTexCoord0 : kChannelTexCoord1, uv, count, Unchanged<Vector2>);
}

void MeshAsset::SetColors32(const ColorRGBA32* colors, uint32_t count) {
  // Asked once per call, so that all elements and the flag set below agree on one byte order.
  const bool bgra = DeviceWantsBgraColors();
  if (SetChannelValues(kChannelColor, colors, count, [bgra](const ColorRGBA32& color) {
        return bgra ? SwizzleColor32(color.GetWord()) : color.GetWord();
      })) {
    // The flag describes the byte order of the stored colours, so it changes only when colours
    // were really written. A refusal or a removal leaves it as it was.
    colorsSwizzled_ = bgra ? 1 : 0;
  }
}

void MeshAsset::SetColors(const ColorRGBA* colors, uint32_t count) {
  const bool bgra = DeviceWantsBgraColors();
  if (SetChannelValues(kChannelColor, colors, count, [bgra](const ColorRGBA& color) {
        // Float colours are reduced to four bytes first and only then reordered, so both colour
        // setters store the same layout.
        const uint32_t bytes = ToColorRGBA32(color).GetWord();
        return bgra ? SwizzleColor32(bytes) : bytes;
      })) {
    colorsSwizzled_ = bgra ? 1 : 0;
  }
}

// ---- Indices and sub-meshes ----

bool MeshAsset::SetIndices(const void* indices, uint32_t count, uint32_t subMesh, MeshTopology topology,
                           uint32_t flags) {
  NoteDataChanged();
  WaitForDeviceFence();
  const bool resizeOnly = (flags & kIndicesResizeOnly) != 0;
  // All checks come before PlaceSubMeshIndices, so a refused call leaves the index buffer and the
  // sub-mesh records unchanged. A null source is accepted with a count of zero, which empties the
  // sub-mesh, or with the resize-only flag, which never reads the source.
  if (indices == nullptr && count != 0 && !resizeOnly) {
    ReportMeshError(FormatString(kNullIndicesText, GetName()));
    return false;
  }
  if (subMesh >= subMeshes_.size()) {
    ReportMeshError(FormatString(kSubMeshOutOfRangeText, GetName(), static_cast<int32_t>(subMesh),
                                 static_cast<uint32_t>(subMeshes_.size())));
    return false;
  }
  // Only plain triangle lists have their count checked: 7 indices are refused here, while a strip
  // of 7 passes.
  if (topology == kMeshTriangles && count % 3 != 0) {
    ReportMeshError(FormatString(kTriangleCountText, GetName(), count));
    return false;
  }
  if (topology < 0 || topology >= kMeshTopologyCount) {
    ReportMeshError(FormatString("Mesh '%s': topology %d is unknown", GetName(), topology));
    return false;
  }
  if (!resizeOnly) {
    const uint32_t vertexCount = vertexData_.GetVertexCount();
    const bool sixteenBit = (flags & kIndices16Bit) != 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t index = ReadSourceIndex(indices, i, sixteenBit);
      // The test uses the full source width, before PlaceSubMeshIndices narrows to 16 bits.
      // Afterwards 65537 would have become 1 and would look valid.
      if (index >= vertexCount) {
        ReportMeshError(FormatString(kIndexOutOfBoundsText, GetName(), index, vertexCount));
        return false;
      }
    }
  }
  PlaceSubMeshIndices(subMesh, count, indices, topology, flags);
  // With this flag the vertex range and bounds are taken from the whole mesh instead of being
  // worked out for the sub-mesh. localBounds_ is copied as it stands, so it must be current before
  // the call.
  if ((flags & kIndicesWholeMeshRange) != 0) {
    SubMeshRecord& first = subMeshes_.front();
    first.firstVertex = 0;
    first.vertexCount = vertexData_.GetVertexCount();
    first.localBounds = localBounds_;
  } else {
    RecalculateSubMeshVertexRange(subMesh);
    RecalculateSubMeshBounds(subMesh);
  }
  MarkChanged(false, true);
  return true;
}

void MeshAsset::PlaceSubMeshIndices(uint32_t subMesh, uint32_t count, const void* source, MeshTopology topology,
                                    uint32_t flags) {
  NoteDataChanged();
  if (subMesh >= subMeshes_.size()) return;
  DropStoredRecord();
  SubMeshRecord& record = subMeshes_[subMesh];
  // Start and old size are clamped to the buffer, so a record that claims too much cannot reach
  // past its end. With 10 bytes stored, a start at 6 and 4 indices, oldBytes is 4 rather than 8.
  const size_t first = std::min<size_t>(record.firstByte, indexBuffer_.size());
  const size_t oldBytes = std::min<size_t>(size_t{2} * record.indexCount, indexBuffer_.size() - first);
  const size_t newBytes = size_t{2} * count;
  // Only the difference in size is inserted or erased, which shifts the bytes of the later
  // sub-meshes along. Growing sub-mesh 0 from 3 to 6 indices inserts 6 zero bytes at byte 6.
  if (newBytes > oldBytes) {
    indexBuffer_.insert(indexBuffer_.begin() + static_cast<std::ptrdiff_t>(first + oldBytes), newBytes - oldBytes, 0);
  } else if (newBytes < oldBytes) {
    indexBuffer_.erase(indexBuffer_.begin() + static_cast<std::ptrdiff_t>(first),
                       indexBuffer_.begin() + static_cast<std::ptrdiff_t>(first + oldBytes - newBytes));
  }
  record.indexCount = count;
  record.topology = topology;
  // Each later start is derived from its predecessor, which holds only while sub-meshes lie back
  // to back in record order. In the case of 3 indices growing to 6, sub-mesh 1 moves from byte 6
  // to byte 12.
  for (size_t k = subMesh + 1; k < subMeshes_.size(); ++k) {
    subMeshes_[k].firstByte = subMeshes_[k - 1].firstByte + 2 * subMeshes_[k - 1].indexCount;
  }
  if ((flags & kIndicesResizeOnly) != 0 || source == nullptr) return;
  const bool sixteenBit = (flags & kIndices16Bit) != 0;
  // Taken after the insert or erase, because a vector that grows may move its storage.
  uint8_t* target = indexBuffer_.data() + first;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t index = static_cast<uint16_t>(ReadSourceIndex(source, i, sixteenBit));
    std::memcpy(target + size_t{i} * 2, &index, sizeof(index));
  }
}

void MeshAsset::SetSubMeshCount(uint32_t count) {
  NoteDataChanged();
  WaitForDeviceFence();
  const size_t current = subMeshes_.size();
  // Zero leaves no sub-mesh at all, so SetIndices is refused until the count is raised again.
  // Clear, by contrast, leaves one.
  if (count == 0) {
    indexBuffer_.clear();
    subMeshes_.clear();
    return;
  }
  if (count < current) {
    // Cuts the buffer where the first dropped sub-mesh starts, which relies on the records being
    // in buffer order. It must precede the resize of subMeshes_, which destroys the record being
    // read.
    indexBuffer_.resize(std::min<size_t>(subMeshes_[count].firstByte, indexBuffer_.size()));
    subMeshes_.resize(count);
  } else if (count > current) {
    SubMeshRecord record;
    // All new sub-meshes start at the current end of the buffer. When one of them receives
    // indices, PlaceSubMeshIndices moves the starts of those after it.
    record.firstByte = static_cast<uint32_t>(indexBuffer_.size());
    subMeshes_.resize(count, record);
    RecalculateBounds();
  }
}

void MeshAsset::Clear(bool keepVertexLayout) {
  NoteDataChanged();
  WaitForDeviceFence();
  // Read before the vertex data goes, because the last line needs to know whether there were any
  // channels to lose.
  const uint32_t maskBefore = vertexData_.GetChannelMask();
  subMeshes_.clear();
  // One default sub-mesh stays, so that SetIndices on sub-mesh 0 works straight after a clear.
  subMeshes_.emplace_back();
  indexBuffer_.clear();
  if (vertexData_.GetVertexCount() != 0) {
    if (keepVertexLayout) {
      ResizeVertexCount(0, maskBefore);
    } else {
      vertexData_.Clear();
    }
  }
  skin_.clear();
  colorsSwizzled_ = 0;
  ClearDerivedData();
  MarkChanged(maskBefore != 0, true);
}

// ---- Reading indices ----

void MeshAsset::AppendTriangles(LabeledVector<int32_t>& out, uint32_t subMesh) const {
  if (subMesh >= subMeshes_.size()) {
    ReportMeshError(FormatString(kSubMeshOutOfRangeText, GetName(), static_cast<int32_t>(subMesh),
                                 static_cast<uint32_t>(subMeshes_.size())));
    return;
  }
  const SubMeshRecord& record = subMeshes_[subMesh];
  const uint16_t* indices = GetSubMeshIndexPointer(subMesh);
  if (indices == nullptr || record.indexCount == 0) return;
  const int32_t count = static_cast<int32_t>(record.indexCount);
  switch (record.topology) {
    case kMeshTriangleStrip: {
      std::vector<int32_t> triangles;
      AppendStripAsTriangles16To32(indices, count, triangles);
      out.insert(out.end(), triangles.begin(), triangles.end());
      break;
    }
    case kMeshQuads:
      // Each quad becomes two triangles sharing the diagonal from a to c: 4, 5, 6, 7 gives 4, 5, 6
      // and 4, 6, 7. One to three indices left over at the end are dropped.
      for (int32_t i = 0; i + 3 < count; i += 4) {
        const int32_t a = indices[i], b = indices[i + 1], c = indices[i + 2], d = indices[i + 3];
        out.insert(out.end(), {a, b, c, a, c, d});
      }
      break;
    default:
      // Other topologies are copied index for index, so the output falls into triples only if the
      // sub-mesh holds triangles.
      out.insert(out.end(), indices, indices + count);
      break;
  }
}

// Joins the sub-meshes in order, with strips and quads already expanded. RecalculateNormals and
// GetTriangle both read the result as triples.
void MeshAsset::CollectIndices(LabeledVector<int32_t>& out) const {
  out.clear();
  for (uint32_t i = 0; i < subMeshes_.size(); ++i) AppendTriangles(out, i);
}

void MeshAsset::GetSubMeshTriangles(LabeledVector<int32_t>& out, uint32_t subMesh) const {
  out.clear();
  AppendTriangles(out, subMesh);
}

void MeshAsset::GetSubMeshStrip(LabeledVector<uint16_t>& out, uint32_t subMesh) const {
  out.clear();
  if (subMesh >= subMeshes_.size()) {
    ReportMeshError(FormatString(kSubMeshOutOfRangeText, GetName(), static_cast<int32_t>(subMesh),
                                 static_cast<uint32_t>(subMeshes_.size())));
    return;
  }
  const uint16_t* indices = GetSubMeshIndexPointer(subMesh);
  // A sub-mesh of another topology gives an empty result without a report; only a bad sub-mesh
  // number is reported.
  if (subMeshes_[subMesh].topology != kMeshTriangleStrip || indices == nullptr) return;
  out.assign(indices, indices + subMeshes_[subMesh].indexCount);
}

void MeshAsset::GetSubMeshIndices(LabeledVector<uint16_t>& out, uint32_t subMesh) const {
  out.clear();
  if (subMesh >= subMeshes_.size()) {
    ReportMeshError(FormatString(kSubMeshIndicesOutOfRangeText, GetName(), static_cast<int32_t>(subMesh),
                                 static_cast<uint32_t>(subMeshes_.size())));
    return;
  }
  const uint16_t* indices = GetSubMeshIndexPointer(subMesh);
  // Hands out the stored indices whatever the topology, with no expansion, unlike
  // GetSubMeshTriangles.
  if (indices != nullptr) out.assign(indices, indices + subMeshes_[subMesh].indexCount);
}

// Triangles are numbered across the whole mesh: if sub-mesh 0 has two, number 2 is the first of
// sub-mesh 1. Each call expands every index again, so a loop over all triangles should use
// CollectIndices instead. On false, out is not written.
bool MeshAsset::GetTriangle(uint32_t triangle, int32_t out[3]) const {
  LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  CollectIndices(triangles);
  if (triangle >= triangles.size() / 3) return false;
  for (int k = 0; k < 3; ++k) out[k] = triangles[size_t{triangle} * 3 + k];
  return true;
}

void MeshAsset::StripsToTriangles() {
  NoteDataChanged();
  if (indexBuffer_.empty() || subMeshes_.empty()) return;
  // The sub-mesh count stands for "no strip found" and also keeps the search loop running until
  // the first strip turns up.
  size_t firstStrip = subMeshes_.size();
  for (size_t s = 0; s < subMeshes_.size() && firstStrip == subMeshes_.size(); ++s) {
    if (subMeshes_[s].topology == kMeshTriangleStrip) firstStrip = s;
  }
  if (firstStrip == subMeshes_.size()) return;
  // One pass over the whole buffer (converting sub-meshes one by one in
  // place moves every later index once per strip: quadratic in stored
  // content). The indices before the first strip stay where they are; from
  // there on every sub-mesh follows the previous one.
  DropStoredRecord();
  const size_t bufferBytes = indexBuffer_.size();
  // Built with the allocator of indexBuffer_, because swapping vectors whose allocators differ is
  // not defined unless the allocator is swapped too.
  LabeledVector<uint8_t> rebuilt{indexBuffer_.get_allocator()};
  const size_t keep = std::min<size_t>(subMeshes_[firstStrip].firstByte, bufferBytes);
  rebuilt.reserve(bufferBytes);
  rebuilt.insert(rebuilt.end(), indexBuffer_.begin(), indexBuffer_.begin() + static_cast<std::ptrdiff_t>(keep));
  std::vector<uint16_t> indices;
  std::vector<uint16_t> triangles;
  // Sub-meshes that are not strips are copied as well, since their start shifts once a strip
  // before them grows. A strip of 4 indices without repeats becomes 6, so what follows moves up by
  // 4 bytes.
  for (size_t s = firstStrip; s < subMeshes_.size(); ++s) {
    SubMeshRecord& record = subMeshes_[s];
    const size_t first = std::min<size_t>(record.firstByte, bufferBytes);
    // Counts only whole indices that the buffer really holds, in case the record claims more.
    const size_t count = std::min<size_t>(record.indexCount, (bufferBytes - first) / 2);
    indices.resize(count);
    if (count != 0) std::memcpy(indices.data(), indexBuffer_.data() + first, count * 2);
    const uint16_t* placed = indices.data();
    size_t placedCount = count;
    if (record.topology == kMeshTriangleStrip) {
      triangles.clear();
      AppendStripAsTriangles16(indices.data(), static_cast<int32_t>(count), triangles);
      placed = triangles.data();
      placedCount = triangles.size();
      record.topology = kMeshTriangles;
    }
    // The size of rebuilt before the append is the new start. The old start was read above, so the
    // record can be overwritten here.
    record.firstByte = static_cast<uint32_t>(rebuilt.size());
    record.indexCount = static_cast<uint32_t>(placedCount);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(placed);
    rebuilt.insert(rebuilt.end(), bytes, bytes + placedCount * 2);
  }
  // Swapped in only after the loop, which reads the old buffer up to its last sub-mesh.
  indexBuffer_.swap(rebuilt);
}

// ---- Normals, skin, bind poses ----

void MeshAsset::RecalculateNormals() {
  NoteDataChanged();
  if (vertexFormatMode_ != 0) return;
  WaitForDeviceFence();
  const uint32_t count = vertexData_.GetVertexCount();
  if (count != 0) {
    // Adds the normal channel if it is missing. The pointers below are fetched afterwards because
    // the layout may have changed.
    SetChannelMask(vertexData_.GetChannelMask() | kMaskNormal);
    const uint8_t* positions = vertexData_.ChannelPointer(kChannelPosition);
    uint8_t* normals = vertexData_.ChannelPointer(kChannelNormal);
    if (positions != nullptr && normals != nullptr) {
      LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
      CollectIndices(triangles);
      ComputeVertexNormals(positions, vertexData_.ChannelStride(kChannelPosition), triangles.data(),
                           static_cast<uint32_t>(triangles.size() / 3), count, normals,
                           vertexData_.ChannelStride(kChannelNormal));
    }
  }
  verticesDirty_ = 1;
  SendToUsers(kMeshChangedMessage);
}

bool MeshAsset::SetSkin(const BoneInfluence* influences, uint32_t count) {
  WaitForDeviceFence();
  ClearDerivedData();
  if (count != 0) {
    // Influences match vertices one to one. This and the checks below finish before skin_ is
    // assigned, so a refused call keeps the old influences, though the derived data has already
    // been cleared.
    if (count != vertexData_.GetVertexCount()) {
      ReportMeshError(FormatString(kSkinLengthText, GetName(), count, vertexData_.GetVertexCount()));
      return false;
    }
    // A negative bone index would pass the renderer's bone-count test and
    // index before its bone array.
    for (uint32_t i = 0; i < count; ++i) {
      for (int32_t bone : influences[i].boneIndex) {
        if (bone < 0) {
          ReportMeshError(FormatString("Mesh '%s': bone index %d of vertex %u is negative", GetName(), bone, i));
          return false;
        }
      }
      // The kernels use weights as stored: a negative or non-finite one
      // would turn or blow up the vertex.
      for (float weight : influences[i].weight) {
        // The negated comparison also catches NaN, for which every ordered comparison is false;
        // isfinite then rejects infinity.
        if (!(weight >= 0.0f) || !std::isfinite(weight)) {
          ReportMeshError(FormatString(kSkinWeightText, GetName(), i));
          return false;
        }
      }
    }
    skin_.assign(influences, influences + count);
    SendToUsers(kMeshChangedMessage);
    boneBounds_.clear();
  } else {
    skin_.clear();
  }
  ApplyDeviceVertexFormats();
  return true;
}

void MeshAsset::SetBindPoses(const Matrix4x4* poses, uint32_t count) {
  DropStoredRecord();
  bindPoses_.assign(poses, poses + count);
}

// Four bones return the stored influences directly; one and two return reduced copies built on
// first use. Other counts, or a mesh without skin, give null. The pointer refers to the mesh's own
// storage, so it must not be kept across a change of skin.
const void* MeshAsset::GetSkinForBoneCount(int32_t bonesPerVertex) {
  if (skin_.empty()) return nullptr;
  switch (bonesPerVertex) {
    case 4:
      return skin_.data();
    case 1:
      // Size is the only test of whether the cache is current, so new influences for the same
      // number of vertices require it to be emptied first.
      if (skin1Cache_.size() != skin_.size()) {
        skin1Cache_.resize(skin_.size());
        // Takes the first bone without looking at the weights, so the result is best when the
        // strongest influence is stored first.
        for (size_t i = 0; i < skin_.size(); ++i) skin1Cache_[i] = skin_[i].boneIndex[0];
      }
      return skin1Cache_.data();
    case 2:
      if (skin2Cache_.size() != skin_.size()) {
        skin2Cache_.resize(skin_.size());
        for (size_t i = 0; i < skin_.size(); ++i) {
          const BoneInfluence& influence = skin_[i];
          // The two weights kept are rescaled to add up to 1. Weights 0.5, 0.3, 0.15 and 0.05 give
          // a sum of 0.8 and are stored as 0.625 and 0.375.
          const float sum = influence.weight[0] + influence.weight[1];
          // A vertex without weight on its first two bones (a zero record,
          // as vertices added to a skinned mesh get) follows its first bone
          // instead of dividing by zero.
          const bool weighted = sum > 0.0f && std::isfinite(sum);
          skin2Cache_[i] = TwoBoneInfluence{weighted ? influence.weight[0] / sum : 1.0f,
                                            weighted ? influence.weight[1] / sum : 0.0f, influence.boneIndex[0],
                                            influence.boneIndex[1]};
        }
      }
      return skin2Cache_.data();
    default:
      return nullptr;
  }
}

// ---- Copies and device formats ----

void MeshAsset::CopyTransformedFrom(const MeshAsset& source, const Matrix4x4& matrix) {
  WaitForDeviceFence();
  // Declared outside the call because from may refer to it, so it has to live as long as from is
  // read.
  MeshVertexData scratch;
  const MeshVertexData& from = FullPrecisionVertices(source.vertexData_, scratch);
  const uint32_t count = from.GetVertexCount();
  const uint32_t mask = from.GetChannelMask();
  // Written in full precision, then laid out in this mesh's formats.
  ResizeVertices(count, mask, GetStreamLayout(), GetVertexFormatVariant(0));

  auto channel = [&](const MeshVertexData& data, int32_t c) { return data.ChannelPointer(c); };
  if (const uint8_t* positions = channel(from, kChannelPosition); positions != nullptr) {
    if (uint8_t* target = vertexData_.ChannelPointer(kChannelPosition)) {
      TransformPoints3x4Strided(matrix, positions, from.ChannelStride(kChannelPosition), target,
                                vertexData_.ChannelStride(kChannelPosition), static_cast<int>(count));
    }
  }
  Matrix3x3 normalMatrix;
  normalMatrix.FromMatrix4x4(matrix);
  // Normals need the inverse transpose to stay perpendicular under uneven scale. With a scale of 2
  // along x, the normal (1, 1, 0) becomes (0.5, 1, 0), which is still at right angles to the
  // surface direction (1, -1, 0) turned into (2, -1, 0).
  normalMatrix.InvertTranspose();
  const Vector3 columns[3] = {normalMatrix.GetColumn(0), normalMatrix.GetColumn(1), normalMatrix.GetColumn(2)};
  if (const uint8_t* normals = channel(from, kChannelNormal); normals != nullptr) {
    if (uint8_t* target = vertexData_.ChannelPointer(kChannelNormal)) {
      const uint32_t stride = from.ChannelStride(kChannelNormal);
      TransformNormals(columns, normals, stride, normals + static_cast<size_t>(stride) * count, target,
                       vertexData_.ChannelStride(kChannelNormal));
    }
  }
  if (const uint8_t* tangents = channel(from, kChannelTangent); tangents != nullptr) {
    if (uint8_t* target = vertexData_.ChannelPointer(kChannelTangent)) {
      const uint32_t stride = from.ChannelStride(kChannelTangent);
      TransformTangents(columns, tangents, stride, tangents + static_cast<size_t>(stride) * count, target,
                        vertexData_.ChannelStride(kChannelTangent));
    }
  }
  indexBuffer_ = source.indexBuffer_;
  subMeshes_ = source.subMeshes_;
  skin_ = source.skin_;
  // UVs and colours do not depend on the matrix and are copied as they are, while both sides are
  // still in full precision.
  vertexData_.CopyChannelsFrom(count, mask & (kMaskUv0 | kMaskUv1 | kMaskColor), from);
  // The colour bytes were copied in the source's order, so the flag has to come with them.
  colorsSwizzled_ = source.colorsSwizzled_;
  localBounds_ = source.localBounds_;
  // Converts to this mesh's own formats last, because the transforms above write full-precision
  // values.
  ResizeVertices(count, mask, GetStreamLayout(), GetChannelFormats());
  MarkChanged(mask != 0, true);
  ClearDerivedData();
}

void MeshAsset::ApplyDeviceVertexFormats() {
  NoteDataChanged();
  // Count and channels are passed back unchanged, so only the layout and the formats can differ
  // afterwards.
  ResizeVertices(vertexData_.GetVertexCount(), vertexData_.GetChannelMask(), GetStreamLayout(), GetChannelFormats());
  // The flag keeps repeated calls from reordering the same colours again, which would undo the
  // first pass.
  if (DeviceWantsBgraColors() && colorsSwizzled_ == 0) {
    SwizzleStoredColors();
    colorsSwizzled_ = 1;
  }
}

void MeshAsset::AddMissingColorChannel(uint32_t requiredMask) {
  NoteDataChanged();
  // Colours that already exist must not reach the fill below, which overwrites every vertex from 0
  // on.
  if (vertexData_.GetData() == nullptr || (requiredMask & kMaskColor) == 0 || vertexData_.HasChannel(kChannelColor)) {
    return;
  }
  SetChannelMask(vertexData_.GetChannelMask() | kMaskColor);
  FillChannelDefaults(0, vertexData_.GetVertexCount(), kMaskColor);
}

}  // namespace orrery

namespace orrery {

void MeshAsset::CopyIndicesFrom(const MeshAsset& source) {
  NoteDataChanged();
  // Assigning a vector from its own iterators is not allowed, so copying a mesh onto itself has to
  // stop here.
  if (&source == this) return;
  WaitForDeviceFence();
  indexBuffer_.assign(source.indexBuffer_.begin(), source.indexBuffer_.end());
  // The records hold byte offsets into the index buffer, so the two are always replaced together.
  subMeshes_.assign(source.subMeshes_.begin(), source.subMeshes_.end());
  colorsSwizzled_ = source.colorsSwizzled_;
}

void MeshAsset::CopyVertexChannelsFrom(const MeshAsset& source, uint32_t channelMask) {
  NoteDataChanged();
  if (&source == this) return;
  WaitForDeviceFence();
  // Copies for this mesh's own vertex count, so the mesh must be given its size before this call.
  vertexData_.CopyChannelsFrom(vertexData_.GetVertexCount(), channelMask, source.vertexData_);
}

}  // namespace orrery
