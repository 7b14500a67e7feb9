// Vertex data of the fixed-function OpenGL ES device: its vertex buffers,
// the dynamic buffer, the client arrays that feed OpenGL ES 1.1's fixed
// arrays, and the recorded primitives drawn from the device's own list.
#include "gfx/gl/gles/GlesFixedVertexBuffers.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/gles/GlesCalls.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceClock.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/vertex/QuadIndices.h"

namespace orrery {

namespace {

// Token DrawElements hands to GL for half-float channels. It belongs to the OES half-float vertex
// extension, not to core OpenGL ES 1.1.
constexpr GLenum kHalfFloatOes = 0x8D61;
// Indexed by topology value, so the order must match the cases of TopologyPrimitives. Slot 2,
// quads, maps to GL_TRIANGLES because OpenGL ES has no quad mode; quad vertices have to be
// expressed as triangle indices before the draw.
constexpr GLenum kTopologyModes[6] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLES,
                                      GL_LINES,     GL_LINE_STRIP,     GL_POINTS};
// The default vertex format: every channel float except the colour.
constexpr int32_t kDefaultCounts[kVertexChannelCount] = {3, 3, 4, 2, 2, 4};
// Read together with kDefaultCounts, channel by channel: the third entry makes the colour four
// unsigned bytes, which take the same four bytes as a single float.
constexpr uint32_t kDefaultTypes[kVertexChannelCount] = {GL_FLOAT, GL_FLOAT, GL_UNSIGNED_BYTE,
                                                         GL_FLOAT, GL_FLOAT, GL_FLOAT};
// Array bits of the enabled set: the batch layout's target slots.
constexpr uint32_t kArrayPosition = 1u << kBatchSlotPosition;
constexpr uint32_t kArrayColor = 1u << kBatchSlotColor;
constexpr uint32_t kArrayNormal = 1u << kBatchSlotNormal;
// Relies on the texture unit slots being consecutive in the batch layout, so that unit n sits n
// bits above unit 0.
constexpr uint32_t TexUnitArray(int32_t unit) { return 1u << (kBatchSlotTexUnit0 + unit); }
// The recorded colour: 0..1 onto the byte range.
constexpr float kColorScale = 255.0f;
// A multiple of 2, 3 and 4, so a run that ends here holds whole lines, triangles and quads: 126
// lines, 84 triangles or 63 quads. It is also even, which the strip hand-over in AddRecordedVertex
// depends on.
constexpr int32_t kRecordedRun = 252;

// Splits each quad along the diagonal from its first to its third corner, with the same winding
// for both halves. Quad 1 starts at vertex 4 and gives 5, 6, 4 and 6, 7, 4. The output needs room
// for six indices per quad, and 16384 quads is the ceiling: the last one then ends at vertex
// 65535, the highest a 16-bit index can name.
void BuildQuadIndices(uint16_t* out, int32_t quads) {
  for (int32_t q = 0; q < quads; ++q) {
    const uint16_t a = static_cast<uint16_t>(q * 4);
    uint16_t* o = out + q * 6;
    o[0] = a + 1;
    o[1] = a + 2;
    o[2] = a;
    o[3] = a + 2;
    o[4] = a + 3;
    o[5] = a;
  }
}

// Takes the number of vertices or indices submitted. Strips lose their lead-in, so a triangle
// strip of one vertex yields -1; CountDraw raises negative results to zero, and callers need not
// check. Four quad corners count as two triangles.
int32_t TopologyPrimitives(int32_t topology, int32_t count) {
  switch (topology) {
    case 0: return count / 3;
    case 1: return count - 2;
    case 2: return (count / 4) * 2;
    case 3: return count / 2;
    case 4: return count - 1;
    case 5: return count;
    default: return 0;
  }
}

}  // namespace

// --- The device's part ---

void GlesFixedRenderDevice::CountDraw(int32_t primitives, int32_t vertices, int64_t ticks) {
  // Adds one draw to the frame's counters, or does nothing while statistics are not being
  // collected. The ticks are the time spent in the GL draw call itself, since callers start the
  // clock after PrepareDraw.
  DeviceFrameStats& stats = GetFrameStats();
  if (stats.collecting == 0) return;
  ++stats.counters.drawCalls;
  stats.counters.primitives += std::max(primitives, 0);
  stats.counters.vertices += vertices;
  stats.counters.drawSubmitTicks += ticks;
}

// Registers the new buffer with the device, which DeleteVertexBuffer undoes; destroying the buffer
// by another route would leave the device with a dangling registration. Returns null when the
// allocation fails.
GpuVertexBuffer* GlesFixedRenderDevice::CreateVertexBuffer() {
  auto* buffer = ORRERY_NEW(GlesFixedVertexBuffer, kLabelDeviceObjects, *this);
  if (buffer != nullptr) RegisterVertexBuffer(buffer);
  return buffer;
}

