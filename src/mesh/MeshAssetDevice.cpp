// The mesh's device side: the after-load step, the upload descriptions and
// the device vertex buffer, created on the first upload, refilled with what
// changed and deleted when the mesh has no indices or goes away.
#include "mesh/MeshAsset.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

void MeshAsset::AfterLoad(int32_t mode) {
  ClearDerivedData();
  collisionCache_.AfterLoad(mode);
  ApplyDeviceVertexFormats();
  const bool hasSkin = !skin_.empty();
  if (!hasSkin) {
    uint32_t mask = vertexData_.GetChannelMask();
    // A colour channel must exist before the CPU copy goes: none could be
    // added later.
    if (!isReadable_ && !keepVertices_) mask |= kMaskColor;
    UploadToDevice(mask);
  }
  if (!isReadable_ && !hasSkin) {
    if (!keepVertices_ && gpuVertexBuffer_ != nullptr && !gpuVertexBuffer_->IsVertexDataRequired()) {
      vertexData_.FreeData();
      // Without its values the mesh can only be drawn; a write repeats
      // nothing it could recompress.
      DropStoredRecord();
    }
    if (!keepIndices_ && gpuVertexBuffer_ != nullptr && !gpuVertexBuffer_->IsIndexDataRequired()) {
      LabeledVector<uint8_t>(MakeLabeledVector<uint8_t>(kLabelMeshIndexData)).swap(indexBuffer_);
    }
  }
}

VertexUploadDesc MeshAsset::BuildVertexUploadDesc(uint32_t requiredMask) {
  if (vertexData_.GetData() != nullptr && (requiredMask & kMaskColor) != 0 && !vertexData_.HasChannel(kChannelColor)) {
    AddMissingColorChannel(requiredMask);
  }
  VertexUploadDesc desc;
  desc.layout = vertexData_.GetLayout();
  if (!vertexData_.HasChannel(kChannelTexCoord1) && (requiredMask & kMaskUv1) != 0 &&
      vertexData_.HasChannel(kChannelTexCoord0)) {
    // uv1 reads uv0's data.
    desc.layout.channels[kChannelTexCoord1] = desc.layout.channels[kChannelTexCoord0];
    desc.layout.streams[desc.layout.channels[kChannelTexCoord0].stream & 3].channelMask |= kMaskUv1;
  }
  desc.data = vertexData_.GetData();
  desc.dataSize = vertexData_.GetDataSize();
  desc.vertexCount = vertexData_.GetVertexCount();
  return desc;
}

void MeshAsset::UploadToDevice(uint32_t requiredMask) {
  RenderDevice* device = GetRenderDevice();
  if (indexBuffer_.empty()) {
    if (gpuVertexBuffer_ != nullptr && device != nullptr) device->DeleteVertexBuffer(gpuVertexBuffer_);
    gpuVertexBuffer_ = nullptr;
    return;
  }
  if (device == nullptr) return;
  if (gpuVertexBuffer_ == nullptr) {
    gpuVertexBuffer_ = device->CreateVertexBuffer();
    if (gpuVertexBuffer_ == nullptr) return;
    gpuVertexBuffer_->ownerFlag = vertexBufferHint_;
  }
  const uint32_t mask = requiredMask | uploadedChannelMask_;
  if (verticesDirty_ != 0 || mask != uploadedChannelMask_) {
    if (isDynamic_ != 0) gpuVertexBuffer_->SetStreamMode(0, kStreamDynamic);
    gpuVertexBuffer_->UpdateVertexData(BuildVertexUploadDesc(mask));
  }
  if (indicesDirty_ != 0) {
    if (isDynamic_ != 0) gpuVertexBuffer_->SetIndicesDynamic(true);
    gpuVertexBuffer_->UpdateIndexData(GetIndexDescription());
  }
  uploadedChannelMask_ = mask;
  verticesDirty_ = 0;
  indicesDirty_ = 0;
}

GpuVertexBuffer* MeshAsset::GetVertexBuffer(uint32_t requiredMask) {
  if (requiredMask == 0) requiredMask = kMaskPosition;
  const uint32_t wanted = requiredMask | uploadedChannelMask_;
  if (isReadable_ || keepVertices_ || gpuVertexBuffer_ == nullptr) {
    if (isDynamic_ != 0 && gpuVertexBuffer_ != nullptr && gpuVertexBuffer_->IsLost()) verticesDirty_ = 1;
    if (wanted != uploadedChannelMask_ || verticesDirty_ != 0 || indicesDirty_ != 0) UploadToDevice(requiredMask);
  } else if (wanted != uploadedChannelMask_) {
    // The CPU copy may be gone: the buffer only learns the wider layout.
    VertexUploadDesc desc = BuildVertexUploadDesc(wanted);
    desc.data = nullptr;
    gpuVertexBuffer_->UpdateVertexData(desc);
    uploadedChannelMask_ = wanted;
  }
  return gpuVertexBuffer_;
}

bool MeshAsset::UploadToBuffer(uint32_t requiredMask, GpuVertexBuffer* buffer) {
  if (indexBuffer_.empty() || buffer == nullptr) return false;
  buffer->UpdateVertexData(BuildVertexUploadDesc(requiredMask));
  buffer->UpdateIndexData(GetIndexDescription());
  return true;
}

}  // namespace orrery
