// Compute on the Direct3D 11 device: compute programs from compute shader
// containers, the constant buffers their callers fill, structured and
// draw-argument buffers under integer handles with their views (at level
// 5), data in and out of them, their bindings and dispatch, and draws whose
// arguments lie in a device buffer. Everything here is reached with values
// from content and scripts: slots, sizes and handles are checked before any
// Direct3D call, and a handle this device never made does nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "render/device/ComputeCapabilities.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

// The runtime state keeps the device and the context as untyped pointers, so these two casts
// restore their types. Both are fetched afresh in each method and can be null, which is why the
// methods test them before use.
ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }
// The test is for equality with 5, so a level with a different number counts as having no compute
// at all. Program creation, random-write views, the reported capabilities and indirect draws all
// depend on it.
bool AtLevel5() { return GetD3D11RuntimeState().capabilityLevel == 5; }

// The count of a list the interface gives with arrays of 16.
int32_t Entries(int32_t count) { return count < 0 ? 0 : count > 16 ? 16 : count; }

void Report(const LabeledString& text) { ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError); }

// The last argument is the highest usable slot, not the number of slots: with 16 slots the text is
// given 15.
void ReportSlot(const char* what, int32_t slot, int32_t slots) {
  Report(FormatString(d3d11::kComputeSlotRefusedFormat, what, slot, slots - 1));
}

// Slots count from 0, so with 16 slots 15 passes and 16 does not. A negative slot fails here,
// whereas UpdateComputeConstantBuffers reads a negative slot as "not used" and therefore makes its
// own test.
bool InSlots(int32_t slot, int32_t slots) { return slot >= 0 && slot < slots; }

// The template argument must be the interface the pointer had when it was stored, because the
// void* no longer tells. The member is taken by reference and nulled, so a second call on it does
// nothing.
template <typename Interface>
void ReleaseInto(void*& object) {
  if (object != nullptr) static_cast<Interface*>(object)->Release();
  object = nullptr;
}

void NameObject(void* object, const char* format, int32_t a, int32_t b) {
  // The longest name given here, that of a random-write view, takes 59 characters even with two
  // ten-digit numbers. A longer format would be cut off by snprintf, not written past the array.
  char name[64];
  std::snprintf(name, sizeof(name), format, a, b);
  SetD3D11DebugName(object, name);
}

}  // namespace

void FillD3D11ComputeCapabilities() {
  ComputeCapabilities& compute = GetComputeCapabilities();
  // Everything is reset first, so values from an earlier device do not survive when the new one is
  // below level 5. The capability level must be set before this runs, and DispatchComputeProgram
  // later takes its group limits from here.
  compute = ComputeCapabilities();
  if (GetD3D11RuntimeState().capabilityLevel != 5) return;
  compute.hasComputePrograms = 1;
  for (int32_t& groups : compute.maxGroups) groups = d3d11::kComputeMaxGroups;
}

// --- Programs and constant buffers ---

