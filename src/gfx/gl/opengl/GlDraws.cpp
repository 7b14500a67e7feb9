// Client arrays, indexed draws with statistics, and the recorded
// immediate-mode primitives of the OpenGL device.
#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlVertexBuffers.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// Indexed by PrimitiveTopology, so the order must follow that enum. DrawIndexedChunks and
// EndRecordedPrimitives check the range before the lookup.
constexpr GLenum kTopologyModes[6] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_QUADS, GL_LINES, GL_LINE_STRIP, GL_POINTS};

GLenum ComponentType(int32_t format) {
  switch (format) {
    case kVertexFormatFloat: return GL_FLOAT;
    case kVertexFormatHalf: return GL_HALF_FLOAT;
    case kVertexFormatColor32: return GL_UNSIGNED_BYTE;
    case kVertexFormatByte: return GL_BYTE;
    default:
      ReportErrorString(FormatString(gltext::kBadVertexFormat, format), 0, __FILE__, __LINE__, kReportError);
      return 0;
  }
}

// First word of each record in recorded_. The operand sizes are not stored: Append's callers, both
// passes of DrawRecordedFromStream and DrawRecordedVertexByVertex must agree on them, so a new
// opcode needs a change in each.
enum RecordedOpcode : uint32_t {
  kRecordVertex = 0,
  kRecordNormal = 1,
  kRecordColor = 2,
  kRecordTexCoordAll = 3,
  kRecordTexCoord = 4,
};

}  // namespace

// Skips the call when the buffer is already bound. This holds only while array buffer bindings go
// through here or boundArrayBuffer_ is corrected afterwards, as ForgetBoundBuffer does.
void OpenGLRenderDevice::BindArrayBuffer(uint32_t buffer) {
  if (buffer == boundArrayBuffer_) return;
  gl::BindBuffer(GL_ARRAY_BUFFER, buffer);
  boundArrayBuffer_ = buffer;
}

void OpenGLRenderDevice::BindElementBuffer(uint32_t buffer) {
  if (buffer == boundElementBuffer_) return;
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
  boundElementBuffer_ = buffer;
}

// For a buffer that is being deleted. OpenGL itself resets the current context's binding of a
// deleted buffer to 0, and the remembered bindings follow that.
void OpenGLRenderDevice::ForgetBoundBuffer(uint32_t buffer) {
  if (boundArrayBuffer_ == buffer) boundArrayBuffer_ = 0;
  if (boundElementBuffer_ == buffer) boundElementBuffer_ = 0;
  // A later buffer may get the same name: its pointers are set afresh.
  for (ArrayPointer& array : arrayPointers_) {
    // A stride of -1 matches no valid stride, so the next SetArray for this target misses the
    // cache and issues the pointer call.
    if (array.buffer == buffer) array.stride = -1;
  }
}

void OpenGLRenderDevice::ForgetArrayPointers() {
  for (ArrayPointer& array : arrayPointers_) array = {nullptr, 0, 0, 0, -1};
}

// With buffer 0 bound, array and index pointers are addresses in client memory instead of offsets
// into a buffer.
void OpenGLRenderDevice::UnbindBuffers() {
  if (GetGraphicsCapabilities().hasVertexBufferObjects == 0) return;
  BindArrayBuffer(0);
  BindElementBuffer(0);
}