// Takes the buffer off the device's register while the object still exists, then destroys it. Null
// is accepted and ignored.
void GlesFixedRenderDevice::DeleteVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  UnregisterVertexBuffer(buffer);
  ORRERY_DELETE(buffer, kLabelDeviceObjects);
}

// Built on the first request and shared by all callers afterwards, so a chunk one caller has
// filled is lost when another calls GetChunk. If the allocation fails the result is null and the
// next request tries again.
DynamicVertexBufferBase* GlesFixedRenderDevice::GetDynamicVertexBuffer() {
  if (dynamicBuffer_ == nullptr) dynamicBuffer_ = ORRERY_NEW(GlesFixedDynamicVertexBuffer, kLabelDeviceObjects, *this);
  return dynamicBuffer_;
}

// Points the fixed arrays at the channels the layout asks for and switches on or off just those
// whose state differs from enabledArrays_. The gl*Pointer calls capture the GL_ARRAY_BUFFER bound
// at that moment, so the caller must bind its buffer first, or bind zero when the addresses are
// real memory pointers.
void GlesFixedRenderDevice::SetClientArrays(const VertexBatchLayout& layout, const int32_t counts[kVertexChannelCount],
                                            const uint8_t* const addresses[kVertexChannelCount],
                                            const uint32_t strides[kVertexChannelCount],
                                            const uint32_t types[kVertexChannelCount], uint32_t missing) {
  // Here want holds target slots, while missing holds source channels, which is why each missing
  // channel is translated to its slot by hand below.
  uint32_t want = layout.targetMask;
  if ((missing & (1u << kChannelPosition)) != 0) want &= ~kArrayPosition;
  if ((missing & (1u << kChannelColor)) != 0) want &= ~kArrayColor;
  if ((missing & (1u << kChannelNormal)) != 0) want &= ~kArrayNormal;
  if ((missing & (1u << kChannelTexCoord0)) != 0) want &= ~TexUnitArray(0);
  if ((missing & (1u << kChannelTexCoord1)) != 0) want &= ~TexUnitArray(1);
  const int32_t units = std::min(GetGraphicsCapabilities().maxTextureUnits, kGlesTextureUnitCount);
  if (units <= 2) {
    for (int32_t unit = 2; unit < kGlesTextureUnitCount; ++unit) want &= ~TexUnitArray(unit);
  }
  // A target whose source channel the buffer does not describe gets no
  // array (never a pointer the layout does not back).
  auto sourceOf = [&](int32_t slot) -> int32_t {
    // The slot table names the source channel feeding each target. A value outside the channel
    // range, or a channel with a count of zero, means there is nothing to feed it, reported as -1.
    const uint8_t source = layout.slots[slot];
    return source < kVertexChannelCount && counts[source] > 0 ? source : -1;
  };
  for (int32_t slot : {kBatchSlotPosition, kBatchSlotColor, kBatchSlotNormal}) {
    if ((want & (1u << slot)) != 0 && sourceOf(slot) < 0) want &= ~(1u << slot);
  }
  for (int32_t unit = 0; unit < kGlesTextureUnitCount; ++unit) {
    if ((want & TexUnitArray(unit)) != 0 && sourceOf(kBatchSlotTexUnit0 + unit) < 0) want &= ~TexUnitArray(unit);
  }
  // Only the differences reach glEnableClientState and glDisableClientState. With position and
  // colour on and position and normal wanted, normal is enabled, colour is disabled and position
  // is left on. The pointers are still set for every wanted array, because the addresses may have
  // changed since the last draw.
  const uint32_t enable = want & ~enabledArrays_;
  const uint32_t disable = enabledArrays_ & ~want;
  struct Fixed {
    uint32_t bit;
    int32_t slot;
    GLenum array;
  };
  for (const Fixed& fixed : {Fixed{kArrayPosition, kBatchSlotPosition, GL_VERTEX_ARRAY},
                             Fixed{kArrayColor, kBatchSlotColor, GL_COLOR_ARRAY},
                             Fixed{kArrayNormal, kBatchSlotNormal, GL_NORMAL_ARRAY}}) {
    if ((want & fixed.bit) != 0) {
      if ((enable & fixed.bit) != 0) ORRERY_ES(glEnableClientState)(fixed.array);
      const int32_t source = sourceOf(fixed.slot);
      if (fixed.array == GL_VERTEX_ARRAY) {
        ORRERY_ES(glVertexPointer)(counts[source], types[source], static_cast<GLsizei>(strides[source]),
                                   addresses[source]);
      } else if (fixed.array == GL_COLOR_ARRAY) {
        ORRERY_ES(glColorPointer)(counts[source], types[source], static_cast<GLsizei>(strides[source]),
                                  addresses[source]);
      } else {
        // The normal array takes no component count: OpenGL ES 1.1 fixes it at three.
        ORRERY_ES(glNormalPointer)(types[source], static_cast<GLsizei>(strides[source]), addresses[source]);
      }
    } else if ((disable & fixed.bit) != 0) {
      ORRERY_ES(glDisableClientState)(fixed.array);
    }
  }
  for (int32_t unit = 0; unit < kGlesTextureUnitCount; ++unit) {
    const uint32_t bit = TexUnitArray(unit);
    if ((want & bit) != 0) {
      // Texture coordinate arrays belong to the client-active unit, so the unit has to be selected
      // before its array is enabled, pointed or disabled.
      ORRERY_ES(glClientActiveTexture)(GL_TEXTURE0 + unit);
      if ((enable & bit) != 0) ORRERY_ES(glEnableClientState)(GL_TEXTURE_COORD_ARRAY);
      const int32_t source = sourceOf(kBatchSlotTexUnit0 + unit);
      ORRERY_ES(glTexCoordPointer)(counts[source], types[source], static_cast<GLsizei>(strides[source]),
                                   addresses[source]);
    } else if ((disable & bit) != 0) {
      ORRERY_ES(glClientActiveTexture)(GL_TEXTURE0 + unit);
      ORRERY_ES(glDisableClientState)(GL_TEXTURE_COORD_ARRAY);
    }
  }
  // Stored before the generated coordinates are fed, because feed reads this mask to see whether a
  // unit's array is already on and adds the units it enables. The next call then finds them in the
  // set and disables those it no longer wants.
  enabledArrays_ = want;
  // Generated coordinates: the positions or normals go in as three-component
  // coordinates, which the unit's texture matrix turns into the result.
  auto feed = [&](bool any, int32_t channel, bool (GlesFixedRenderDevice::*uses)(int32_t)) {
    // Skipped when the layout does not use the channel or the buffer does not describe it, since
    // there would be no address to point at.
    if (!any || (layout.sourceMask & (1u << channel)) == 0 || counts[channel] <= 0) return;
    for (int32_t unit = 0; unit < units; ++unit) {
      if (!(this->*uses)(unit)) continue;
      ORRERY_ES(glClientActiveTexture)(GL_TEXTURE0 + unit);
      if ((enabledArrays_ & TexUnitArray(unit)) == 0) ORRERY_ES(glEnableClientState)(GL_TEXTURE_COORD_ARRAY);
      ORRERY_ES(glTexCoordPointer)(3, types[channel], static_cast<GLsizei>(strides[channel]), addresses[channel]);
      enabledArrays_ |= TexUnitArray(unit);
    }
  };
  // Positions go first and normals second, so a unit that answers yes to both tests ends up
  // reading the normals.
  feed(UsesTexCoordArrays(), kChannelPosition, &GlesFixedRenderDevice::UsesTexCoordArray);
  feed(UsesSecondTexCoordArrays(), kChannelNormal, &GlesFixedRenderDevice::UsesSecondTexCoordArray);
}