ComputeProgramHandle D3D11RenderDevice::CreateComputeProgram(ComputeProgramHandle* outHandle, const void* code,
                                                             int32_t codeSize) {
  // This stays null on every path that fails, and the caller then gets a null handle both through
  // outHandle and as the return value. No report is written.
  ID3D11ComputeShader* shader = nullptr;
  ID3D11Device* device = Device();
  if (device != nullptr && AtLevel5() && code != nullptr && codeSize > 0) {
    if (FAILED(device->CreateComputeShader(code, static_cast<SIZE_T>(codeSize), nullptr, &shader))) shader = nullptr;
  }
  if (shader != nullptr) {
    // The number in brackets is how many programs were alive before this one, so the first is
    // named (0). It can repeat after a program has been destroyed, so it serves the debug name
    // only.
    NameObject(shader, "compute program of %d bytes (%d)", codeSize, static_cast<int32_t>(computePrograms_.size()));
    // The set owns the one reference that creation returned. Membership is also what makes a
    // handle valid: DestroyComputeProgram and DispatchComputeProgram look the pointer up here
    // before they use it as an object.
    computePrograms_.insert(shader);
  }
  ComputeProgramHandle handle = reinterpret_cast<ComputeProgramHandle>(shader);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

void D3D11RenderDevice::DestroyComputeProgram(ComputeProgramHandle* program) {
  if (program == nullptr) return;
  void* shader = reinterpret_cast<void*>(*program);
  // The pointer is released only if it was still in the set, so a null, unknown or already
  // destroyed handle is never dereferenced. The erase comes first and its result decides.
  if (computePrograms_.erase(shader) != 0) static_cast<ID3D11ComputeShader*>(shader)->Release();
  *program = nullptr;
}

void D3D11RenderDevice::CreateComputeConstantBuffers(int32_t count, const int32_t sizes[],
                                                     ComputeConstantBufferHandle out[]) {
  if (out == nullptr) return;
  ID3D11Device* device = Device();
  // Entries caps the count at 16, so with a count of 20 the first 16 handles are written and the
  // last four are left as they were.
  for (int32_t i = 0; i < Entries(count); ++i) {
    // Nulling the entry first means that each "continue" below leaves a null handle for that
    // buffer while the others are still made.
    out[i] = nullptr;
    // Constant buffers are whole 16-byte rows of at most 4096 of them.
    const int32_t size = sizes != nullptr ? sizes[i] : 0;
    if (device == nullptr || size <= 0 || size > 65536) continue;
    D3D11_BUFFER_DESC desc = {};
    // Rounds up to a whole row: 20 bytes become (20 + 15) & ~15 = 32, and 65536 stays 65536.
    desc.ByteWidth = static_cast<UINT>((size + 15) & ~15);
    // Dynamic usage with CPU write access is what allows the discarding Map in
    // UpdateComputeConstantBuffers; a default-usage buffer could not be filled that way.
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ID3D11Buffer* buffer = nullptr;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &buffer)) || buffer == nullptr) continue;
    NameObject(buffer, "compute constants %d (%d bytes)", i, size);
    // The size kept is the one asked for, not the rounded one. For a 20-byte request the buffer
    // has 32 bytes, but an update copies at most 20. The map also owns the buffer's reference and
    // tells which handles are valid.
    computeConstantSizes_[buffer] = size;
    out[i] = reinterpret_cast<ComputeConstantBufferHandle>(buffer);
  }
}

void D3D11RenderDevice::DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) {
  if (buffers == nullptr) return;
  for (int32_t i = 0; i < Entries(count); ++i) {
    void* buffer = reinterpret_cast<void*>(buffers[i]);
    // As with programs, only a pointer found in the map is released, so passing the same array
    // twice is harmless: the first pass has nulled its entries.
    if (computeConstantSizes_.erase(buffer) != 0) static_cast<ID3D11Buffer*>(buffer)->Release();
    buffers[i] = nullptr;
  }
}

// Works in two passes over the same entries. The first only checks, so a refused slot or range
// leaves no buffer half updated; the second fills the dirty buffers and binds them. Bit i of
// dirtyMask belongs to entry i, not to its slot.
void D3D11RenderDevice::UpdateComputeConstantBuffers(int32_t bufferCount, ComputeConstantBufferHandle buffers[16],
                                                     uint32_t dirtyMask, int32_t totalSize, const void* data,
                                                     const int32_t sizes[16], const int32_t offsets[16],
                                                     const int32_t bindIndices[16]) {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr || buffers == nullptr || sizes == nullptr || offsets == nullptr || bindIndices == nullptr)
    return;
  const int32_t count = Entries(bufferCount);
  // Every slot and every range the update reads is checked first.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t slot = bindIndices[i];
    // A negative bind index means that the program does not use this entry, so it is neither
    // checked, filled nor bound.
    if (slot < 0) continue;
    if (slot >= d3d11::kComputeConstantBufferSlots) {
      ReportSlot("constant-buffer", slot, d3d11::kComputeConstantBufferSlots);
      return;
    }
    // The slot is checked above even for clean entries because they are bound too, but their range
    // in the data is not read and so need not be valid. With no dirty entry, data may be null.
    if ((dirtyMask & (1u << i)) == 0) continue;
    // 64-bit values keep the sum from overflowing on large inputs. With a total of 256, offset 240
    // and size 32 give 272 and are refused.
    const int64_t size = sizes[i], offset = offsets[i];
    if (data == nullptr || size < 0 || offset < 0 || offset + size > totalSize) {
      Report(FormatString(d3d11::kComputeConstantRangeFormat, i, sizes[i], offsets[i], totalSize));
      return;
    }
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t slot = bindIndices[i];
    if (slot < 0) continue;
    // The caller's handle serves only as a search key until it is found; the pointer used from
    // then on is the map's own.
    auto found = computeConstantSizes_.find(reinterpret_cast<void*>(buffers[i]));
    if (found == computeConstantSizes_.end()) continue;
    ID3D11Buffer* buffer = static_cast<ID3D11Buffer*>(found->first);
    if ((dirtyMask & (1u << i)) != 0) {
      D3D11_MAPPED_SUBRESOURCE mapped = {};
      // Discarding gives new memory, so the GPU can go on reading the old contents for earlier
      // work. Nothing of the old contents carries over: an update must supply everything the
      // program reads, not just the part that changed.
      if (SUCCEEDED(context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) && mapped.pData != nullptr) {
        // Never more than the buffer holds.
        const int32_t size = std::min(sizes[i], found->second);
        if (size > 0) std::memcpy(mapped.pData, bytes + offsets[i], static_cast<size_t>(size));
        context->Unmap(buffer, 0);
      }
    }
    // This lies outside the dirty test, so a clean buffer, or one whose Map failed, is still bound
    // with what it holds.
    context->CSSetConstantBuffers(static_cast<UINT>(slot), 1, &buffer);
  }
}