// Points one array at its data and marks it in wantedArrays_; ApplyArrayEnables later does the
// enabling. The pointer is an address or, with an array buffer bound, a byte offset, so the right
// buffer must be bound before this call. A target that the context cannot take is left unmarked.
void OpenGLRenderDevice::SetArray(int32_t target, const uint8_t* pointer, int32_t components, int32_t format,
                                  int32_t stride) {
  const GLenum type = ComponentType(format);
  // Packed colours are four unsigned bytes, whatever component count the caller passed.
  if (format == kVertexFormatColor32) components = 4;
  if (target <= 0 || target >= kGlArrayTargetCount) return;
  ArrayPointer& cached = arrayPointers_[target];
  // The bound buffer is part of the comparison because the same offset in another buffer means
  // other data. A hit saves the pointer call but must still mark the array as wanted for this
  // draw.
  if (cached.pointer == pointer && cached.buffer == boundArrayBuffer_ && cached.components == components &&
      cached.type == type && cached.stride == stride) {
    wantedArrays_ |= 1u << target;
    return;
  }
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (target == kBatchSlotPosition) {
    gl::VertexPointer(components, type, stride, pointer);
  } else if (target == kBatchSlotColor) {
    gl::ColorPointer(components, type, stride, pointer);
  } else if (target == kBatchSlotNormal) {
    gl::NormalPointer(type, stride, pointer);
  } else if (target == kBatchSlotAllTexUnits) {
    LogPrintf("%s\n", gltext::kUnsupportedArrayTarget);
    return;
  } else if (target >= kBatchSlotTexUnit0 && target < kBatchSlotTexUnit0 + 8) {
    if (target - kBatchSlotTexUnit0 >= caps.maxTextureCoords) return;
    // TexCoordPointer applies to the client-active unit, so that is chosen first: target
    // kBatchSlotTexUnit0 + 2 selects GL_TEXTURE2. With a single coordinate set there is nothing to
    // choose.
    if (caps.maxTextureCoords > 1) gl::ClientActiveTexture(GL_TEXTURE0 + target - kBatchSlotTexUnit0);
    gl::TexCoordPointer(components, type, stride, pointer);
  } else if (target >= 13 && target < kGlArrayTargetCount) {
    if (caps.hasVertexPrograms == 0 || target - 13 >= std::max(caps.vertexProgramMaxAttribs, 0)) return;
    // Generic attributes start at target 13, so target 15 is attribute 2. GL_TRUE normalizes
    // integer data, for example an unsigned byte 255 becomes 1.0; float data is unaffected.
    gl::VertexAttribPointer(static_cast<GLuint>(target - 13), components, type, GL_TRUE, stride, pointer);
  } else {
    return;
  }
  // Reached after a pointer call was issued. The early returns above leave the cache as it was, so
  // it keeps describing what OpenGL last received.
  cached = {pointer, boundArrayBuffer_, components, type, stride};
  wantedArrays_ |= 1u << target;
}