// Disables the arrays without consulting enabledArrays_, because EndRecordedPrimitives turns
// arrays on without noting them there. Clearing the mask afterwards makes the next SetClientArrays
// enable again whatever it needs.
void GlesFixedRenderDevice::DisableClientArrays() {
  ORRERY_ES(glDisableClientState)(GL_VERTEX_ARRAY);
  ORRERY_ES(glDisableClientState)(GL_COLOR_ARRAY);
  ORRERY_ES(glDisableClientState)(GL_NORMAL_ARRAY);
  const int32_t units = std::min(GetGraphicsCapabilities().maxTextureUnits, kGlesTextureUnitCount);
  for (int32_t unit = 0; unit < units; ++unit) {
    ORRERY_ES(glClientActiveTexture)(GL_TEXTURE0 + unit);
    ORRERY_ES(glDisableClientState)(GL_TEXTURE_COORD_ARRAY);
  }
  enabledArrays_ = 0;
}

// Works like immediate mode: the position completes the vertex, and the normal, colour and
// coordinates last set are stored with it. They persist in currentVertex_ from vertex to vertex,
// and Begin does not reset them, so they also carry over into the next primitives.
void GlesFixedRenderDevice::AddRecordedVertex(float x, float y, float z) {
  const int32_t count = static_cast<int32_t>(recorded_.Size());
  // Tested before the new vertex is added, so the 253rd vertex is the one that draws the first 252
  // and opens a new run. A strip draws 250 triangles at that point and starts again with its two
  // carried vertices, the new one becoming the third.
  if (count >= kRecordedRun && count % (recordedMode_ == 0 ? 3 : 4) == 0) {
    const int32_t mode = recordedMode_;
    // A strip goes on from its last two vertices, or the two triangles
    // between the runs would be missing. The run ends after an even number
    // of vertices, so the next run's triangles keep their winding.
    const auto carried = recorded_.Size();
    // Copied by value, because EndRecordedPrimitives clears the list these two vertices live in.
    const decltype(currentVertex_) tail[2] = {recorded_[carried - 2], recorded_[carried - 1]};
    EndRecordedPrimitives();
    BeginRecordedPrimitives(static_cast<PrimitiveTopology>(mode));
    if (mode == kTopologyTriangleStrip) {
      recorded_.PushBack(tail[0]);
      recorded_.PushBack(tail[1]);
    }
  }
  currentVertex_.position[0] = x;
  currentVertex_.position[1] = y;
  currentVertex_.position[2] = z;
  recorded_.PushBack(currentVertex_);
}

