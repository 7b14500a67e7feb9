// Vertex data of the OpenGL ES 2 device: vertex attributes, its vertex
// buffers, the dynamic buffer with its rings and the recorded primitives.
#include "gfx/gl/gles2/Gles2VertexBuffers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/gles2/Gles2Calls.h"
#include "gfx/gl/gles2/Gles2Names.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceClock.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/vertex/QuadIndices.h"

namespace orrery {

namespace names = gles2_names;

namespace {

// Feeds geometry to GL from mesh buffers, per-frame chunks and vertices recorded one by one, and
// counts the draws. Mesh data keeps a system-memory copy that is uploaded to one buffer, or to
// three that take turns when a stream is dynamic. Chunks and recorded vertices are written to
// staging memory and uploaded to the next buffer of a ring. Where the client-array capability is
// set, dynamic data skips the buffers and GL reads system memory directly. Mesh and chunk draws
// share SetVertexAttribArrays, which tracks the enabled inputs, and every draw calls PrepareDraw
// before the GL call.
constexpr GLenum kHalfFloat = 0x8D61;
// Indexed by topology. Entry 2, quads, is a triangle list because ES 2 has no quads; DrawIndexed
// turns them into triangles first.
constexpr GLenum kModes[6] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLES, GL_LINES, GL_LINE_STRIP, GL_POINTS};
// The default vertex format of dynamic geometry: floats but the colour.
constexpr int32_t kDefaultCounts[kVertexChannelCount] = {3, 3, 4, 2, 2, 4};
// Parallel to kDefaultCounts: channel 2, the colour, is four unsigned bytes, so it takes 4 bytes
// where four floats would take 16.
constexpr uint32_t kDefaultTypes[kVertexChannelCount] = {GL_FLOAT, GL_FLOAT, GL_UNSIGNED_BYTE,
                                                         GL_FLOAT, GL_FLOAT, GL_FLOAT};
// Attribute a is fed from batch slot kAttributeSlots[a].
constexpr int32_t kAttributeSlots[11] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12};
// Bit of the enabled set that marks a generated-coordinate input of unit i.
constexpr uint32_t GeneratedBit(int32_t unit) { return 1u << (16 + unit); }
constexpr float kColorScale = 255.0f;
// Once a run is longer than this, AddRecordedVertex looks for a place to split it. The quad index
// table limits how far a run may grow: it holds 1024 quads, and a quad run is split at 2044
// vertices, which is 511 quads.
constexpr int32_t kRecordedLimit = 2043;

// Derives the primitive count for the statistics from the index count. Quads converted by
// DrawIndexed arrive as triangle lists, so 4 quad indices have become 6 and count as 2 triangles.
// A strip of 5 gives 3 triangles; a strip that is too short gives a negative number, which
// CountDraw raises to zero.
int32_t Primitives(int32_t topology, int32_t count) {
  switch (topology) {
    case 0: return count / 3;
    case 1: return count - 2;
    case 2: return count / 3;
    case 3: return count / 2;
    case 4: return count - 1;
    case 5: return count;
    default: return 0;
  }
}

// Rounds up to a multiple of step, which must not be zero: 2400 with a step of 1024 gives 3072.
uint32_t RoundUp(uint32_t value, uint32_t step) { return (value + step - 1) / step * step; }

// Writes two triangles for each quad of four consecutive vertices. Quad 1 starts at vertex 4 and
// gives 5, 6, 4 and 6, 7, 4, which share the edge from 6 to 4. Vertex numbers have 16 bits, so no
// more than 16384 quads can be addressed; out needs room for six entries a quad.
void FillQuadIndices(uint16_t* out, int32_t quads) {
  for (int32_t q = 0; q < quads; ++q) {
    const uint16_t v = static_cast<uint16_t>(q * 4);
    uint16_t* o = out + q * 6;
    o[0] = v + 1;
    o[1] = v + 2;
    o[2] = v;
    o[3] = v + 2;
    o[4] = v + 3;
    o[5] = v;
  }
}

}  // namespace

// --- Attributes ---

void Gles2RenderDevice::CountDraw(int32_t primitives, int32_t vertices, int64_t ticks) {
  DeviceFrameStats& stats = GetFrameStats();
  // Counters change only while statistics are being collected. Ticks cover the time spent
  // submitting the GL call, not the time the GPU takes to draw.
  if (stats.collecting == 0) return;
  ++stats.counters.drawCalls;
  stats.counters.primitives += std::max(primitives, 0);
  stats.counters.vertices += vertices;
  stats.counters.drawSubmitTicks += ticks;
}