// Brings the enabled arrays in line with wantedArrays_, so it belongs after the last SetArray and
// before the draw. The first pass disables arrays no longer wanted and the second enables the new
// ones. The bit test needs kGlArrayTargetCount to stay at 32 or below.
void OpenGLRenderDevice::ApplyArrayEnables() {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t coordSets = std::min(caps.maxTextureCoords, 8);
  const int32_t attributes = caps.hasVertexPrograms != 0 ? std::min(caps.vertexProgramMaxAttribs, 16) : 0;
  static constexpr GLenum kFixedArrays[4] = {0, GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY};
  for (int32_t pass = 0; pass < 2; ++pass) {
    const bool enabling = pass == 1;
    for (int32_t target = 1; target < kGlArrayTargetCount; ++target) {
      const bool wanted = (wantedArrays_ & (1u << target)) != 0;
      if (wanted != enabling) continue;
      const uint8_t state = enabledArrays_[target];
      // 0 means known to be off and 1 known to be on. Any other value counts as unknown and leads
      // to a call in either direction.
      if (enabling ? state == 1 : state == 0) continue;
      if (target <= 3) {
        if (enabling) {
          gl::EnableClientState(kFixedArrays[target]);
        } else {
          gl::DisableClientState(kFixedArrays[target]);
        }
      } else if (target >= kBatchSlotTexUnit0 && target < kBatchSlotTexUnit0 + 8) {
        // Sets beyond the context's limit are skipped without touching enabledArrays_, since no
        // call was made for them.
        if (target - kBatchSlotTexUnit0 >= coordSets) continue;
        if (coordSets > 1) gl::ClientActiveTexture(GL_TEXTURE0 + target - kBatchSlotTexUnit0);
        if (enabling) {
          gl::EnableClientState(GL_TEXTURE_COORD_ARRAY);
        } else {
          gl::DisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
      } else if (target >= 13) {
        if (target - 13 >= attributes) continue;
        if (enabling) {
          gl::EnableVertexAttribArray(static_cast<GLuint>(target - 13));
        } else {
          gl::DisableVertexAttribArray(static_cast<GLuint>(target - 13));
        }
      } else {
        continue;
      }
      enabledArrays_[target] = enabling ? 1 : 0;
    }
  }
}

// Adds one draw to the frame statistics while they are being collected. A negative primitive
// count, as for a strip too short to form a primitive, adds zero.
void OpenGLRenderDevice::CountDraw(int32_t primitives, int32_t vertices) {
  DeviceFrameStats& stats = GetFrameStats();
  if (stats.collecting == 0) return;
  ++stats.counters.drawCalls;
  stats.counters.primitives += std::max(primitives, 0);
  stats.counters.vertices += vertices;
}

// Splits a long index list into several DrawElements calls but counts it as one draw. Strips
// repeat their last indices at the start of the next chunk so that no primitive is lost at the
// seam. For triangle, quad and line lists the chunk size has to be a multiple of 3, 4 and 2, or a
// primitive would be cut in two.
void OpenGLRenderDevice::DrawIndexedChunks(PrimitiveTopology topology, int32_t indexCount, const uint16_t* indices,
                                           int32_t vertexCount) {
  if (topology < 0 || topology > kTopologyPoints || indexCount <= 0) return;
  const GLenum mode = kTopologyModes[topology];
  const int32_t overlap = topology == kTopologyTriangleStrip ? 2 : topology == kTopologyLineStrip ? 1 : 0;
  int32_t start = 0;
  while (true) {
    const int32_t count = std::min(kGlDrawChunkIndices, indexCount - start);
    gl::DrawElements(mode, count, GL_UNSIGNED_SHORT, indices + start);
    if (start + count >= indexCount) break;
    // With a chunk of 300, a triangle strip of 700 indices is drawn from 0 (300), 298 (300) and
    // 596 (104). An even step also keeps the winding of the triangles, which alternates along a
    // strip.
    start += count - overlap;
  }
  CountDraw(PrimitiveCountForTopology(topology, indexCount), vertexCount);
}

// Picks the buffer kind from the context's capabilities and registers it with the device.
// DeleteVertexBuffer is the counterpart and must be used to release it, so that the registration
// goes too.
GpuVertexBuffer* OpenGLRenderDevice::CreateVertexBuffer() {
  GpuVertexBuffer* buffer = nullptr;
  if (GetGraphicsCapabilities().hasVertexBufferObjects != 0) {
    buffer = ORRERY_NEW(GlBufferVertexBuffer, kLabelDeviceObjects, *this);
  } else {
    buffer = ORRERY_NEW(GlSystemMemoryVertexBuffer, kLabelDeviceObjects, *this);
  }
  RegisterVertexBuffer(buffer);
  return buffer;
}

void OpenGLRenderDevice::DeleteVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  // Unregistered first, so that the device does not keep a pointer to a deleted buffer.
  UnregisterVertexBuffer(buffer);
  ORRERY_DELETE(buffer, kLabelDeviceObjects);
}

// Created on first use and then shared by later callers through dynamicBuffer_.
// DrawRecordedFromStream relies on this call before it uses the member directly.
DynamicVertexBufferBase* OpenGLRenderDevice::GetDynamicVertexBuffer() {
  if (dynamicBuffer_ == nullptr) dynamicBuffer_ = ORRERY_NEW(GlDynamicVertexBuffer, kLabelDeviceObjects, *this);
  return dynamicBuffer_;
}

// --- Recorded primitives ---