void GlesFixedRenderDevice::SetRecordedNormal(float x, float y, float z) {
  currentVertex_.normal[0] = x;
  currentVertex_.normal[1] = y;
  currentVertex_.normal[2] = z;
}

void GlesFixedRenderDevice::SetRecordedColor(float r, float g, float b, float a) {
  const float values[4] = {r, g, b, a};
  for (int32_t i = 0; i < 4; ++i) {
    // Clamped first, so the product stays within 0 to 255 and the conversion cannot overflow the
    // byte. The fraction is cut off, not rounded: 0.5 becomes 127.5 and is stored as 127.
    currentVertex_.color[i] = static_cast<uint8_t>(std::clamp(values[i], 0.0f, 1.0f) * kColorScale);
  }
}

// The third coordinate is dropped, as recorded vertices hold two per unit and are drawn with
// two-component arrays.
void GlesFixedRenderDevice::SetRecordedTexCoordAllUnits(float s, float t, float) {
  for (auto& coords : currentVertex_.texCoords) {
    coords[0] = s;
    coords[1] = t;
  }
}

void GlesFixedRenderDevice::SetRecordedTexCoord(int32_t unit, float s, float t, float) {
  // The unit indexes a fixed array inside the vertex, so one out of range is reported and the
  // current vertex stays as it was.
  if (unit < 0 || unit >= kGlesTextureUnitCount) {
    ReportErrorString(FormatString(kGlesTexCoordUnitFormat, unit), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  currentVertex_.texCoords[unit][0] = s;
  currentVertex_.texCoords[unit][1] = t;
}

// Starts an empty list. Vertices still recorded from an earlier primitive are discarded, not
// drawn, so that primitive has to be ended first.
void GlesFixedRenderDevice::BeginRecordedPrimitives(PrimitiveTopology kind) {
  recordedMode_ = kind;
  recorded_.Clear();
}

// Draws the recorded list straight from its own memory, then empties it. AddRecordedVertex also
// calls this in the middle of a primitive when a run is full. An empty list returns before any GL
// state is touched.
void GlesFixedRenderDevice::EndRecordedPrimitives() {
  const int32_t count = static_cast<int32_t>(recorded_.Size());
  if (count == 0) return;
  const auto* base = reinterpret_cast<const uint8_t*>(recorded_.Data());
  constexpr GLsizei kStride = sizeof(GlesFixedRecordedVertex);
  // With a buffer object bound, the pointers below would be taken as offsets into it. DrawElements
  // leaves its buffer bound, so the binding has to be cleared here.
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
  ORRERY_ES(glEnableClientState)(GL_VERTEX_ARRAY);
  ORRERY_ES(glVertexPointer)(3, GL_FLOAT, kStride, base + offsetof(GlesFixedRecordedVertex, position));
  ORRERY_ES(glEnableClientState)(GL_NORMAL_ARRAY);
  ORRERY_ES(glNormalPointer)(GL_FLOAT, kStride, base + offsetof(GlesFixedRecordedVertex, normal));
  ORRERY_ES(glEnableClientState)(GL_COLOR_ARRAY);
  ORRERY_ES(glColorPointer)(4, GL_UNSIGNED_BYTE, kStride, base + offsetof(GlesFixedRecordedVertex, color));
  const int32_t units = std::min(GetGraphicsCapabilities().maxTextureUnits, kGlesTextureUnitCount);
  for (int32_t unit = 0; unit < units; ++unit) {
    ORRERY_ES(glClientActiveTexture)(GL_TEXTURE0 + unit);
    ORRERY_ES(glEnableClientState)(GL_TEXTURE_COORD_ARRAY);
    // Each unit has its own pair of floats in the vertex, so unit 1 reads eight bytes after unit
    // 0.
    ORRERY_ES(glTexCoordPointer)(2, GL_FLOAT, kStride,
                                 base + offsetof(GlesFixedRecordedVertex, texCoords) + unit * 2 * sizeof(float));
  }
  // Runs after the arrays are set and before the clock is read, so the time it takes is not
  // counted as draw submission.
  PrepareDraw(true);
  const int64_t start = DeviceClockTicks();
  int32_t primitives = 0;
  bool drawn = true;
  switch (recordedMode_) {
    case kTopologyTriangles:
      ORRERY_ES(glDrawArrays)(GL_TRIANGLES, 0, count);
      primitives = count / 3;
      break;
    case kTopologyTriangleStrip:
      ORRERY_ES(glDrawArrays)(GL_TRIANGLE_STRIP, 0, count);
      primitives = count - 2;
      break;
    case kTopologyQuads:
      // Runs end at 256 quads at most (AddRecordedVertex), the size of the
      // index block.
      ORRERY_ES(glDrawElements)(GL_TRIANGLES, std::min(count / 2, 512) * 3, GL_UNSIGNED_SHORT, recordedQuadIndices_);
      // Four vertices make two triangles, so half the vertex count is the triangle count: 8
      // vertices give 4 triangles, drawn with 12 indices.
      primitives = count / 2;
      break;
    case kTopologyLines:
      ORRERY_ES(glDrawArrays)(GL_LINES, 0, count);
      primitives = count / 2;
      break;
    default: drawn = false; break;
  }
  if (drawn) CountDraw(primitives, count, DeviceClockTicks() - start);
  // The arrays were enabled here without passing through enabledArrays_, so both GL and the mask
  // are brought back to all off. It also keeps later draws from reading pointers into the list,
  // which is emptied next.
  DisableClientArrays();
  recorded_.Clear();
}

// --- GlesFixedVertexBuffer ---

GlesFixedVertexBuffer::~GlesFixedVertexBuffer() {
  if (glBuffer_ != 0) {
    const GLuint name = glBuffer_;
    ORRERY_ES(glDeleteBuffers)(1, &name);
  }
}

// Replaces the whole contents of the buffer object with the system memory block. Callers make sure
// glBuffer_ names a buffer first, and the binding is cleared at the end so that pointers set later
// are not mistaken for offsets.
void GlesFixedVertexBuffer::UploadBlock() {
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, glBuffer_);
  ORRERY_ES(glBufferData)(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(usedSize_), data_, GL_STATIC_DRAW);
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
  DeviceFrameStats& stats = device_.GetFrameStats();
  if (stats.collecting != 0) {
    ++stats.counters.vertexBufferUploads;
    stats.counters.vertexBufferUploadBytes += usedSize_;
  }
}

// Creates the buffer object if there is none and fills it from the memory copy, which is how a
// buffer gets its GL storage back after OnDeviceReset. Buffers with a dynamic stream are left out:
// they are drawn from system memory.
void GlesFixedVertexBuffer::UploadToGlBuffer() {
  if (HasStreamWithMode(kStreamDynamic) || data_ == nullptr) return;
  if (glBuffer_ == 0) {
    GLuint name = 0;
    ORRERY_ES(glGenBuffers)(1, &name);
    glBuffer_ = name;
  }
  UploadBlock();
}

// Takes in new vertices and then decides where they are drawn from. The stream modes must be up to
// date before HasStreamWithMode is asked, since the answer settles whether a buffer object is
// kept.
void GlesFixedVertexBuffer::UpdateVertexData(const VertexBufferData& data) {
  CopyAllStreams(data);
  std::memcpy(streams_, layout_.streams, sizeof(streams_));
  std::memcpy(channels_, data.layout.channels, sizeof(channels_));
  const bool dynamic = HasStreamWithMode(kStreamDynamic);
  // A buffer that has become dynamic gives up its buffer object; otherwise DrawElements, which
  // goes by glBuffer_, would keep reading the old upload.
  if (glBuffer_ != 0 && dynamic) {
    const GLuint name = glBuffer_;
    ORRERY_ES(glDeleteBuffers)(1, &name);
    glBuffer_ = 0;
  }
  if (glBuffer_ == 0 && !dynamic && data_ != nullptr) {
    GLuint name = 0;
    ORRERY_ES(glGenBuffers)(1, &name);
    glBuffer_ = name;
  }
  if (glBuffer_ != 0) UploadBlock();
}

// Keeps the caller's pointer without copying the indices, so that array must outlive its use here.
// A null array counts as zero indices, and a negative count is treated the same way.
void GlesFixedVertexBuffer::UpdateIndexData(const IndexBufferData& data) {
  indices_ = data.indices;
  indexCount_ = data.indices != nullptr ? std::max(data.indexCount, 0) : 0;
  topologyBits_ = data.topologyMask;
  highestIndex_ = 0;
  // One pass over the indices now lets CanSkipIndexCheck spare DrawIndexed the same scan on each
  // draw.
  for (int32_t i = 0; i < indexCount_; ++i) highestIndex_ = std::max<uint32_t>(highestIndex_, indices_[i]);
}

// The base class finishes the unmap first, so that the upload sees its result. The whole block is
// sent again even when one stream changed; without a buffer object there is nothing to refresh.
void GlesFixedVertexBuffer::UnmapStream(int32_t stream) {
  SystemMemoryVertexBuffer::UnmapStream(stream);
  if (glBuffer_ != 0) UploadBlock();
}

// Dynamic buffers have no GL storage to lose. A static one also counts as lost before its first
// upload, not just after a reset.
bool GlesFixedVertexBuffer::IsLost() const { return glBuffer_ == 0 && !HasStreamWithMode(kStreamDynamic); }

// Gives up the buffer object but keeps the memory copy. With glBuffer_ at zero a static buffer
// reports itself lost, UploadToGlBuffer can create a new one, and draws made in between read from
// system memory.
int32_t GlesFixedVertexBuffer::OnDeviceReset() {
  if (glBuffer_ != 0) {
    const GLuint name = glBuffer_;
    ORRERY_ES(glDeleteBuffers)(1, &name);
    glBuffer_ = 0;
  }
  return 0;
}

// Draws a range of the buffer's own indices. The start is given in bytes: an offset of 12 means
// index 6, and with a count of 6 the buffer must hold at least 12 indices.
void GlesFixedVertexBuffer::DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset,
                                        int32_t indexCount, PrimitiveTopology topology, int32_t, int32_t vertexCount) {
  if (indices_ == nullptr || indexCount <= 0) return;
  // The range must lie inside the indices the buffer was given.
  const uint64_t first = firstIndexByteOffset / sizeof(uint16_t);
  // An odd offset would split a 16-bit index. The sum is taken in 64 bits so that a large offset
  // cannot wrap round and pass the test.
  if ((firstIndexByteOffset & 1u) != 0 || first + static_cast<uint64_t>(indexCount) > static_cast<uint64_t>(indexCount_)) {
    return;
  }
  const uint16_t* indices = indices_ + first;
  if (topology == kTopologyQuads) {
    // Indices beyond the last whole quad are dropped: 10 indices make 2 quads. Each quad becomes
    // six 16-bit indices, hence the 12 bytes.
    const int32_t quads = indexCount / 4;
    if (quads == 0) return;
    const int32_t bytes = quads * 12;
    auto* triangles = static_cast<uint16_t*>(ORRERY_ALLOC_ALIGNED(static_cast<size_t>(bytes), 4, kLabelVertexData));
    if (triangles == nullptr) return;
    const int32_t written = QuadsToTriangleIndices16(triangles, bytes, indices, quads);
    // The topology stays kTopologyQuads, which DrawElements draws as GL_TRIANGLES and counts as
    // already converted triangle indices.
    DrawElements(layout, triangles, written, topology, vertexCount, CanSkipIndexCheck());
    // Can be freed at once, because glDrawElements has finished with client-side indices by the
    // time it returns.
    ORRERY_FREE(triangles, kLabelVertexData);
    return;
  }
  DrawElements(layout, indices, indexCount, topology, vertexCount, CanSkipIndexCheck());
}