// Points the shader inputs at the vertex channels. For each input it finds the batch slot, then
// the channel that feeds the slot, and skips slots without usable data. Addresses are offsets when
// a vertex buffer is bound and real pointers when none is, so the caller must have bound the right
// GL_ARRAY_BUFFER before, as glVertexAttribPointer captures that binding.
void Gles2RenderDevice::SetVertexAttribArrays(const VertexBatchLayout& layout,
                                              const uint8_t* const addresses[kVertexChannelCount],
                                              const uint32_t strides[kVertexChannelCount],
                                              const int32_t counts[kVertexChannelCount],
                                              const uint32_t types[kVertexChannelCount], uint32_t missing) {
  uint32_t fed = layout.targetMask;
  constexpr int32_t kDefaultSlots[kVertexChannelCount] = {1, 3, 2, 5, 6, 7};
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    // A channel missing from the vertex data takes its default slot out of the fed set. If channel
    // 1 is missing, bit 3 is cleared and attribute 2, which reads slot 3, is not fed.
    if ((missing & (1u << c)) != 0) fed &= ~(1u << kDefaultSlots[c]);
  }
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  uint32_t enabled = 0;
  for (int32_t a = 0; a < 11 && a < caps.maxVertexAttribs; ++a) {
    const int32_t slot = kAttributeSlots[a];
    const uint8_t source = layout.slots[slot];
    // The source is checked against the channel count before counts and types are indexed with it.
    // A channel with an unsupported format has count and type 0 and is left out here.
    const bool feed = (fed & (1u << slot)) != 0 && source < kVertexChannelCount && counts[source] > 0 &&
                      types[source] != 0;
    const uint32_t bit = 1u << a;
    if (feed) {
      // enabledAttribs_ holds what the last call left enabled, so an input already on is not
      // enabled again.
      if ((enabledAttribs_ & bit) == 0) ORRERY_ES(glEnableVertexAttribArray)(static_cast<GLuint>(a));
      // Attribute 1 is the colour, whose bytes 0 to 255 must arrive in the shader as 0 to 1.
      // Signed bytes in later inputs are scaled to -1 to 1; floats in them are passed as they are.
      const bool normalized = a == 1 || (a >= 2 && types[source] == GL_BYTE);
      ORRERY_ES(glVertexAttribPointer)(static_cast<GLuint>(a), counts[source], types[source],
                                       normalized ? GL_TRUE : GL_FALSE, static_cast<GLsizei>(strides[source]),
                                       addresses[source]);
      enabled |= bit;
    } else if ((enabledAttribs_ & bit) != 0) {
      // An input that this draw does not feed must be switched off, or GL would go on reading
      // through the pointer of an earlier draw, whose memory may be gone.
      ORRERY_ES(glDisableVertexAttribArray)(static_cast<GLuint>(a));
    }
  }
  // Generated coordinates: the position or the normal goes into the unit's
  // coordinate input and its texture matrix makes the coordinates.
  const int32_t units = std::min(caps.maxTextureUnits, kGles2Units);
  auto feedGenerated = [&](bool any, int32_t channel, bool (Gles2RenderDevice::*uses)(int32_t)) {
    if (!any || (layout.sourceMask & (1u << channel)) == 0 || counts[channel] <= 0) return;
    // Unit i reads its coordinates from attribute 3 + i, after position, colour and normal. Units
    // beyond the device's attribute count are left out.
    for (int32_t i = 0; i < units && 3 + i < caps.maxVertexAttribs; ++i) {
      if (!(this->*uses)(i)) continue;
      const GLuint a = static_cast<GLuint>(3 + i);
      if ((enabled & (1u << a)) == 0 && (enabledAttribs_ & (1u << a)) == 0) ORRERY_ES(glEnableVertexAttribArray)(a);
      // Replaces the pointer the first loop may have set for this input, so generated coordinates
      // win over stored ones.
      ORRERY_ES(glVertexAttribPointer)(a, counts[channel], types[channel], GL_FALSE,
                                       static_cast<GLsizei>(strides[channel]), addresses[channel]);
      // The generated bit lies 16 places up, clear of the attribute bits 0 to 10. Unit 2 thus sets
      // bit 5 and bit 18.
      enabled |= (1u << a) | GeneratedBit(i);
    }
  };
  feedGenerated(UsesTexCoordArrays(), kChannelPosition, &Gles2RenderDevice::UsesTexCoordArray);
  feedGenerated(UsesSecondTexCoordArrays(), kChannelNormal, &Gles2RenderDevice::UsesSecondTexCoordArray);
  enabledAttribs_ = enabled;
}

void Gles2RenderDevice::DisableAllVertexAttribs() {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // Switches the inputs off without looking at enabledAttribs_, so it also works when that record
  // does not match GL. Zero capability values are raised to at least one unit and eleven
  // attributes for the same purpose.
  for (GLuint a : {0u, 2u, 1u}) ORRERY_ES(glDisableVertexAttribArray)(a);
  const int32_t units = std::min(std::max(caps.maxTextureUnits, 1), kGles2Units);
  for (int32_t i = 0; i < units && 3 + i < std::max(caps.maxVertexAttribs, 11); ++i) {
    ORRERY_ES(glDisableVertexAttribArray)(static_cast<GLuint>(3 + i));
  }
  // Matches the record to GL, so that the next SetVertexAttribArrays enables what it needs from
  // nothing.
  enabledAttribs_ = 0;
}

GpuVertexBuffer* Gles2RenderDevice::CreateVertexBuffer() {
  auto* buffer = ORRERY_NEW(Gles2VertexBuffer, kLabelDeviceObjects, *this);
  // The device keeps track of its vertex buffers; a failed allocation is not registered and is
  // returned as null.
  if (buffer != nullptr) RegisterVertexBuffer(buffer);
  return buffer;
}

void Gles2RenderDevice::DeleteVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  // Unregistered before it is deleted, so that the device does not keep a pointer to freed memory.
  UnregisterVertexBuffer(buffer);
  ORRERY_DELETE(buffer, kLabelDeviceObjects);
}

DynamicVertexBufferBase* Gles2RenderDevice::GetDynamicVertexBuffer() {
  // Made at the first request and shared afterwards by the chunks, the recorded primitives and the
  // custom index draws. If the allocation fails, null is returned and the next call tries again,
  // so callers have to test for null.
  if (dynamicBuffer_ == nullptr) dynamicBuffer_ = ORRERY_NEW(Gles2DynamicVertexBuffer, kLabelDeviceObjects, *this);
  return dynamicBuffer_;
}

// --- Recorded primitives ---

void Gles2RenderDevice::BeginRecordedPrimitives(PrimitiveTopology kind) {
  // Starts a new run and drops vertices left from an unfinished one. The current normal, colour
  // and coordinates are kept and go on applying to the vertices that follow.
  recordedMode_ = kind;
  recorded_.Clear();
}