namespace {

// Writes one record: the opcode, the unit if given, then the operands, each four bytes wide. A
// vertex takes 4 + 12 = 16 bytes, a colour 4 + 16 = 20, and a coordinate for one unit 4 + 4 + 12 =
// 20.
void Append(GrowableArray<uint8_t>& buffer, uint32_t opcode, const float* operands, int32_t count,
            const int32_t* unit = nullptr) {
  const uint32_t bytes = 4u + (unit != nullptr ? 4u : 0u) + static_cast<uint32_t>(count) * 4u;
  const uint32_t size = buffer.Size();
  // Growth at least doubles the capacity, which keeps repeated appends cheap. If memory runs out
  // the whole record is dropped, so the stream still ends on a record boundary and can be decoded.
  if (size + bytes > buffer.Capacity() && !buffer.Reserve(std::max(size + bytes, buffer.Capacity() * 2u))) return;
  buffer.Resize(size + bytes);
  uint8_t* out = buffer.Data() + size;
  std::memcpy(out, &opcode, 4);
  out += 4;
  if (unit != nullptr) {
    std::memcpy(out, unit, 4);
    out += 4;
  }
  std::memcpy(out, operands, static_cast<size_t>(count) * 4u);
}

}  // namespace

// Starts a recording and discards any earlier one that was not ended. The calls up to
// EndRecordedPrimitives append to recorded_ without touching OpenGL; the kind is checked at the
// end.
void OpenGLRenderDevice::BeginRecordedPrimitives(PrimitiveTopology kind) {
  recordedMode_ = kind;
  recorded_.Clear();
}

void OpenGLRenderDevice::AddRecordedVertex(float x, float y, float z) {
  const float values[3] = {x, y, z};
  Append(recorded_, kRecordVertex, values, 3);
}

void OpenGLRenderDevice::SetRecordedNormal(float x, float y, float z) {
  const float values[3] = {x, y, z};
  Append(recorded_, kRecordNormal, values, 3);
}

void OpenGLRenderDevice::SetRecordedColor(float r, float g, float b, float a) {
  const float values[4] = {r, g, b, a};
  Append(recorded_, kRecordColor, values, 4);
}

// Which units this reaches is decided when the recording is drawn, from the texture generation
// modes in force then.
void OpenGLRenderDevice::SetRecordedTexCoordAllUnits(float s, float t, float r) {
  const float values[3] = {s, t, r};
  Append(recorded_, kRecordTexCoordAll, values, 3);
}

void OpenGLRenderDevice::SetRecordedTexCoord(int32_t unit, float s, float t, float r) {
  const float values[3] = {s, t, r};
  Append(recorded_, kRecordTexCoord, values, 3, &unit);
}