bool GlesFixedVertexBuffer::CanSkipIndexCheck() const {
  // The buffer's own indices were all checked when they were given, unless
  // their owner rewrites them in place.
  return !AreIndicesDynamic() && highestIndex_ < vertexCount_;
}

// The indices come from the caller and nothing is known about them, so DrawElements scans them on
// each call.
void GlesFixedVertexBuffer::DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices,
                                              int32_t indexCount, PrimitiveTopology topology, uint32_t, uint32_t,
                                              int32_t vertexCount) {
  if (indices == nullptr || indexCount <= 0) return;
  DrawElements(layout, indices, indexCount, topology, vertexCount, false);
}

// Common end of both indexed draws. It finds where each channel lives, describes its format, sets
// the arrays and draws. The indices are read from client memory, so no element array buffer may be
// bound. The vertex count passed in serves the statistics alone; the bounds check uses the
// buffer's own.
void GlesFixedVertexBuffer::DrawElements(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                                         PrimitiveTopology topology, int32_t vertexCount, bool indicesChecked) {
  // The topology is about to index the six-entry mode table.
  if (topology < 0 || topology > kTopologyPoints) return;
  // No index may reach past the vertices held (the arrays would be read
  // beyond their block).
  if (!indicesChecked) {
    uint16_t highest = 0;
    for (int32_t i = 0; i < indexCount; ++i) highest = std::max(highest, indices[i]);
    if (highest >= vertexCount_) return;
  }
  uint32_t present = 0;
  // Gathers the channels over all streams; what the layout wants beyond them is handed to
  // SetClientArrays as missing.
  for (int32_t s = 0; s < kVertexStreamCount; ++s) present |= layout_.streams[s].channelMask;
  const uint32_t missing = layout.sourceMask & ~present;
  // Bound before SetClientArrays because the pointer calls take their buffer from this binding.
  // Zero, for a buffer without GL storage, makes them read real addresses instead.
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, glBuffer_);
  const uint8_t* addresses[kVertexChannelCount] = {};
  uint32_t strides[kVertexChannelCount] = {};
  if (glBuffer_ != 0) {
    // Addresses are offsets into the buffer object.
    uint32_t offsets[kVertexChannelCount] = {};
    GetChannelOffsets(offsets, strides);
    for (int32_t c = 0; c < kVertexChannelCount; ++c) {
      addresses[c] = reinterpret_cast<const uint8_t*>(uintptr_t{offsets[c]});
    }
  } else {
    GetChannelPointers(addresses, strides);
  }
  int32_t counts[kVertexChannelCount] = {};
  uint32_t types[kVertexChannelCount] = {};
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    const VertexChannelDesc& desc = channels_[c];
    // An undescribed channel keeps a count of zero, which SetClientArrays reads as no source, so
    // its array stays off.
    if (desc.dimension == 0) continue;
    switch (desc.format) {
      case kVertexFormatFloat: types[c] = GL_FLOAT; counts[c] = desc.dimension; break;
      case kVertexFormatHalf: types[c] = kHalfFloatOes; counts[c] = desc.dimension; break;
      // A packed colour is four bytes whatever dimension the channel states.
      case kVertexFormatColor32: types[c] = GL_UNSIGNED_BYTE; counts[c] = 4; break;
      case kVertexFormatByte: types[c] = GL_BYTE; counts[c] = desc.dimension; break;
      default:
        // The count stays zero, so the draw goes on without this channel.
        ReportErrorString(FormatString(kGlesVertexFormatFormat, desc.format), 0, __FILE__, __LINE__, kReportError);
        break;
    }
  }
  device_.SetClientArrays(layout, counts, addresses, strides, types, missing);
  device_.PrepareDraw(false);
  const int64_t start = DeviceClockTicks();
  ORRERY_ES(glDrawElements)(kTopologyModes[topology], indexCount, GL_UNSIGNED_SHORT, indices);
  // Quads arrive here as triangle indices: 2 quads are 12 indices and 4 triangles.
  // TopologyPrimitives would divide by four corners and report 6.
  const int32_t primitives = topology == kTopologyQuads ? indexCount / 3 : TopologyPrimitives(topology, indexCount);
  device_.CountDraw(primitives, vertexCount, DeviceClockTicks() - start);
}