void Gles2RenderDevice::AddRecordedVertex(float x, float y, float z) {
  const int32_t count = static_cast<int32_t>(recorded_.Size());
  // Splits a long run where no primitive is cut: at a multiple of 3 for triangles, of 4 for the
  // other kinds. Triangles are thus split at 2046 vertices, as 2043 does not exceed the limit, and
  // quads, lines and strips at 2044.
  if (count > kRecordedLimit && count % (recordedMode_ == 0 ? 3 : 4) == 0) {
    const int32_t mode = recordedMode_;
    // A strip goes on from its last two vertices, or the two triangles
    // between the runs would be missing. The run ends after an even number
    // of vertices, so the next run's triangles keep their winding.
    const auto carried = recorded_.Size();
    // Copied out before the run ends, because EndRecordedPrimitives clears the list. The mode is
    // saved beforehand and passed back in to go on with the same kind.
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
  // A vertex takes a copy of the whole current state, so normals, colours and coordinates have to
  // be set before the position that completes it.
  recorded_.PushBack(currentVertex_);
}

void Gles2RenderDevice::SetRecordedNormal(float x, float y, float z) {
  currentVertex_.normal[0] = x;
  currentVertex_.normal[1] = y;
  currentVertex_.normal[2] = z;
}

void Gles2RenderDevice::SetRecordedColor(float r, float g, float b, float a) {
  const float values[4] = {r, g, b, a};
  for (int32_t i = 0; i < 4; ++i) {
    // Clamped before the conversion, because casting a float outside the byte's range is undefined
    // in C++. Values above 1 give 255 and negative ones 0.
    currentVertex_.color[i] = static_cast<uint8_t>(std::clamp(values[i], 0.0f, 1.0f) * kColorScale);
  }
}

void Gles2RenderDevice::SetRecordedTexCoordAllUnits(float s, float t, float r) {
  // The count is held within the array in the vertex, even if the device reports more coordinate
  // sets than there are units here.
  const int32_t units = std::clamp(GetGraphicsCapabilities().maxTextureCoords, 0, kGles2Units);
  for (int32_t i = 0; i < units; ++i) {
    currentVertex_.texCoords[i][0] = s;
    currentVertex_.texCoords[i][1] = t;
    currentVertex_.texCoords[i][2] = r;
  }
}

void Gles2RenderDevice::SetRecordedTexCoord(int32_t unit, float s, float t, float r) {
  // The unit indexes a fixed array in the current vertex, so a number outside it is reported and
  // dropped before the write.
  if (unit < 0 || unit >= kGles2Units) {
    ReportErrorString(FormatString(names::kTexCoordUnitFormat, unit), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  currentVertex_.texCoords[unit][0] = s;
  currentVertex_.texCoords[unit][1] = t;
  currentVertex_.texCoords[unit][2] = r;
}

// Draws the recorded run and empties it. The vertices go through the dynamic buffer's memory, are
// bound at fixed attribute positions and drawn by kind, after which the attribute and buffer
// bindings are reset. AddRecordedVertex also calls this in the middle of a long run.
void Gles2RenderDevice::EndRecordedPrimitives() {
  const int32_t n = static_cast<int32_t>(recorded_.Size());
  if (n == 0) return;
  // This path sets its inputs directly and not through SetVertexAttribArrays, so it starts with
  // everything off.
  DisableAllVertexAttribs();
  auto* dynamic = static_cast<Gles2DynamicVertexBuffer*>(GetDynamicVertexBuffer());
  if (dynamic == nullptr) return;
  const uint32_t bytes = static_cast<uint32_t>(n) * sizeof(Gles2RecordedVertex);
  uint8_t* memory = dynamic->AcquireStreamBuffer(GL_ARRAY_BUFFER, bytes);
  // Without memory the run is dropped, so that the list does not grow on with vertices that cannot
  // be drawn.
  if (memory == nullptr) {
    recorded_.Clear();
    return;
  }
  std::memcpy(memory, recorded_.Data(), bytes);
  const bool clientArrays = GetGraphicsCapabilities().useClientArraysForDynamic != 0;
  // The quad index buffer is created at the first quad draw. Its size is 1024 quads of 6 indices
  // of 2 bytes each. In client-array mode GL reads recordedQuadIndices_ itself, so no buffer is
  // needed.
  if (recordedMode_ == kTopologyQuads && recordedQuadBuffer_ == 0 && !clientArrays) {
    GLuint name = 0;
    ORRERY_ES(glGenBuffers)(1, &name);
    ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, name);
    ORRERY_ES(glBufferData)(GL_ELEMENT_ARRAY_BUFFER, 1024 * 12, recordedQuadIndices_, GL_STATIC_DRAW);
    recordedQuadBuffer_ = name;
  }
  // Passing 0 uploads the full size given to AcquireStreamBuffer. The upload has to follow the
  // copy above, since it sends the staging memory to GL. In client-array mode the result is 0,
  // which selects system memory below.
  const uint32_t buffer = dynamic->ReleaseStreamBuffer(0);
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, buffer);
  ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, recordedMode_ == kTopologyQuads ? recordedQuadBuffer_ : 0);
  // With a buffer bound, the pointers are byte offsets and start from null. Without one they must
  // be real addresses in the scratch memory.
  const uint8_t* base = clientArrays ? memory : nullptr;
  constexpr GLsizei kStride = sizeof(Gles2RecordedVertex);
  ORRERY_ES(glEnableVertexAttribArray)(0);
  ORRERY_ES(glVertexAttribPointer)(0, 3, GL_FLOAT, GL_FALSE, kStride, base + offsetof(Gles2RecordedVertex, position));
  ORRERY_ES(glEnableVertexAttribArray)(2);
  ORRERY_ES(glVertexAttribPointer)(2, 3, GL_FLOAT, GL_FALSE, kStride, base + offsetof(Gles2RecordedVertex, normal));
  ORRERY_ES(glEnableVertexAttribArray)(1);
  // The four colour bytes are normalized, so 255 reaches the shader as 1.0.
  ORRERY_ES(glVertexAttribPointer)(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, kStride,
                                   base + offsetof(Gles2RecordedVertex, color));
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t units = std::min(caps.maxTextureUnits, kGles2Units);
  for (int32_t i = 0; i < units && 3 + i < caps.maxVertexAttribs; ++i) {
    ORRERY_ES(glEnableVertexAttribArray)(static_cast<GLuint>(3 + i));
    // Coordinate sets lie one after another with three floats each, so unit 2 starts 24 bytes into
    // texCoords.
    ORRERY_ES(glVertexAttribPointer)(static_cast<GLuint>(3 + i), 3, GL_FLOAT, GL_FALSE, kStride,
                                     base + offsetof(Gles2RecordedVertex, texCoords) + i * 3 * sizeof(float));
  }
  // Sets bits 0 to 10, one for each of the eleven attributes, and none of the generated-coordinate
  // bits.
  enabledAttribs_ = 0x7FF;
  SetVertexColorPresent(true);
  PrepareDraw(true);
  const int64_t start = DeviceClockTicks();
  // Stays -1 for a kind that the switch does not draw, so nothing is counted for it.
  int32_t primitives = -1;
  switch (recordedMode_) {
    case kTopologyTriangles:
      ORRERY_ES(glDrawArrays)(GL_TRIANGLES, 0, n);
      primitives = n / 3;
      break;
    case kTopologyTriangleStrip:
      ORRERY_ES(glDrawArrays)(GL_TRIANGLE_STRIP, 0, n);
      primitives = n - 2;
      break;
    case kTopologyQuads:
      // Four vertices become six indices, so 8 vertices give 12 indices and 4 triangles. The
      // division comes first: an odd vertex is dropped before the multiplication.
      ORRERY_ES(glDrawElements)(GL_TRIANGLES, n / 2 * 3, GL_UNSIGNED_SHORT,
                                clientArrays ? static_cast<const void*>(recordedQuadIndices_) : nullptr);
      primitives = n / 2;
      break;
    case kTopologyLines:
      ORRERY_ES(glDrawArrays)(GL_LINES, 0, n);
      primitives = n / 2;
      break;
    default: break;
  }
  if (primitives >= 0) CountDraw(primitives, n, DeviceClockTicks() - start);
  // Unbound so that later code which passes client pointers does not have them taken as offsets
  // into these buffers.
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
  ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
  DisableAllVertexAttribs();
  recorded_.Clear();
}

// --- Gles2VertexBuffer ---

