/*
 * Reports Direct3D 11 compute state as plain numbers and untyped pointers, so that callers need no
 * Direct3D types. The describe functions copy an object's description into a facts struct whose
 * read flag stays false for a null object. The binding queries share one helper that gives back
 * the reference the Get call added, and the counter is read through a small staging buffer.
 */
#include "gfx/d3d/d3d11/win32/DirectD3D11Compute.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery::test {

namespace {

ID3D11DeviceContext* AsContext(void* context) { return static_cast<ID3D11DeviceContext*>(context); }

// The pointer outlives the reference given back here, so it is good for comparing with a known
// object. Using it as an object needs another owner, such as the context's binding.
template <typename Interface>
void* Released(Interface* object) {
  if (object != nullptr) object->Release();
  return object;
}

}  // namespace

BufferFacts DescribeBuffer(void* buffer) {
  BufferFacts facts;
  if (buffer == nullptr) return facts;
  D3D11_BUFFER_DESC desc = {};
  static_cast<ID3D11Buffer*>(buffer)->GetDesc(&desc);
  facts.read = true;
  facts.byteWidth = desc.ByteWidth;
  facts.usage = static_cast<uint32_t>(desc.Usage);
  facts.bindFlags = desc.BindFlags;
  facts.cpuAccess = desc.CPUAccessFlags;
  facts.miscFlags = desc.MiscFlags;
  facts.stride = desc.StructureByteStride;
  return facts;
}

WriteViewFacts DescribeWriteView(void* view) {
  WriteViewFacts facts;
  if (view == nullptr) return facts;
  D3D11_UNORDERED_ACCESS_VIEW_DESC desc = {};
  static_cast<ID3D11UnorderedAccessView*>(view)->GetDesc(&desc);
  facts.read = true;
  facts.format = static_cast<uint32_t>(desc.Format);
  facts.dimension = static_cast<uint32_t>(desc.ViewDimension);
  // The description holds a union, and its Buffer part is read whatever the dimension is. These
  // three values therefore mean something only for a view of a buffer.
  facts.firstElement = desc.Buffer.FirstElement;
  facts.elements = desc.Buffer.NumElements;
  facts.flags = desc.Buffer.Flags;
  return facts;
}

WriteViewFacts DescribeBufferShaderView(void* view) {
  WriteViewFacts facts;
  if (view == nullptr) return facts;
  D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
  static_cast<ID3D11ShaderResourceView*>(view)->GetDesc(&desc);
  facts.read = true;
  facts.format = static_cast<uint32_t>(desc.Format);
  facts.dimension = static_cast<uint32_t>(desc.ViewDimension);
  // A buffer can be viewed through two union members. Only the BufferEx form has flags, such as
  // the raw-view flag, so for the plain form facts.flags stays 0.
  if (desc.ViewDimension == D3D11_SRV_DIMENSION_BUFFEREX) {
    facts.firstElement = desc.BufferEx.FirstElement;
    facts.elements = desc.BufferEx.NumElements;
    facts.flags = desc.BufferEx.Flags;
  } else {
    facts.firstElement = desc.Buffer.FirstElement;
    facts.elements = desc.Buffer.NumElements;
  }
  return facts;
}

int32_t BoundComputeWriteViewCount(void* context) {
  ID3D11UnorderedAccessView* views[8] = {};
  AsContext(context)->CSGetUnorderedAccessViews(0, 8, views);
  int32_t count = 0;
  // The Get call adds a reference to each view it returns, so every slot passes through Released,
  // and the empty ones come back null and add nothing.
  for (ID3D11UnorderedAccessView* view : views) count += Released(view) != nullptr ? 1 : 0;
  return count;
}

void* BoundComputeWriteView(void* context, uint32_t slot) {
  ID3D11UnorderedAccessView* view = nullptr;
  AsContext(context)->CSGetUnorderedAccessViews(slot, 1, &view);
  return Released(view);
}

void* BoundComputeShaderView(void* context, uint32_t slot) {
  ID3D11ShaderResourceView* view = nullptr;
  AsContext(context)->CSGetShaderResources(slot, 1, &view);
  return Released(view);
}

void* BoundComputeSampler(void* context, uint32_t slot) {
  ID3D11SamplerState* sampler = nullptr;
  AsContext(context)->CSGetSamplers(slot, 1, &sampler);
  return Released(sampler);
}

void* BoundComputeConstantBuffer(void* context, uint32_t slot) {
  ID3D11Buffer* buffer = nullptr;
  AsContext(context)->CSGetConstantBuffers(slot, 1, &buffer);
  return Released(buffer);
}

void* BoundComputeShader(void* context) {
  ID3D11ComputeShader* shader = nullptr;
  UINT instances = 0;
  AsContext(context)->CSGetShader(&shader, nullptr, &instances);
  return Released(shader);
}

// The counter cannot be mapped directly, so CopyStructureCount writes it as one 32-bit value at
// offset 0 of a staging buffer.
int64_t ReadWriteViewCounter(void* device_, void* context_, void* view) {
  ID3D11Device* device = static_cast<ID3D11Device*>(device_);
  ID3D11DeviceContext* context = AsContext(context_);
  if (device == nullptr || context == nullptr || view == nullptr) return -1;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = 16;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Buffer* staging = nullptr;
  if (FAILED(device->CreateBuffer(&desc, nullptr, &staging))) return -1;
  context->CopyStructureCount(staging, 0, static_cast<ID3D11UnorderedAccessView*>(view));
  // The result is 64 bits wide so that -1 stays apart from every counter value: a counter of
  // 0xFFFFFFFF comes back as 4294967295.
  int64_t counter = -1;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    uint32_t value = 0;
    std::memcpy(&value, mapped.pData, 4);
    counter = value;
    context->Unmap(staging, 0);
  }
  staging->Release();
  return counter;
}

void ClearComputeBindings(void* context_) {
  ID3D11DeviceContext* context = AsContext(context_);
  context->CSSetShader(nullptr, nullptr, 0);
  ID3D11UnorderedAccessView* views[8] = {};
  // The initial counts may be null here because no view is being bound whose counter they could
  // set.
  context->CSSetUnorderedAccessViews(0, 8, views, nullptr);
  // The arrays cover every slot of their kind and hold only nulls, since a slot outside the range
  // passed would keep its binding.
  ID3D11ShaderResourceView* shaderViews[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
  context->CSSetShaderResources(0, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT, shaderViews);
  ID3D11SamplerState* samplers[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT] = {};
  context->CSSetSamplers(0, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT, samplers);
  ID3D11Buffer* buffers[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
  context->CSSetConstantBuffers(0, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT, buffers);
}

}  // namespace orrery::test