// --- GlesFixedDynamicVertexBuffer ---

GlesFixedDynamicVertexBuffer::GlesFixedDynamicVertexBuffer(GlesFixedRenderDevice& device) : device_(device) {
  vertices_ = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(32768, 32, kLabelVertexData));
  vertexCapacity_ = vertices_ != nullptr ? 32768 : 0;
  indices_ = static_cast<uint16_t*>(ORRERY_ALLOC_ALIGNED(8096, 4, kLabelVertexData));
  indexCapacity_ = indices_ != nullptr ? 8096 : 0;
}

GlesFixedDynamicVertexBuffer::~GlesFixedDynamicVertexBuffer() {
  if (vertices_ != nullptr) ORRERY_FREE(vertices_, kLabelVertexData);
  if (indices_ != nullptr) ORRERY_FREE(indices_, kLabelVertexData);
  if (quadIndices_ != nullptr) ORRERY_FREE(quadIndices_, kLabelVertexData);
}

// Lends out the scratch memory for one chunk. The order is GetChunk, write, ReleaseChunk,
// DrawChunk. The blocks are reused and may be reallocated without keeping their contents, so the
// returned pointers hold only until the next GetChunk.
bool GlesFixedDynamicVertexBuffer::GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount,
                                            int32_t kind, void** outVertices, uint16_t** outIndices) {
  locked_ = 1;
  channelMask_ = channelMask & ((1u << kVertexChannelCount) - 1);
  primitiveKind_ = kind;
  // A count of zero reserves room for eight vertices; ReleaseChunk later sets the number really
  // written.
  if (vertexCount == 0) vertexCount = 8;
  if (vertexCount < 0 || indexCount < 0) return false;
  stride_ = VertexDefaultStride(channelMask_);
  uint64_t size = static_cast<uint64_t>(stride_) * static_cast<uint64_t>(vertexCount);
  // Rounds up to a multiple of eight, given a stride that is a multiple of four. Three vertices of
  // 12 bytes need 36, which leaves a remainder of 4 and becomes 40.
  if (size % 8 != 0) size += 4;
  // Computed in 64 bits and limited here, so the size fits the 32-bit capacity.
  if (size > 0x7FFFFFFFu) return false;
  if (size > vertexCapacity_) {
    if (vertices_ != nullptr) ORRERY_FREE(vertices_, kLabelVertexData);
    vertices_ = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(static_cast<size_t>(size), 32, kLabelVertexData));
    vertexCapacity_ = vertices_ != nullptr ? static_cast<uint32_t>(size) : 0;
    if (vertices_ == nullptr) return false;
  }
  if (outVertices != nullptr) *outVertices = vertices_;
  // Kinds without indices, and requests for none, get a null index pointer, so a caller cannot
  // write into the block left from an earlier chunk.
  if (IsIndexedDynamicKind(kind) && indexCount != 0) {
    const uint64_t bytes = 2ull * static_cast<uint64_t>(indexCount);
    if (bytes > 0x7FFFFFFFu) return false;
    if (bytes > indexCapacity_) {
      if (indices_ != nullptr) ORRERY_FREE(indices_, kLabelVertexData);
      indices_ = static_cast<uint16_t*>(ORRERY_ALLOC_ALIGNED(static_cast<size_t>(bytes), 4, kLabelVertexData));
      indexCapacity_ = indices_ != nullptr ? static_cast<uint32_t>(bytes) : 0;
      if (indices_ == nullptr) return false;
    }
    if (outIndices != nullptr) *outIndices = indices_;
  } else if (outIndices != nullptr) {
    *outIndices = nullptr;
  }
  return true;
}