Gles2VertexBuffer::~Gles2VertexBuffer() {
  // The owner must delete the object while its GL context is current, since these names belong to
  // that context.
  for (uint32_t& id : buffers_) {
    if (id != 0) ORRERY_ES(glDeleteBuffers)(1, &id);
  }
  if (indexBuffer_ != 0) ORRERY_ES(glDeleteBuffers)(1, &indexBuffer_);
}

// Writes the system-memory copy into one buffer, or into all three if the second exists, so that
// whichever of them is drawn next holds complete data. With sizeChanged the storage is allocated
// anew; otherwise it is overwritten in place, which needs storage of usedSize_ bytes.
void Gles2VertexBuffer::Upload(bool sizeChanged) {
  const int32_t n = buffers_[1] != 0 ? 3 : 1;
  for (int32_t i = 0; i < n; ++i) {
    ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, buffers_[i]);
    if (sizeChanged) {
      ORRERY_ES(glBufferData)(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(usedSize_), data_, usage_);
    } else {
      ORRERY_ES(glBufferSubData)(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(usedSize_), data_);
    }
    DeviceFrameStats& stats = device_.GetFrameStats();
    if (stats.collecting != 0) {
      // Counted once per buffer: a dynamic mesh of 1000 bytes adds three uploads and 3000 bytes.
      ++stats.counters.vertexBufferUploads;
      stats.counters.vertexBufferUploadBytes += usedSize_;
    }
    ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
  }
  // Remembered so that UpdateVertexData can tell whether the storage in GL still has the right
  // size.
  uploadedSize_ = usedSize_;
}

// Takes over new vertex data and layout, then decides where the data lives. Static data gets one
// buffer, dynamic data three, and dynamic data in client-array mode none. The old size is read
// first because copying the streams changes usedSize_.
void Gles2VertexBuffer::UpdateVertexData(const VertexBufferData& data) {
  const uint32_t oldSize = usedSize_;
  CopyAllStreams(data);
  std::memcpy(channels_, data.layout.channels, sizeof(channels_));
  const bool dynamic = HasStreamWithMode(kStreamDynamic);
  usage_ = dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW;
  const bool clientArrays = GetGraphicsCapabilities().useClientArraysForDynamic != 0;
  const bool useBuffers = !dynamic || !clientArrays;
  // Compared with the last upload as well, because the size may have changed while there was
  // nothing to upload.
  bool sizeChanged = usedSize_ != oldSize || usedSize_ != uploadedSize_;
  if (!useBuffers) {
    for (uint32_t& id : buffers_) {
      if (id != 0) ORRERY_ES(glDeleteBuffers)(1, &id);
      // A zero name makes DrawBuffers pass pointers into system memory.
      id = 0;
    }
  } else if (data_ != nullptr) {
    const int32_t n = dynamic ? 3 : 1;
    // Brings the number of buffers to n when the data changes between static and dynamic. A new
    // buffer has no storage yet, so creating one forces a full upload even if the size is the
    // same.
    for (int32_t i = 0; i < 3; ++i) {
      if (i < n && buffers_[i] == 0) {
        ORRERY_ES(glGenBuffers)(1, &buffers_[i]);
        sizeChanged = true;
      } else if (i >= n && buffers_[i] != 0) {
        ORRERY_ES(glDeleteBuffers)(1, &buffers_[i]);
        buffers_[i] = 0;
      }
    }
    Upload(sizeChanged);
  }
  // The buffers now hold equal data, so drawing restarts with the first, which exists in the
  // static case too.
  current_ = 0;
}

void Gles2VertexBuffer::UpdateIndexData(const IndexBufferData& data) {
  // A null pointer counts as no indices, and a negative count as zero, so the copy below gets an
  // empty range.
  indexCount_ = data.indices != nullptr ? std::max(data.indexCount, 0) : 0;
  indices_.assign(data.indices, data.indices + indexCount_);
  // The largest index over the whole list lets DrawIndexed accept a draw with one comparison in
  // the usual case.
  highestIndex_ = 0;
  for (uint16_t index : indices_) highestIndex_ = std::max<uint32_t>(highestIndex_, index);
  // In this mode the indices are read from indices_, so the GL buffer is removed and a zero name
  // tells DrawIndexed to use the system copy.
  if (AreIndicesDynamic() && GetGraphicsCapabilities().useClientArraysForDynamic != 0) {
    if (indexBuffer_ != 0) ORRERY_ES(glDeleteBuffers)(1, &indexBuffer_);
    indexBuffer_ = 0;
    return;
  }
  if (indexBuffer_ == 0) ORRERY_ES(glGenBuffers)(1, &indexBuffer_);
  ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  indexBytes_ = static_cast<uint32_t>(indexCount_) * 2;
  ORRERY_ES(glBufferData)(GL_ELEMENT_ARRAY_BUFFER, indexBytes_, indexCount_ > 0 ? indices_.data() : nullptr,
                          GL_STATIC_DRAW);
  // Unbound because with an index buffer bound, GL would read the index pointer of a client-side
  // draw as an offset.
  ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void Gles2VertexBuffer::RecreateAfterContextLoss() {
  const bool dynamic = HasStreamWithMode(kStreamDynamic);
  const bool clientArrays = GetGraphicsCapabilities().useClientArraysForDynamic != 0;
  // The names died with the old context. They are set to zero without being deleted, as the same
  // numbers could belong to other objects in the new context.
  for (uint32_t& id : buffers_) id = 0;
  if (data_ != nullptr && !(dynamic && clientArrays)) {
    const int32_t n = dynamic ? 3 : 1;
    for (int32_t i = 0; i < n; ++i) ORRERY_ES(glGenBuffers)(1, &buffers_[i]);
    // New buffers have no storage, so the upload must allocate it; the data comes from the copy in
    // system memory.
    Upload(true);
  }
  indexBuffer_ = 0;
  if (indexCount_ > 0) {
    ORRERY_ES(glGenBuffers)(1, &indexBuffer_);
    ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    ORRERY_ES(glBufferData)(GL_ELEMENT_ARRAY_BUFFER, indexBytes_, indices_.data(), GL_STATIC_DRAW);
    ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
}

bool Gles2VertexBuffer::MapStream(VertexStreamMapping& mapping, int32_t stream) {
  const bool dynamic = HasStreamWithMode(kStreamDynamic);
  // Dynamic data moves on to the next of three buffers, 0, 1, 2 and back to 0, so the write does
  // not touch the one the last draw may still be reading and the driver need not wait. UnmapStream
  // then fills the buffer chosen here, so the calls must come in pairs.
  current_ = dynamic && buffers_[1] != 0 ? (current_ + 1) % 3 : 0;
  // The data are written into system memory and uploaded at unmap.
  return SystemMemoryVertexBuffer::MapStream(mapping, stream);
}

void Gles2VertexBuffer::UnmapStream(int32_t stream) {
  SystemMemoryVertexBuffer::UnmapStream(stream);
  const uint32_t id = buffers_[current_];
  if (id == 0 || data_ == nullptr) return;
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, id);
  // The whole block is sent even if a single stream was mapped. The buffer just selected missed
  // the updates that went to the other two, and this brings it up to date in full.
  ORRERY_ES(glBufferSubData)(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(usedSize_), data_);
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
}

// Draws a range of the mesh's own indices after checking it against the indices and vertices held.
// A range that does not fit is dropped without a report.
void Gles2VertexBuffer::DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset,
                                    int32_t indexCount, PrimitiveTopology topology, int32_t, int32_t vertexCount) {
  if (indexCount_ == 0 || indexCount <= 0 || topology < 0 || topology > kTopologyPoints) return;
  // The offset is in bytes and an index has two, so an odd offset cannot be right. The sum is
  // taken in 64 bits, so a large offset and count cannot wrap and pass the test.
  const uint64_t first = firstIndexByteOffset / 2;
  if ((firstIndexByteOffset & 1u) != 0 || first + static_cast<uint64_t>(indexCount) > static_cast<uint64_t>(indexCount_)) {
    return;
  }
  // No index may reach past the vertices held (checked once for all of
  // them when every index is in range).
  if (highestIndex_ >= vertexCount_) {
    // Some index in the list is too large, but it may lie outside this range, so the range is
    // searched before the draw is given up.
    for (int32_t i = 0; i < indexCount; ++i) {
      if (indices_[first + i] >= vertexCount_) return;
    }
  }
  if (topology == kTopologyQuads) {
    // Four indices form a quad, and the remainder is dropped: 10 indices give 2 quads. Each needs
    // 6 indices of 2 bytes, hence the 12 bytes a quad.
    const int32_t quads = indexCount / 4;
    if (quads == 0) return;
    auto* triangles = static_cast<uint16_t*>(ORRERY_ALLOC_ALIGNED(static_cast<size_t>(quads) * 12, 4, kLabelVertexData));
    if (triangles == nullptr) return;
    const int32_t written = QuadsToTriangleIndices16(triangles, quads * 12, indices_.data() + first, quads);
    // A zero buffer name makes GL read the temporary array directly. It is consumed during the
    // draw call, so the memory can be freed right afterwards.
    DrawBuffers(layout, triangles, 0, written, topology, vertexCount);
    ORRERY_FREE(triangles, kLabelVertexData);
    return;
  }
  if (indexBuffer_ != 0) {
    // With the index buffer bound, the pointer argument is the byte offset into it, so the offset
    // is passed as it came and not halved.
    DrawBuffers(layout, reinterpret_cast<const uint16_t*>(uintptr_t{firstIndexByteOffset}), indexBuffer_, indexCount,
                topology, vertexCount);
  } else {
    DrawBuffers(layout, indices_.data() + first, 0, indexCount, topology, vertexCount);
  }
}