// --- Structured buffers ---

void D3D11RenderDevice::CreateStructuredBuffer(StructuredBufferHandle handle, int32_t count, int32_t stride,
                                               int32_t flags) {
  ID3D11Device* device = Device();
  if (device == nullptr) return;
  // The product is taken in 64 bits so that the limit test below sees its real value: 2,000,000
  // elements of 2048 bytes are 4,096,000,000, which an int32_t cannot hold.
  const int64_t bytes = static_cast<int64_t>(count) * stride;
  // Raw views address 32-bit words, so a raw buffer needs a stride that is a multiple of 4: 12
  // passes, 6 is refused. Without the raw flag this is true for every stride.
  const bool rawWords = (flags & d3d11::kStructuredRawFlag) == 0 || stride % 4 == 0;
  // All refusals come before the old buffer under the handle is released, so a refused request
  // leaves that buffer in place.
  if (count <= 0 || stride <= 0 || stride > d3d11::kStructuredMaxStride || bytes > d3d11::kStructuredMaxBytes ||
      !rawWords) {
    Report(FormatString(d3d11::kStructuredBufferRefusedFormat, count, stride));
    return;
  }
  // A handle made again replaces its buffer.
  ReleaseStructuredBuffer(handle);
  const bool level5 = AtLevel5();
  const bool arguments = (flags & d3d11::kStructuredIndirectArgumentsFlag) != 0;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = static_cast<UINT>(bytes);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE) | (level5 ? static_cast<UINT>(D3D11_BIND_UNORDERED_ACCESS) : 0u);
  desc.StructureByteStride = static_cast<UINT>(stride);
  // Direct3D makes raw views only of buffers that allow them, and a
  // structured buffer never does: a raw buffer is made for raw views.
  const bool raw = !arguments && (flags & d3d11::kStructuredRawFlag) != 0;
  // The three kinds exclude each other, and the arguments flag wins over the raw flag. An indirect
  // draw accepts only a buffer made with the draw-arguments flag, which is set at level 5 alone.
  desc.MiscFlags = arguments ? (level5 ? static_cast<UINT>(D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS) : 0u)
                   : raw     ? static_cast<UINT>(D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS)
                             : static_cast<UINT>(D3D11_RESOURCE_MISC_BUFFER_STRUCTURED);
  ID3D11Buffer* buffer = nullptr;
  const HRESULT result = device->CreateBuffer(&desc, nullptr, &buffer);
  // By now the handle's earlier buffer is gone, so after a failure here the handle names nothing.
  if (FAILED(result) || buffer == nullptr) {
    Report(FormatString(d3d11::kStructuredBufferFailedFormat, count, stride, static_cast<unsigned>(result)));
    return;
  }
  D3D11StructuredBuffer entry;
  entry.buffer = buffer;
  entry.byteWidth = static_cast<int32_t>(bytes);
  entry.flags = flags;
  NameObject(buffer, "structured buffer %d x %d", count, stride);
  // Draw-argument buffers get no views, so a compute program cannot write them through
  // SetComputeResources. Their contents come from SetStructuredBufferData or
  // CopyStructuredBufferCounter.
  if (level5 && !arguments) {
    // A raw view counts 32-bit words.
    const UINT elements = raw ? static_cast<UINT>(bytes / 4) : static_cast<UINT>(count);
    D3D11_UNORDERED_ACCESS_VIEW_DESC writeDesc = {};
    writeDesc.Format = raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
    writeDesc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    writeDesc.Buffer.FirstElement = 0;
    writeDesc.Buffer.NumElements = elements;
    // The creator's flags go into the view as they are, cut down by the mask, so the bits the mask
    // lets through must have the values Direct3D gives its view flags.
    writeDesc.Buffer.Flags = static_cast<UINT>(flags & d3d11::kStructuredViewFlagMask);
    ID3D11UnorderedAccessView* writeView = nullptr;
    // A view that cannot be made does not undo the buffer: the entry is stored without it, and
    // users of the view test for null.
    if (SUCCEEDED(device->CreateUnorderedAccessView(buffer, &writeDesc, &writeView)) && writeView != nullptr) {
      NameObject(writeView, "structured buffer %d x %d random-write view", count, stride);
      entry.writeView = writeView;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    if (raw) {
      viewDesc.Format = DXGI_FORMAT_R32_TYPELESS;
      // The extended buffer dimension is needed because only its description has a flags field,
      // where the raw flag goes.
      viewDesc.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
      viewDesc.BufferEx.FirstElement = 0;
      viewDesc.BufferEx.NumElements = elements;
      viewDesc.BufferEx.Flags = D3D11_BUFFEREX_SRV_FLAG_RAW;
    } else {
      viewDesc.Format = DXGI_FORMAT_UNKNOWN;
      viewDesc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
      viewDesc.Buffer.FirstElement = 0;
      viewDesc.Buffer.NumElements = static_cast<UINT>(count);
    }
    ID3D11ShaderResourceView* view = nullptr;
    if (SUCCEEDED(device->CreateShaderResourceView(buffer, &viewDesc, &view)) && view != nullptr) {
      NameObject(view, "structured buffer %d x %d shader view", count, stride);
      entry.shaderView = view;
    }
  }
  // From here the entry owns three references, to the buffer and its two views, which
  // ReleaseStructuredBuffer gives back.
  structuredBuffers_[handle] = entry;
}