// Ends the writing phase with the counts actually used, which may be lower than those reserved.
// Negative counts become zero.
void GlesFixedDynamicVertexBuffer::ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) {
  locked_ = 0;
  vertexCount_ = std::max(verticesWritten, 0);
  indexCount_ = std::max(indicesWritten, 0);
  // Never more than the scratch holds.
  if (stride_ > 0 && static_cast<uint64_t>(vertexCount_) * static_cast<uint64_t>(stride_) > vertexCapacity_) {
    // A 32768-byte block with a stride of 36 holds 910 whole vertices, so a larger count is cut to
    // 910.
    vertexCount_ = static_cast<int32_t>(vertexCapacity_ / static_cast<uint32_t>(stride_));
  }
  if (static_cast<uint64_t>(indexCount_) * 2 > indexCapacity_) indexCount_ = static_cast<int32_t>(indexCapacity_ / 2);
  if (vertexCount_ == 0 || (IsIndexedDynamicKind(primitiveKind_) && indexCount_ == 0)) {
    // An empty mask marks the chunk as having nothing to draw, and DrawChunk returns on it at
    // once.
    channelMask_ = 0;
    return;
  }
  // Worked out here because GetChunk may have moved the block. Vertices are interleaved with their
  // channels in ascending order and no gaps, which the writer has to follow: if channels 0 and 2
  // are present and channel 0 takes 12 bytes, channel 2 starts at byte 12.
  uint32_t offset = 0;
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    if ((channelMask_ & (1u << c)) != 0) {
      channelPointers_[c] = vertices_ + offset;
      offset += static_cast<uint32_t>(VertexChannelDefaultSize(c));
    } else {
      channelPointers_[c] = nullptr;
    }
  }
}