// Draws the mesh's vertices with indices supplied for this one call. There is no stored maximum
// for them, so each index is compared with the vertex count before the draw.
void Gles2VertexBuffer::DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                                          PrimitiveTopology topology, uint32_t, uint32_t, int32_t vertexCount) {
  if (indices == nullptr || indexCount <= 0 || topology < 0 || topology > kTopologyPoints) return;
  for (int32_t i = 0; i < indexCount; ++i) {
    if (indices[i] >= vertexCount_) return;
  }
  if (GetGraphicsCapabilities().useClientArraysForDynamic != 0) {
    DrawBuffers(layout, indices, 0, indexCount, topology, vertexCount);
    return;
  }
  // Outside client-array mode the indices go through the index rings.
  auto* dynamic = static_cast<Gles2DynamicVertexBuffer*>(device_.GetDynamicVertexBuffer());
  const uint32_t bytes = static_cast<uint32_t>(indexCount) * 2;
  uint8_t* memory = dynamic != nullptr ? dynamic->AcquireStreamBuffer(GL_ELEMENT_ARRAY_BUFFER, bytes) : nullptr;
  if (memory == nullptr) return;
  std::memcpy(memory, indices, bytes);
  // The indices have to be in the staging memory before this call uploads them. Zero means there
  // is no buffer to draw from, and the null pointer passed below would then be read as an address.
  const uint32_t indexBuffer = dynamic->ReleaseStreamBuffer(bytes);
  if (indexBuffer == 0) return;
  DrawBuffers(layout, nullptr, indexBuffer, indexCount, topology, vertexCount);
}

// Common end of the mesh draws. It binds the buffers, describes the channels to the device,
// prepares the state and draws. If indexBuffer is zero, indices is a real address; otherwise it is
// an offset into that buffer.
void Gles2VertexBuffer::DrawBuffers(const VertexBatchLayout& layout, const uint16_t* indices, uint32_t indexBuffer,
                                    int32_t indexCount, PrimitiveTopology topology, int32_t vertexCount) {
  // The mesh counts as coloured only if the batch takes its colour slot from the colour channel
  // and the mesh has that channel.
  device_.SetVertexColorPresent(layout.slots[kBatchSlotColor] == kChannelColor &&
                                channels_[kChannelColor].dimension != 0);
  const uint32_t vertexBuffer = buffers_[current_];
  ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, vertexBuffer);
  const uint8_t* addresses[kVertexChannelCount] = {};
  uint32_t strides[kVertexChannelCount] = {};
  // With a vertex buffer the channels are given as offsets from its start, otherwise as pointers
  // into the system copy. Both go through the same address array.
  if (vertexBuffer != 0) {
    uint32_t offsets[kVertexChannelCount] = {};
    GetChannelOffsets(offsets, strides);
    for (int32_t c = 0; c < kVertexChannelCount; ++c) addresses[c] = reinterpret_cast<const uint8_t*>(uintptr_t{offsets[c]});
  } else {
    GetChannelPointers(addresses, strides);
  }
  int32_t counts[kVertexChannelCount] = {};
  uint32_t types[kVertexChannelCount] = {};
  uint32_t present = 0;
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    const VertexChannelDesc& desc = channels_[c];
    if (desc.dimension == 0) continue;
    present |= 1u << c;
    switch (desc.format) {
      case kVertexFormatFloat: types[c] = GL_FLOAT; counts[c] = desc.dimension; break;
      case kVertexFormatHalf: types[c] = kHalfFloat; counts[c] = desc.dimension; break;
      // A packed colour is four bytes whatever its dimension says, so the count is fixed.
      case kVertexFormatColor32: types[c] = GL_UNSIGNED_BYTE; counts[c] = 4; break;
      case kVertexFormatByte: types[c] = GL_BYTE; counts[c] = desc.dimension; break;
      default:
        // After the report, count and type stay 0 for this channel, and SetVertexAttribArrays then
        // feeds nothing from it.
        ReportErrorString(FormatString(names::kVertexFormatFormat, desc.format), 0, __FILE__, __LINE__, kReportError);
        break;
    }
  }
  // The last argument is the set of channels the batch wants but the mesh lacks. With a source
  // mask of 0b1011 and channels 0 and 1 present, it is 0b1000.
  device_.SetVertexAttribArrays(layout, addresses, strides, counts, types, layout.sourceMask & ~present);
  device_.PrepareDraw(false);
  const int64_t start = DeviceClockTicks();
  ORRERY_ES(glDrawElements)(kModes[topology], indexCount, GL_UNSIGNED_SHORT, indices);
  device_.CountDraw(Primitives(topology, indexCount), vertexCount, DeviceClockTicks() - start);
  ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// --- Gles2DynamicVertexBuffer ---