// CreateStructuredBuffer also comes through here when it replaces a buffer, so making a handle
// again clears its random-write slots too, and the new buffer has to be set there again.
void D3D11RenderDevice::ReleaseStructuredBuffer(StructuredBufferHandle handle) {
  auto found = structuredBuffers_.find(handle);
  if (found == structuredBuffers_.end()) return;
  D3D11StructuredBuffer& entry = found->second;
  ReleaseInto<ID3D11UnorderedAccessView>(entry.writeView);
  ReleaseInto<ID3D11ShaderResourceView>(entry.shaderView);
  ReleaseInto<ID3D11Buffer>(entry.buffer);
  structuredBuffers_.erase(found);
  // A random-write slot of the draws that named it names nothing now.
  for (StructuredBufferHandle& bound : writeBuffers_)
    if (bound == handle) bound = 0;
}

// Despite its name this also releases every compute program and constant buffer the device still
// owns. The loop takes the first entry each time because each release erases it; the handle is
// passed by value and so outlives the erased key.
void D3D11RenderDevice::ReleaseStructuredBuffers() {
  while (!structuredBuffers_.empty()) ReleaseStructuredBuffer(structuredBuffers_.begin()->first);
  for (void* shader : computePrograms_) static_cast<ID3D11ComputeShader*>(shader)->Release();
  computePrograms_.clear();
  for (auto& kept : computeConstantSizes_) static_cast<ID3D11Buffer*>(kept.first)->Release();
  computeConstantSizes_.clear();
}

// The view is lent without an added reference: it is valid until the buffer is released or made
// again. Null means an unknown handle or a buffer without a shader view.
void* D3D11RenderDevice::StructuredBufferShaderView(uint32_t handle) const {
  const D3D11StructuredBuffer* entry = StructuredBufferOf(handle);
  return entry != nullptr ? entry->shaderView : nullptr;
}

void D3D11RenderDevice::SetStructuredBufferData(StructuredBufferHandle handle, const void* data, int32_t size) {
  const D3D11StructuredBuffer* entry = StructuredBufferOf(handle);
  ID3D11DeviceContext* context = Context();
  if (entry == nullptr || data == nullptr || size <= 0 || context == nullptr) return;
  // The caller's size, never past the buffer's end.
  const UINT bytes = static_cast<UINT>(std::min(size, entry->byteWidth));
  // For a buffer the box counts bytes from left to right, and the other two dimensions must be 0
  // to 1. Without a box Direct3D would read the buffer's full width from data, past the end of a
  // shorter source.
  const D3D11_BOX box = {0, 0, 0, bytes, 1, 1};
  context->UpdateSubresource(static_cast<ID3D11Buffer*>(entry->buffer), 0, &box, data, 0, 0);
}