// Turns the recording into one interleaved vertex array, streams it through the dynamic buffer and
// draws it with a single call. Each false return comes before the draw, so the caller can still
// replay the whole recording another way. A recording without vertices succeeds with nothing
// drawn.
bool OpenGLRenderDevice::DrawRecordedFromStream(int32_t mode, int32_t* vertexCount) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasVertexBufferObjects == 0) return false;
  const bool multitexture = caps.hasMultitexture != 0;
  const int32_t coordSets = multitexture ? std::clamp(caps.maxTextureCoords, 1, 8) : 1;
  // The units a coordinate for all units reaches: those not generating
  // their own coordinates (every unit there is without multitexturing).
  uint32_t allUnits = 0;
  for (int32_t set = 0; set < coordSets; ++set) {
    if (!multitexture || units_[set].texGenMode <= 0) allUnits |= 1u << set;
  }
  // First pass: which values the recording sets, how many vertices it has,
  // and which values are first set after a vertex (the vertices before take
  // the value current before the recording, as vertex-by-vertex drawing
  // would).
  const uint8_t* begin = recorded_.Data();
  const uint8_t* end = begin + recorded_.Size();
  bool normals = false, colors = false, lateNormal = false, lateColor = false;
  uint32_t coordUnits = 0, lateCoords = 0;
  int32_t vertices = 0;
  for (const uint8_t* p = begin; p + 4 <= end;) {
    uint32_t opcode = 0;
    std::memcpy(&opcode, p, 4);
    p += 4;
    switch (opcode) {
      case kRecordVertex: ++vertices; p += 12; break;
      // For the order vertex, normal, vertex, the normal arrives when one vertex has been counted,
      // so it is late: the first vertex needs the normal that was current before the recording.
      // Later normals do not change the flag because normals is then set.
      case kRecordNormal: lateNormal |= !normals && vertices > 0; normals = true; p += 12; break;
      case kRecordColor: lateColor |= !colors && vertices > 0; colors = true; p += 16; break;
      case kRecordTexCoordAll:
        // Must run before coordUnits is updated, because a unit is late only if this is its first
        // coordinate.
        if (vertices > 0) lateCoords |= allUnits & ~coordUnits;
        coordUnits |= allUnits;
        p += 12;
        break;
      case kRecordTexCoord: {
        int32_t unit = 0;
        if (p + 4 <= end) std::memcpy(&unit, p, 4);
        if (unit >= 0 && unit < coordSets && (multitexture || unit == 0)) {
          const uint32_t bit = 1u << unit;
          if (vertices > 0 && (coordUnits & bit) == 0) lateCoords |= bit;
          coordUnits |= bit;
        }
        p += 16;
        break;
      }
      default:
        ReportErrorString(FormatString(gltext::kBadRecordedOpcode, static_cast<int32_t>(opcode)), 0, __FILE__,
                          __LINE__, kReportError);
        return false;
    }
  }
  *vertexCount = vertices;
  if (vertices == 0) return true;
  // One vertex: position, then normal, colour and each unit's coordinate
  // when the recording sets them.
  const int32_t normalAt = 3;
  // With normals, no colours and coordinates for units 0 and 2, colorAt is 6, coordAt[0] is 6,
  // coordAt[2] is 9 and floats ends at 12, a stride of 48 bytes. An absent value takes no room,
  // and its position is not used.
  const int32_t colorAt = normalAt + (normals ? 3 : 0);
  int32_t coordAt[8] = {};
  int32_t floats = colorAt + (colors ? 4 : 0);
  for (int32_t set = 0; set < coordSets; ++set) {
    if ((coordUnits & (1u << set)) == 0) continue;
    coordAt[set] = floats;
    floats += 3;
  }
  // Computed in 64 bits so that the product cannot wrap before it is checked. The limit is 1 GiB
  // of vertex data: at 12 floats a vertex that allows 22369621 vertices.
  const uint64_t total = static_cast<uint64_t>(vertices) * static_cast<uint64_t>(floats);
  if (total * 4u > (1u << 30) || !recordedArrays_.Reserve(static_cast<uint32_t>(total))) return false;
  recordedArrays_.Resize(static_cast<uint32_t>(total));
  // The vertex being assembled, sized for the largest layout: position 3, normal 3, colour 4 and
  // eight coordinates of 3, or 34 floats.
  float current[3 + 3 + 4 + 24] = {};
  if (lateNormal) gl::GetFloatv(GL_CURRENT_NORMAL, current + normalAt);
  if (lateColor) gl::GetFloatv(GL_CURRENT_COLOR, current + colorAt);
  for (int32_t set = 0; set < coordSets; ++set) {
    if ((lateCoords & (1u << set)) == 0) continue;
    float value[4] = {};
    // The current texture coordinate is read from the active unit, so the unit has to be selected
    // first. The query returns four floats, of which the layout keeps three.
    SelectUnit(set);
    gl::GetFloatv(GL_CURRENT_TEXTURE_COORDS, value);
    std::memcpy(current + coordAt[set], value, 12);
  }
  // Second pass: each vertex takes the values current when it is added.
  float* out = recordedArrays_.Data();
  for (const uint8_t* p = begin; p + 4 <= end;) {
    uint32_t opcode = 0;
    std::memcpy(&opcode, p, 4);
    p += 4;
    switch (opcode) {
      case kRecordVertex:
        std::memcpy(current, p, 12);
        // Copies the whole assembled vertex, so values set earlier carry over to later vertices
        // until they are set again.
        std::memcpy(out, current, static_cast<size_t>(floats) * 4u);
        out += floats;
        p += 12;
        break;
      case kRecordNormal: std::memcpy(current + normalAt, p, 12); p += 12; break;
      case kRecordColor: std::memcpy(current + colorAt, p, 16); p += 16; break;
      case kRecordTexCoordAll:
        for (int32_t set = 0; set < coordSets; ++set) {
          // The first pass put these units in coordUnits, so each has its place in coordAt.
          if ((allUnits & (1u << set)) != 0) std::memcpy(current + coordAt[set], p, 12);
        }
        p += 12;
        break;
      default: {  // a coordinate for one unit
        int32_t unit = 0;
        std::memcpy(&unit, p, 4);
        // Applies the same unit limits as the first pass. A coordinate for a unit outside them has
        // no place in the layout and is skipped.
        if (unit >= 0 && unit < coordSets && (coordUnits & (1u << unit)) != 0) {
          std::memcpy(current + coordAt[unit], p + 4, 12);
        }
        p += 16;
        break;
      }
    }
  }
  uint32_t offset = 0;
  const auto stride = static_cast<int32_t>(floats * 4);
  GetDynamicVertexBuffer();
  if (!dynamicBuffer_->StreamVertexBytes(recordedArrays_.Data(), static_cast<uint32_t>(total * 4u), &offset)) {
    return false;
  }
  // Expresses a byte offset into the bound vertex buffer as a pointer, the form the pointer calls
  // expect. With offset 256, float 6 lies at 256 + 24 = 280.
  const auto at = [offset](int32_t firstFloat) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(offset) + static_cast<uintptr_t>(firstFloat) * 4u);
  };
  // The order matters: the data is streamed first because its offset is needed, then the pointers
  // are set, then the enables applied and the remaining state prepared, and the draw comes last.
  BeginArrays();
  SetArray(kBatchSlotPosition, at(0), 3, kVertexFormatFloat, stride);
  if (normals) SetArray(kBatchSlotNormal, at(normalAt), 3, kVertexFormatFloat, stride);
  if (colors) SetArray(kBatchSlotColor, at(colorAt), 4, kVertexFormatFloat, stride);
  for (int32_t set = 0; set < coordSets; ++set) {
    if ((coordUnits & (1u << set)) != 0) {
      SetArray(kBatchSlotTexUnit0 + set, at(coordAt[set]), 3, kVertexFormatFloat, stride);
    }
  }
  ApplyArrayEnables();
  PrepareDraw(true);
  gl::DrawArrays(kTopologyModes[mode], 0, vertices);
  // Leave the values current as vertex-by-vertex drawing would have left
  // them: the arrays' last values (after a draw from arrays they are not
  // defined).
  if (normals) gl::Normal3f(current[normalAt], current[normalAt + 1], current[normalAt + 2]);
  if (colors) gl::Color4f(current[colorAt], current[colorAt + 1], current[colorAt + 2], current[colorAt + 3]);
  for (int32_t set = 0; set < coordSets; ++set) {
    if ((coordUnits & (1u << set)) == 0) continue;
    const float* value = current + coordAt[set];
    if (multitexture) {
      gl::MultiTexCoord3f(GL_TEXTURE0 + set, value[0], value[1], value[2]);
    } else {
      gl::TexCoord3f(value[0], value[1], value[2]);
    }
  }
  return true;
}

