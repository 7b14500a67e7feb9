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

enum RecordedOpcode : uint32_t {
  kRecordVertex = 0,
  kRecordNormal = 1,
  kRecordColor = 2,
  kRecordTexCoordAll = 3,
  kRecordTexCoord = 4,
};

}  // namespace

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

void OpenGLRenderDevice::ForgetBoundBuffer(uint32_t buffer) {
  if (boundArrayBuffer_ == buffer) boundArrayBuffer_ = 0;
  if (boundElementBuffer_ == buffer) boundElementBuffer_ = 0;
  // A later buffer may get the same name: its pointers are set afresh.
  for (ArrayPointer& array : arrayPointers_) {
    if (array.buffer == buffer) array.stride = -1;
  }
}

void OpenGLRenderDevice::ForgetArrayPointers() {
  for (ArrayPointer& array : arrayPointers_) array = {nullptr, 0, 0, 0, -1};
}

void OpenGLRenderDevice::UnbindBuffers() {
  if (GetGraphicsCapabilities().hasVertexBufferObjects == 0) return;
  BindArrayBuffer(0);
  BindElementBuffer(0);
}

void OpenGLRenderDevice::SetArray(int32_t target, const uint8_t* pointer, int32_t components, int32_t format,
                                  int32_t stride) {
  const GLenum type = ComponentType(format);
  if (format == kVertexFormatColor32) components = 4;
  if (target <= 0 || target >= kGlArrayTargetCount) return;
  ArrayPointer& cached = arrayPointers_[target];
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
    if (caps.maxTextureCoords > 1) gl::ClientActiveTexture(GL_TEXTURE0 + target - kBatchSlotTexUnit0);
    gl::TexCoordPointer(components, type, stride, pointer);
  } else if (target >= 13 && target < kGlArrayTargetCount) {
    if (caps.hasVertexPrograms == 0 || target - 13 >= std::max(caps.vertexProgramMaxAttribs, 0)) return;
    gl::VertexAttribPointer(static_cast<GLuint>(target - 13), components, type, GL_TRUE, stride, pointer);
  } else {
    return;
  }
  cached = {pointer, boundArrayBuffer_, components, type, stride};
  wantedArrays_ |= 1u << target;
}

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
      if (enabling ? state == 1 : state == 0) continue;
      if (target <= 3) {
        if (enabling) {
          gl::EnableClientState(kFixedArrays[target]);
        } else {
          gl::DisableClientState(kFixedArrays[target]);
        }
      } else if (target >= kBatchSlotTexUnit0 && target < kBatchSlotTexUnit0 + 8) {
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

void OpenGLRenderDevice::CountDraw(int32_t primitives, int32_t vertices) {
  DeviceFrameStats& stats = GetFrameStats();
  if (stats.collecting == 0) return;
  ++stats.counters.drawCalls;
  stats.counters.primitives += std::max(primitives, 0);
  stats.counters.vertices += vertices;
}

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
    start += count - overlap;
  }
  CountDraw(PrimitiveCountForTopology(topology, indexCount), vertexCount);
}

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
  UnregisterVertexBuffer(buffer);
  ORRERY_DELETE(buffer, kLabelDeviceObjects);
}

DynamicVertexBufferBase* OpenGLRenderDevice::GetDynamicVertexBuffer() {
  if (dynamicBuffer_ == nullptr) dynamicBuffer_ = ORRERY_NEW(GlDynamicVertexBuffer, kLabelDeviceObjects, *this);
  return dynamicBuffer_;
}

// --- Recorded primitives ---

namespace {

void Append(GrowableArray<uint8_t>& buffer, uint32_t opcode, const float* operands, int32_t count,
            const int32_t* unit = nullptr) {
  const uint32_t bytes = 4u + (unit != nullptr ? 4u : 0u) + static_cast<uint32_t>(count) * 4u;
  const uint32_t size = buffer.Size();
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

void OpenGLRenderDevice::SetRecordedTexCoordAllUnits(float s, float t, float r) {
  const float values[3] = {s, t, r};
  Append(recorded_, kRecordTexCoordAll, values, 3);
}

void OpenGLRenderDevice::SetRecordedTexCoord(int32_t unit, float s, float t, float r) {
  const float values[3] = {s, t, r};
  Append(recorded_, kRecordTexCoord, values, 3, &unit);
}

void OpenGLRenderDevice::EndRecordedPrimitives() {
  if (recorded_.Empty()) return;
  UnbindBuffers();
  BeginArrays();
  ApplyArrayEnables();
  PrepareDraw(true);
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const bool multitexture = caps.hasMultitexture != 0;
  const int32_t mode = recordedMode_ >= 0 && recordedMode_ <= kTopologyPoints ? recordedMode_ : 0;
  gl::Begin(kTopologyModes[mode]);
  int32_t vertices = 0;
  const uint8_t* p = recorded_.Data();
  const uint8_t* end = p + recorded_.Size();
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
  recorded_.Clear();
  int32_t primitives = -1;
  switch (mode) {
    case kTopologyTriangles: primitives = vertices / 3; break;
    case kTopologyTriangleStrip: primitives = vertices - 2; break;
    case kTopologyQuads: primitives = vertices / 4 * 2; break;
    case kTopologyLines: primitives = vertices / 2; break;
    default: break;
  }
  if (primitives >= 0) CountDraw(primitives, vertices);
}

}  // namespace orrery