// The buffer has default usage, which the CPU cannot map here, so it is copied to a temporary
// staging buffer that can be read. If a step fails, out is left untouched.
void D3D11RenderDevice::GetStructuredBufferData(StructuredBufferHandle handle, void* out, int32_t size) {
  const D3D11StructuredBuffer* entry = StructuredBufferOf(handle);
  ID3D11Device* device = Device();
  ID3D11DeviceContext* context = Context();
  if (entry == nullptr || out == nullptr || size <= 0 || device == nullptr || context == nullptr) return;
  ID3D11Buffer* source = static_cast<ID3D11Buffer*>(entry->buffer);
  D3D11_BUFFER_DESC desc = {};
  source->GetDesc(&desc);
  D3D11_BUFFER_DESC stagingDesc = {};
  // CopyResource needs both buffers to be the same size, so the staging buffer takes the full
  // width even when the caller wants only a few bytes.
  stagingDesc.ByteWidth = desc.ByteWidth;
  stagingDesc.Usage = D3D11_USAGE_STAGING;
  stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Buffer* staging = nullptr;
  if (FAILED(device->CreateBuffer(&stagingDesc, nullptr, &staging)) || staging == nullptr) return;
  SetD3D11DebugName(staging, "structured buffer read-back");
  context->CopyResource(staging, source);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // With no flags Map waits until the GPU has finished the copy and the work before it, so each
  // read-back can stall the calling thread.
  if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)) && mapped.pData != nullptr) {
    const int32_t bytes = std::min(size, static_cast<int32_t>(desc.ByteWidth));
    std::memcpy(out, mapped.pData, static_cast<size_t>(bytes));
    context->Unmap(staging, 0);
  }
  staging->Release();
}

void D3D11RenderDevice::CopyStructuredBufferCounter(StructuredBufferHandle source, StructuredBufferHandle destination,
                                                    int32_t byteOffset) {
  // The source needs a random-write view, since Direct3D keeps the counter with the view. The
  // destination may be a draw-argument buffer: at offset 4 of its arguments the counter becomes
  // the instance count. In a 16-byte buffer the last offset accepted is 12; a buffer under 4 bytes
  // accepts none.
  const D3D11StructuredBuffer* from = StructuredBufferOf(source);
  const D3D11StructuredBuffer* to = StructuredBufferOf(destination);
  ID3D11DeviceContext* context = Context();
  if (from == nullptr || to == nullptr || from->writeView == nullptr || context == nullptr) return;
  // The counter is four bytes at a four-byte place inside the buffer.
  if (byteOffset < 0 || byteOffset % 4 != 0 || byteOffset > to->byteWidth - 4) return;
  context->CopyStructureCount(static_cast<ID3D11Buffer*>(to->buffer), static_cast<UINT>(byteOffset),
                              static_cast<ID3D11UnorderedAccessView*>(from->writeView));
}

// --- Bindings and dispatch ---