namespace {

// Builds a ring of equally large buffers with one shared staging block. Writers fill the staging
// block, and Finish copies it to the next buffer in turn, so that data of earlier draws is left
// alone while the GPU may still need it.
StreamBufferRing* MakeRing(uint32_t target, uint32_t size, int32_t count) {
  auto* ring = ORRERY_NEW(StreamBufferRing, kLabelVertexData);
  if (ring == nullptr) return nullptr;
  size = RoundUp(size, 8);
  ring->target = target;
  ring->count = count;
  ring->ids = static_cast<uint32_t*>(ORRERY_ALLOC_ALIGNED(sizeof(uint32_t) * count, 4, kLabelVertexData));
  ring->sizes = static_cast<uint32_t*>(ORRERY_ALLOC_ALIGNED(sizeof(uint32_t) * count, 4, kLabelVertexData));
  ring->staging = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(size, 32, kLabelVertexData));
  if (ring->ids == nullptr || ring->sizes == nullptr || ring->staging == nullptr) return ring;
  std::memset(ring->staging, 0, size);
  ring->capacity = size;
  ORRERY_ES(glGenBuffers)(count, ring->ids);
  for (int32_t i = 0; i < count; ++i) {
    ring->sizes[i] = size;
    ORRERY_ES(glBindBuffer)(target, ring->ids[i]);
    // Storage is allocated up front, filled with the zeroed staging block, so that Finish can
    // overwrite it in place for data that fits.
    ORRERY_ES(glBufferData)(target, size, ring->staging, GL_STREAM_DRAW);
  }
  ORRERY_ES(glBindBuffer)(target, 0);
  return ring;
}

void FreeRing(StreamBufferRing* ring) {
  if (ring == nullptr) return;
  if (ring->ids != nullptr) {
    // The buffers have to be deleted before the array that holds their names is freed.
    ORRERY_ES(glDeleteBuffers)(ring->count, ring->ids);
    ORRERY_FREE(ring->ids, kLabelVertexData);
  }
  if (ring->sizes != nullptr) ORRERY_FREE(ring->sizes, kLabelVertexData);
  if (ring->staging != nullptr) ORRERY_FREE(ring->staging, kLabelVertexData);
  ORRERY_DELETE(ring, kLabelVertexData);
}

// Makes sure of at least the requested bytes. The old contents are not kept: the block is freed
// before the new one is allocated, so pointers handed out earlier become invalid. On failure the
// size becomes 0, in step with the null pointer, so the next call allocates again.
bool Grow(uint8_t*& memory, uint32_t& size, uint32_t bytes) {
  if (bytes <= size && memory != nullptr) return true;
  if (memory != nullptr) ORRERY_FREE(memory, kLabelVertexData);
  memory = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(bytes, 32, kLabelVertexData));
  size = memory != nullptr ? bytes : 0;
  return memory != nullptr;
}

}  // namespace

Gles2DynamicVertexBuffer::Gles2DynamicVertexBuffer(Gles2RenderDevice& device) : device_(device) {
  // The mode is fixed by the capability: either two scratch blocks that GL reads directly, or a
  // small and a large ring for vertices and the same for indices. Indices 0 and 1 are the vertex
  // rings, 2 and 3 the index rings, an order ChooseRing relies on.
  if (ClientArrays()) {
    Grow(scratchVertices_, scratchVertexBytes_, 8096);
    Grow(scratchIndices_, scratchIndexBytes_, 4096);
  } else {
    rings_[0] = MakeRing(GL_ARRAY_BUFFER, 8096, 32);
    rings_[1] = MakeRing(GL_ARRAY_BUFFER, 32768, 32);
    rings_[2] = MakeRing(GL_ELEMENT_ARRAY_BUFFER, 4096, 16);
    rings_[3] = MakeRing(GL_ELEMENT_ARRAY_BUFFER, 16384, 32);
  }
}

Gles2DynamicVertexBuffer::~Gles2DynamicVertexBuffer() {
  // The scratch blocks stay null in ring mode unless used, and rings stay unset in client-array
  // mode, so each is tested before it is freed.
  for (StreamBufferRing* ring : rings_) FreeRing(ring);
  if (scratchVertices_ != nullptr) ORRERY_FREE(scratchVertices_, kLabelVertexData);
  if (scratchIndices_ != nullptr) ORRERY_FREE(scratchIndices_, kLabelVertexData);
  if (quadIndexBuffer_ != 0) ORRERY_ES(glDeleteBuffers)(1, &quadIndexBuffer_);
  if (quadIndices_ != nullptr) ORRERY_FREE(quadIndices_, kLabelVertexData);
}

bool Gles2DynamicVertexBuffer::ClientArrays() const {
  return GetGraphicsCapabilities().useClientArraysForDynamic != 0;
}

// Prefers the small ring, so that little data does not use up large buffers. The next small buffer
// may be outgrown up to twice its size, as long as that stays below half of the next large one.
// With vertex buffers of 8096 and 32768 bytes the limits are 16192 and 16384: a request of 12288
// goes to the small ring, one of 20480 to the large.
StreamBufferRing* Gles2DynamicVertexBuffer::ChooseRing(uint32_t target, uint32_t bytes) {
  StreamBufferRing* small = rings_[target == GL_ARRAY_BUFFER ? 0 : 2];
  StreamBufferRing* large = rings_[target == GL_ARRAY_BUFFER ? 1 : 3];
  if (small == nullptr || small->ids == nullptr) return large;
  const uint32_t s = 2 * small->sizes[small->next];
  const uint32_t l = large != nullptr && large->ids != nullptr ? large->sizes[large->next] / 2 : 0;
  if (large != nullptr && large->ids != nullptr && (s < bytes || s >= l)) return large;
  return small;
}