// Draws and clears the recording, preferring the streamed path and replaying it vertex by vertex
// when that path returns false. Since the recording is cleared, a second call without new records
// does nothing.
void OpenGLRenderDevice::EndRecordedPrimitives() {
  if (recorded_.Empty()) return;
  // A kind outside the table is drawn as triangles, which keeps the lookup in kTopologyModes
  // within bounds.
  const int32_t mode = recordedMode_ >= 0 && recordedMode_ <= kTopologyPoints ? recordedMode_ : 0;
  int32_t vertices = 0;
  if (!DrawRecordedFromStream(mode, &vertices)) {
    vertices = DrawRecordedVertexByVertex(mode);
  }
  recorded_.Clear();
  int32_t primitives = -1;
  switch (mode) {
    case kTopologyTriangles: primitives = vertices / 3; break;
    case kTopologyTriangleStrip: primitives = vertices - 2; break;
    // A quad counts as two triangles, and the division comes first so that leftover vertices are
    // ignored: 10 vertices give 10 / 4 * 2 = 4.
    case kTopologyQuads: primitives = vertices / 4 * 2; break;
    case kTopologyLines: primitives = vertices / 2; break;
    // Line strips and points keep -1 and so are not added to the statistics. A triangle strip of
    // one vertex also gives -1.
    default: break;
  }
  if (primitives >= 0 && vertices > 0) CountDraw(primitives, vertices);
}