// Draws the chunk last released. Nothing of it is used up, so it can be drawn again with another
// layout until the next GetChunk.
void GlesFixedDynamicVertexBuffer::DrawChunk(const VertexBatchLayout& layout) {
  if (channelMask_ == 0) return;
  // The chunk lies in system memory, and a buffer left bound by an earlier draw would turn its
  // pointers into offsets.
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
  uint32_t strides[kVertexChannelCount];
  int32_t counts[kVertexChannelCount];
  uint32_t types[kVertexChannelCount];
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    // The channels share one stride because they are interleaved; absent ones get a count of zero
    // and so no array.
    strides[c] = static_cast<uint32_t>(stride_);
    counts[c] = (channelMask_ & (1u << c)) != 0 ? kDefaultCounts[c] : 0;
    types[c] = kDefaultTypes[c];
  }
  device_.SetClientArrays(layout, counts, channelPointers_, strides, types, layout.sourceMask & ~channelMask_);
  device_.PrepareDraw(false);
  const int64_t start = DeviceClockTicks();
  int32_t primitives = 0;
  switch (primitiveKind_) {
    case kDynamicIndexedTriangles:
      ORRERY_ES(glDrawElements)(GL_TRIANGLES, indexCount_, GL_UNSIGNED_SHORT, indices_);
      primitives = indexCount_ / 3;
      break;
    case kDynamicTriangleStrip:
      ORRERY_ES(glDrawArrays)(GL_TRIANGLE_STRIP, 0, vertexCount_);
      primitives = vertexCount_ - 2;
      break;
    case kDynamicQuads: {
      // Quad chunks carry no indices of their own. The shared list is built at the first quad draw
      // and kept until the buffer is destroyed, as its pattern is the same for every chunk.
      if (quadIndices_ == nullptr) {
        quadIndices_ = static_cast<uint16_t*>(
            ORRERY_ALLOC_ALIGNED(static_cast<size_t>(kGlesQuadIndexQuads) * 12, 32, kLabelVertexData));
        if (quadIndices_ == nullptr) return;
        BuildQuadIndices(quadIndices_, kGlesQuadIndexQuads);
      }
      // Never more indices than the shared array holds.
      ORRERY_ES(glDrawElements)(GL_TRIANGLES, std::min(vertexCount_ / 2 * 3, kGlesQuadIndexQuads * 6),
                                GL_UNSIGNED_SHORT, quadIndices_);
      primitives = vertexCount_ / 2;
      break;
    }
    case kDynamicIndexedTriangleStrip:
      ORRERY_ES(glDrawElements)(GL_TRIANGLE_STRIP, indexCount_, GL_UNSIGNED_SHORT, indices_);
      // Can be negative for a strip too short to form a triangle; CountDraw turns that into zero.
      primitives = indexCount_ - 2;
      break;
    default: break;
  }
  device_.CountDraw(primitives, vertexCount_, DeviceClockTicks() - start);
}

}  // namespace orrery