uint8_t* Gles2DynamicVertexBuffer::Request(StreamBufferRing& ring, uint32_t bytes) {
  // Remembered for ReleaseStreamBuffer, which uploads this many bytes when it is given 0.
  ring.pending = bytes;
  if (ring.capacity < bytes) {
    // Only the staging block grows here; the GL buffer follows in Finish if the data turns out not
    // to fit.
    if (!Grow(ring.staging, ring.capacity, RoundUp(bytes, 8))) return nullptr;
  }
  return ring.staging;
}

void Gles2DynamicVertexBuffer::Finish(StreamBufferRing& ring, uint32_t bytes) {
  if (ring.ids == nullptr) return;
  // current is the buffer that holds the data just uploaded and that the draw must bind; next is
  // the one to fill after it. In a ring of 32, index 31 is followed by 0.
  ring.current = ring.next;
  ring.next = ring.next + 1 >= ring.count ? 0 : ring.next + 1;
  ORRERY_ES(glBindBuffer)(ring.target, ring.ids[ring.current]);
  // A buffer that is too small gets new storage of the exact size and keeps it, so sizes records
  // the change for later rounds. A larger one is overwritten from its start and keeps its size.
  if (ring.sizes[ring.current] < bytes) {
    ORRERY_ES(glBufferData)(ring.target, bytes, ring.staging, GL_STREAM_DRAW);
    ring.sizes[ring.current] = bytes;
  } else {
    ORRERY_ES(glBufferSubData)(ring.target, 0, bytes, ring.staging);
  }
  ORRERY_ES(glBindBuffer)(ring.target, 0);
}

// Returns memory to write into, to be followed by ReleaseStreamBuffer before the next acquire,
// since a single current ring is remembered. The pointer holds until the same memory is requested
// again.
uint8_t* Gles2DynamicVertexBuffer::AcquireStreamBuffer(uint32_t target, uint32_t bytes) {
  if (ClientArrays()) {
    uint8_t*& memory = target == GL_ARRAY_BUFFER ? scratchVertices_ : scratchIndices_;
    uint32_t& size = target == GL_ARRAY_BUFFER ? scratchVertexBytes_ : scratchIndexBytes_;
    return Grow(memory, size, bytes) ? memory : nullptr;
  }
  currentRing_ = ChooseRing(target, bytes);
  return currentRing_ != nullptr ? Request(*currentRing_, bytes) : nullptr;
}

uint32_t Gles2DynamicVertexBuffer::ReleaseStreamBuffer(uint32_t bytes) {
  if (ClientArrays() || currentRing_ == nullptr) return 0;
  StreamBufferRing& ring = *currentRing_;
  // Advances the ring and uploads. Zero stands for the full requested size, so a caller that wrote
  // less can pass the smaller number.
  Finish(ring, bytes != 0 ? bytes : ring.pending);
  ring.pending = 0;
  currentRing_ = nullptr;
  // Finish has made the filled buffer the current one, so its name is what the caller binds.
  return ring.current >= 0 && ring.current < ring.count && ring.ids != nullptr ? ring.ids[ring.current] : 0;
}

// Reserves room for a chunk of dynamic geometry and returns where to write it. The caller fills
// the memory, reports the amounts to ReleaseChunk and then calls DrawChunk. A false result means
// the sizes are out of range or memory ran out.
bool Gles2DynamicVertexBuffer::GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t kind,
                                        void** outVertices, uint16_t** outIndices) {
  locked_ = 1;
  // Bits beyond the known channels are cut off, since the stride and the offsets are worked out
  // from this mask.
  channelMask_ = channelMask & ((1u << kVertexChannelCount) - 1);
  primitiveKind_ = kind;
  stride_ = VertexDefaultStride(channelMask_);
  vertexRing_ = nullptr;
  indexRing_ = nullptr;
  if (outIndices != nullptr) *outIndices = nullptr;
  // These limits keep the byte counts below within 32 bits; 0x400000 indices take 8 MB.
  if (vertexCount < 0 || indexCount < 0 || vertexCount > 0x100000 || indexCount > 0x400000) return false;
  // An unknown vertex count reserves room for 8 vertices. Rounding to 1024 bytes often leaves
  // spare room: 100 vertices of 24 bytes need 2400 bytes and get 3072, enough for 128.
  const uint32_t vertexBytes = RoundUp(static_cast<uint32_t>(vertexCount == 0 ? 8 : vertexCount) * stride_, 1024);
  reservedVertexBytes_ = vertexBytes;
  uint8_t* vertices = nullptr;
  if (ClientArrays()) {
    if (!Grow(scratchVertices_, scratchVertexBytes_, vertexBytes)) return false;
    vertices = scratchVertices_;
  } else {
    vertexRing_ = ChooseRing(GL_ARRAY_BUFFER, vertexBytes);
    vertices = vertexRing_ != nullptr ? Request(*vertexRing_, vertexBytes) : nullptr;
    if (vertices == nullptr) return false;
  }
  if (outVertices != nullptr) *outVertices = vertices;
  // Kinds without their own indices, such as quads and plain strips, leave indexRing_ null, and
  // DrawChunk picks its index source by that.
  if (IsIndexedDynamicKind(kind) && indexCount > 0) {
    const uint32_t indexBytes = RoundUp(static_cast<uint32_t>(indexCount) * 2, 1024);
    uint8_t* indices = nullptr;
    if (ClientArrays()) {
      if (!Grow(scratchIndices_, scratchIndexBytes_, indexBytes)) return false;
      indices = scratchIndices_;
    } else {
      indexRing_ = ChooseRing(GL_ELEMENT_ARRAY_BUFFER, indexBytes);
      indices = indexRing_ != nullptr ? Request(*indexRing_, indexBytes) : nullptr;
      if (indices == nullptr) return false;
    }
    if (outIndices != nullptr) *outIndices = reinterpret_cast<uint16_t*>(indices);
  }
  return true;
}