void D3D11RenderDevice::SetComputeResources(int32_t textureCount, const int32_t textureIds[16],
                                            const int32_t textureWords[16], int32_t samplerCount,
                                            const int32_t samplerWords[16], int32_t bufferCount,
                                            const StructuredBufferHandle bufferHandles[16],
                                            const int32_t bufferSlots[16], int32_t writableCount,
                                            const StructuredBufferHandle writableBuffers[16],
                                            const int32_t writableTextureIds[16], const int32_t writableSlots[16]) {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr) return;
  // A list with a missing array counts as empty, so the loops below never index a null pointer.
  const int32_t textures = textureIds != nullptr && textureWords != nullptr ? Entries(textureCount) : 0;
  const int32_t samplers = samplerWords != nullptr ? Entries(samplerCount) : 0;
  const int32_t buffers = bufferHandles != nullptr && bufferSlots != nullptr ? Entries(bufferCount) : 0;
  const int32_t writables =
      writableBuffers != nullptr && writableTextureIds != nullptr && writableSlots != nullptr ? Entries(writableCount)
                                                                                               : 0;
  // Every slot is checked before anything is bound: one report, nothing bound.
  for (int32_t i = 0; i < textures; ++i) {
    // The low half of the word is the texture's slot and the high half its sampler's slot:
    // 0x00020005 puts the texture in slot 5 and its sampler in slot 2. One reserved value in the
    // high half means no sampler.
    const uint32_t word = static_cast<uint32_t>(textureWords[i]);
    const int32_t slot = static_cast<int32_t>(word & 0xFFFF), sampler = static_cast<int32_t>(word >> 16);
    if (!InSlots(slot, d3d11::kComputeShaderViewSlots)) return ReportSlot("texture", slot, d3d11::kComputeShaderViewSlots);
    if (sampler != static_cast<int32_t>(d3d11::kNoComputeSampler) && !InSlots(sampler, d3d11::kComputeSamplerSlots))
      return ReportSlot("sampler", sampler, d3d11::kComputeSamplerSlots);
  }
  for (int32_t i = 0; i < samplers; ++i) {
    const int32_t slot = static_cast<int32_t>(static_cast<uint32_t>(samplerWords[i]) & 0xFFFF);
    if (!InSlots(slot, d3d11::kComputeSamplerSlots)) return ReportSlot("sampler", slot, d3d11::kComputeSamplerSlots);
  }
  for (int32_t i = 0; i < buffers; ++i) {
    if (!InSlots(bufferSlots[i], d3d11::kComputeShaderViewSlots))
      return ReportSlot("buffer", bufferSlots[i], d3d11::kComputeShaderViewSlots);
  }
  for (int32_t i = 0; i < writables; ++i) {
    // The top bit is not part of the slot: it marks the entry as a texture rather than a buffer.
    // 0x80000001 is a texture in slot 1.
    const int32_t slot = writableSlots[i] & 0x7FFFFFFF;
    if (!InSlots(slot, d3d11::kComputeWriteSlots)) return ReportSlot("random-write", slot, d3d11::kComputeWriteSlots);
  }

  for (int32_t i = 0; i < textures; ++i) {
    const D3D11TextureRecord* record = TextureRecordOf(textureIds[i]);
    // An unknown texture is passed over, so its slot keeps whatever was bound there before.
    if (record == nullptr) continue;
    const uint32_t word = static_cast<uint32_t>(textureWords[i]);
    // A texture drawn into now cannot be read: the back buffer takes over.
    const bool boundDepth = boundDepth_ != nullptr && boundDepth_->texture == record->texture;
    if (IsBoundColourTexture(record->texture) || boundDepth) {
      TargetSurfaceHandle none = nullptr;
      BindTargetSurfacesSimple(1, &none, nullptr, -1);
    }
    ID3D11ShaderResourceView* view = static_cast<ID3D11ShaderResourceView*>(record->view);
    // The record's view may be null, and binding null empties the slot.
    context->CSSetShaderResources(word & 0xFFFF, 1, &view);
    if ((word >> 16) != d3d11::kNoComputeSampler) {
      ID3D11SamplerState* sampler = static_cast<ID3D11SamplerState*>(SamplerForKey(record->sampler));
      context->CSSetSamplers(word >> 16, 1, &sampler);
    }
  }
  // These come after the textures, so a sampler listed here replaces one that a texture brought to
  // the same slot. Bits 16 and 17 choose among four sampler keys: 0x00010003 puts key 1 in slot 3.
  for (int32_t i = 0; i < samplers; ++i) {
    const uint32_t word = static_cast<uint32_t>(samplerWords[i]);
    ID3D11SamplerState* sampler =
        static_cast<ID3D11SamplerState*>(SamplerForKey(D3D11BlitSamplerKey(static_cast<int32_t>((word >> 16) & 3))));
    context->CSSetSamplers(word & 0xFFFF, 1, &sampler);
  }
  // Buffers share the shader-view slots with the textures, and being bound later they win a slot
  // given to both. A known buffer without a shader view empties its slot, while an unknown handle
  // leaves it alone.
  for (int32_t i = 0; i < buffers; ++i) {
    const D3D11StructuredBuffer* entry = StructuredBufferOf(bufferHandles[i]);
    if (entry == nullptr) continue;
    ID3D11ShaderResourceView* view = static_cast<ID3D11ShaderResourceView*>(entry->shaderView);
    context->CSSetShaderResources(static_cast<UINT>(bufferSlots[i]), 1, &view);
  }
  for (int32_t i = 0; i < writables; ++i) {
    const int32_t word = writableSlots[i];
    const UINT slot = static_cast<UINT>(word & 0x7FFFFFFF);
    void* view = nullptr;
    // The top bit is the sign bit, so a negative word is a texture and the view comes from its
    // record; otherwise the handle in the buffer list is used.
    if (word < 0) {
      const D3D11TextureRecord* record = TextureRecordOf(writableTextureIds[i]);
      view = record != nullptr ? record->writeView : nullptr;
    } else {
      const D3D11StructuredBuffer* entry = StructuredBufferOf(writableBuffers[i]);
      view = entry != nullptr ? entry->writeView : nullptr;
    }
    // Without a view (level 4, draw arguments, no such handle) nothing is
    // bound. Counters start from 0 at every binding.
    if (view == nullptr) continue;
    ID3D11UnorderedAccessView* writeView = static_cast<ID3D11UnorderedAccessView*>(view);
    const UINT initialCount = 0;
    context->CSSetUnorderedAccessViews(slot, 1, &writeView, &initialCount);
  }
}