// Contexts without buffer objects: the recording is replayed vertex by
// vertex.
int32_t OpenGLRenderDevice::DrawRecordedVertexByVertex(int32_t mode) {
  // The vertices are sent as call arguments, so buffers are unbound and the arrays brought up to
  // date without a SetArray call.
  UnbindBuffers();
  BeginArrays();
  ApplyArrayEnables();
  // Has to come before Begin: between Begin and End OpenGL accepts vertex attribute calls but not
  // general state changes.
  PrepareDraw(true);
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const bool multitexture = caps.hasMultitexture != 0;
  gl::Begin(kTopologyModes[mode]);
  int32_t vertices = 0;
  const uint8_t* p = recorded_.Data();
  const uint8_t* end = p + recorded_.Size();
  // Copies out the operands and moves p past them, so each case must read exactly what Append
  // wrote for its opcode.
  auto read = [&](float* out, int32_t count) {
    std::memcpy(out, p, static_cast<size_t>(count) * 4u);
    p += count * 4;
  };
  while (p + 4 <= end) {
    uint32_t opcode = 0;
    std::memcpy(&opcode, p, 4);
    p += 4;
    float v[4];
    switch (opcode) {
      case kRecordVertex:
        read(v, 3);
        gl::Vertex3f(v[0], v[1], v[2]);
        ++vertices;
        break;
      case kRecordNormal:
        read(v, 3);
        gl::Normal3f(v[0], v[1], v[2]);
        break;
      case kRecordColor:
        read(v, 4);
        gl::Color4f(v[0], v[1], v[2], v[3]);
        break;
      case kRecordTexCoordAll:
        read(v, 3);
        if (multitexture) {
          for (int32_t set = std::min(caps.maxTextureCoords, 8) - 1; set >= 0; --set) {
            const int32_t generation = units_[set].texGenMode;
            // Units that generate their own coordinates are passed over, the same rule as allUnits
            // in DrawRecordedFromStream.
            if (generation > 0) continue;
            gl::MultiTexCoord3f(GL_TEXTURE0 + set, v[0], v[1], v[2]);
          }
        } else {
          gl::TexCoord3f(v[0], v[1], v[2]);
        }
        break;
      case kRecordTexCoord: {
        int32_t unit = 0;
        std::memcpy(&unit, p, 4);
        p += 4;
        read(v, 3);
        if (multitexture && unit >= 0 && unit < 8) gl::MultiTexCoord3f(GL_TEXTURE0 + unit, v[0], v[1], v[2]);
        break;
      }
      default:
        ReportErrorString(FormatString(gltext::kBadRecordedOpcode, static_cast<int32_t>(opcode)), 0, __FILE__,
                          __LINE__, kReportError);
        break;
    }
  }
  gl::End();
  return vertices;
}

}  // namespace orrery