// Takes the amounts really written and uploads that much. Between this call and DrawChunk the same
// ring must not be finished again, and the scratch memory not reused, because DrawChunk reads the
// ring's current buffer or the scratch block at that time.
void Gles2DynamicVertexBuffer::ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) {
  locked_ = 0;
  vertexCount_ = std::max(verticesWritten, 0);
  indexCount_ = std::max(indicesWritten, 0);
  // Never more than was reserved.
  if (stride_ > 0) vertexCount_ = std::min<int32_t>(vertexCount_, static_cast<int32_t>(reservedVertexBytes_ / stride_));
  // The limit is the room in the block that was written to: the ring's staging memory or the
  // scratch block. Two bytes make one index.
  const uint32_t indexRoom = indexRing_ != nullptr ? indexRing_->capacity : scratchIndexBytes_;
  indexCount_ = std::min<int32_t>(indexCount_, static_cast<int32_t>(indexRoom / 2));
  if (!ClientArrays()) {
    if (vertexRing_ != nullptr) Finish(*vertexRing_, static_cast<uint32_t>(vertexCount_ * stride_));
    if (indexRing_ != nullptr) Finish(*indexRing_, static_cast<uint32_t>(indexCount_) * 2);
  }
  if (vertexCount_ == 0 || (IsIndexedDynamicKind(primitiveKind_) && indexCount_ == 0)) {
    // An empty mask marks the chunk as having nothing to draw, and DrawChunk returns on it.
    channelMask_ = 0;
    return;
  }
  uint32_t offset = 0;
  const uint32_t base = ClientArrays() ? static_cast<uint32_t>(0) : 0;
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    if ((channelMask_ & (1u << c)) != 0) {
      // Channels are interleaved in channel order without gaps. Channels of 12, 4 and 8 bytes
      // start at 0, 12 and 16 in a vertex of 24 bytes; the writer must use the same order.
      offsets_[c] = base + offset;
      offset += static_cast<uint32_t>(VertexChannelDefaultSize(c));
    } else {
      offsets_[c] = 0;
    }
  }
}

// Draws the last released chunk. It may be called several times with different layouts, as the
// chunk's data, counts and offsets are left as they are.
void Gles2DynamicVertexBuffer::DrawChunk(const VertexBatchLayout& layout) {
  if (channelMask_ == 0) return;
  const bool client = ClientArrays();
  const uint32_t vertexBuffer =
      !client && vertexRing_ != nullptr && vertexRing_->current >= 0 ? vertexRing_->ids[vertexRing_->current] : 0;
  uint32_t indexBuffer = 0;
  const void* indices = nullptr;
  if (primitiveKind_ == kDynamicQuads) {
    // The quad indices are the same for every chunk, so they are built once, at the first quad
    // draw, and kept in system memory.
    if (quadIndices_ == nullptr) {
      quadIndices_ = static_cast<uint16_t*>(
          ORRERY_ALLOC_ALIGNED(static_cast<size_t>(kGles2QuadIndexQuads) * 12, 32, kLabelVertexData));
      if (quadIndices_ == nullptr) return;
      FillQuadIndices(quadIndices_, kGles2QuadIndexQuads);
    }
    if (!client) {
      // Also refilled here after a context loss, which resets the name to zero while quadIndices_
      // survives.
      if (quadIndexBuffer_ == 0) {
        ORRERY_ES(glGenBuffers)(1, &quadIndexBuffer_);
        ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, quadIndexBuffer_);
        ORRERY_ES(glBufferData)(GL_ELEMENT_ARRAY_BUFFER, kGles2QuadIndexQuads * 12, quadIndices_, GL_STATIC_DRAW);
      }
      indexBuffer = quadIndexBuffer_;
    } else {
      indices = quadIndices_;
    }
  } else if (indexRing_ != nullptr && indexRing_->current >= 0) {
    indexBuffer = indexRing_->ids[indexRing_->current];
  } else {
    indices = scratchIndices_;
  }
  // Bound before the attributes are set, because their pointers are taken relative to this buffer.
  // Zero makes them addresses in the scratch memory.
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, vertexBuffer);
  ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
  device_.SetVertexColorPresent((channelMask_ & (1u << kChannelColor)) != 0);
  device_.PrepareDraw(false);
  const uint8_t* addresses[kVertexChannelCount];
  uint32_t strides[kVertexChannelCount];
  int32_t counts[kVertexChannelCount];
  uint32_t types[kVertexChannelCount];
  const uint8_t* base = client ? scratchVertices_ : nullptr;
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    addresses[c] = base + offsets_[c];
    strides[c] = static_cast<uint32_t>(stride_);
    // A count of 0 tells SetVertexAttribArrays that the chunk does not contain the channel.
    counts[c] = (channelMask_ & (1u << c)) != 0 ? kDefaultCounts[c] : 0;
    types[c] = kDefaultTypes[c];
  }
  device_.SetVertexAttribArrays(layout, addresses, strides, counts, types, layout.sourceMask & ~channelMask_);
  const int64_t start = DeviceClockTicks();
  int32_t primitives = 0;
  switch (primitiveKind_) {
    case kDynamicIndexedTriangles:
      ORRERY_ES(glDrawElements)(GL_TRIANGLES, indexCount_, GL_UNSIGNED_SHORT, indices);
      primitives = indexCount_ / 3;
      break;
    case kDynamicTriangleStrip:
      ORRERY_ES(glDrawArrays)(GL_TRIANGLE_STRIP, 0, vertexCount_);
      primitives = vertexCount_ - 2;
      break;
    case kDynamicQuads:
      // Four vertices take six indices: 8 vertices give 12. The limit keeps the draw within the
      // prepared index table however many vertices were written.
      ORRERY_ES(glDrawElements)(GL_TRIANGLES, std::min(vertexCount_ / 2 * 3, kGles2QuadIndexQuads * 6),
                                GL_UNSIGNED_SHORT, indices);
      primitives = vertexCount_ / 2;
      break;
    case kDynamicIndexedTriangleStrip:
      ORRERY_ES(glDrawElements)(GL_TRIANGLE_STRIP, indexCount_, GL_UNSIGNED_SHORT, indices);
      primitives = indexCount_ - 2;
      break;
    default: break;
  }
  device_.CountDraw(primitives, vertexCount_, DeviceClockTicks() - start);
  // Both bindings go back to zero, so that a later draw from system memory is not read as offsets
  // into these buffers.
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
  ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void Gles2DynamicVertexBuffer::RecreateAfterContextLoss() {
  // The name is gone with the old context. Zero makes the next quad draw create and fill the
  // buffer again.
  quadIndexBuffer_ = 0;
  for (StreamBufferRing* ring : rings_) {
    if (ring == nullptr || ring->ids == nullptr) continue;
    // New names overwrite the old ones without deleting them, as the old context took its buffers
    // with it.
    ORRERY_ES(glGenBuffers)(ring->count, ring->ids);
    for (int32_t i = 0; i < ring->count; ++i) {
      ORRERY_ES(glBindBuffer)(ring->target, ring->ids[i]);
      // Storage is allocated at the recorded sizes, because Finish trusts them and overwrites in
      // place. The contents are not restored; a chunk has to be written anew before it is drawn.
      ORRERY_ES(glBufferData)(ring->target, ring->sizes[i], nullptr, GL_STREAM_DRAW);
    }
    ORRERY_ES(glBindBuffer)(ring->target, 0);
  }
}

}  // namespace orrery