void D3D11RenderDevice::DispatchComputeProgram(ComputeProgramHandle program, int32_t groupsX, int32_t groupsY,
                                               int32_t groupsZ) {
  ID3D11DeviceContext* context = Context();
  void* shader = reinterpret_cast<void*>(program);
  // The handle is looked up among the live programs before it is used, so a destroyed or foreign
  // one ends here without a report.
  if (context == nullptr || shader == nullptr || computePrograms_.count(shader) == 0) return;
  const int32_t* limits = GetComputeCapabilities().maxGroups;
  // A count of 0 is refused and reported like one that is too large. One limit is enough for the
  // text, because FillD3D11ComputeCapabilities gives all three axes the same value.
  if (groupsX < 1 || groupsY < 1 || groupsZ < 1 || groupsX > limits[0] || groupsY > limits[1] ||
      groupsZ > limits[2]) {
    Report(FormatString(d3d11::kComputeGroupsRefusedFormat, groupsX, groupsY, groupsZ, limits[0]));
    return;
  }
  context->CSSetShader(static_cast<ID3D11ComputeShader*>(shader), nullptr, 0);
  context->Dispatch(static_cast<UINT>(groupsX), static_cast<UINT>(groupsY), static_cast<UINT>(groupsZ));
  // The random-write resources may be bound elsewhere after the dispatch.
  ID3D11UnorderedAccessView* none[d3d11::kComputeWriteSlots] = {};
  // Only the random-write slots are emptied; shader views, samplers and constant buffers stay
  // bound. A second dispatch that writes needs SetComputeResources again first.
  context->CSSetUnorderedAccessViews(0, d3d11::kComputeWriteSlots, none, nullptr);
}

void D3D11RenderDevice::DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle argumentsBuffer,
                                                      int32_t byteOffset) {
  ID3D11DeviceContext* context = Context();
  const D3D11StructuredBuffer* entry = StructuredBufferOf(argumentsBuffer);
  // Only a buffer created with the arguments flag is accepted, since the draw-arguments option is
  // fixed when the buffer is made.
  if (context == nullptr || !AtLevel5() || entry == nullptr ||
      (entry->flags & d3d11::kStructuredIndirectArgumentsFlag) == 0)
    return;
  if (byteOffset < 0 || byteOffset % 4 != 0 || byteOffset > entry->byteWidth - d3d11::kIndirectDrawArgumentBytes)
    return;
  // The draw has no vertex data: stream 0 is emptied here and the input layout is cleared below,
  // so the vertex program must work from its vertex and instance numbers.
  ID3D11Buffer* none[1] = {nullptr};
  const UINT stride = 0, offset = 0;
  context->IASetVertexBuffers(0, 1, none, &stride, &offset);
  PrepareDraw(false);
  ApplyInputLayout(nullptr);
  // A refused topology skips the draw, but the vertex stream and the input layout have already
  // been changed by then.
  if (!SetPrimitiveTopology(topology)) return;
  // The GPU reads the vertex and instance counts from the buffer when it runs the draw, so counts
  // written by earlier GPU work are used without a read-back.
  context->DrawInstancedIndirect(static_cast<ID3D11Buffer*>(entry->buffer), static_cast<UINT>(byteOffset));
}

}  // namespace orrery
