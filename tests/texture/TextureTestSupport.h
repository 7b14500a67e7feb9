// What the texture object tests share: a device that records every texture
// call (uploads keep a copy of their bytes), a fixture that installs it with
// the capabilities a test asks for.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/GlobalTextureSettings.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageTexture.h"
#include "texture/VolumeTexture.h"
#include "PictureEncoding.h"

namespace orrery::texture_test {

// One record type serves the 2D, cube and volume uploads. A field that the call in question does
// not carry stays 0, such as depth for a 2D texture.
struct UploadRecord {
  int32_t textureId = 0, dimension = 0, dataSize = 0, width = 0, height = 0, depth = 0, format = 0, mipCount = 0,
          flags = 0, skip = 0, usage = 0, colorSpace = 0, faceSize = 0;
  // A copy of the uploaded bytes, so a test can read them after the caller's buffer has changed or
  // gone.
  std::vector<uint8_t> data;
};

struct SamplerRecord {
  int32_t textureId, dimension, filter, wrap, anisotropy;
  bool hasMipMaps;
};

class TextureRecordingDevice : public testing::RecordingRenderDevice {
 public:
  void LoadTexture2DData(int32_t id, int32_t dimension, const void* data, int32_t size, int32_t width, int32_t height,
                         int32_t format, int32_t mips, int32_t flags, int32_t skip, int32_t usage,
                         int32_t colorSpace) override {
    // The reference points into the vector and lasts only until the next upload is recorded, so
    // the remaining fields are filled in at once.
    UploadRecord& r = Record(uploads, id, data, size, width, height, format, mips, flags);
    r.dimension = dimension;
    r.skip = skip;
    r.usage = usage;
    r.colorSpace = colorSpace;
  }
  void LoadCubeTextureData(int32_t id, const void* data, int32_t total, int32_t faceSize, int32_t edge, int32_t format,
                           int32_t mips, int32_t flags, int32_t) override {
    // A cube has a single edge, which is stored as both width and height. The data covers the
    // total size, while faceSize keeps the bytes of one face. The unnamed last argument is not
    // recorded.
    Record(cubeUploads, id, data, total, edge, edge, format, mips, flags).faceSize = faceSize;
  }
  void LoadVolumeTextureData(int32_t id, const void* data, int32_t size, int32_t width, int32_t height, int32_t depth,
                             int32_t format, int32_t mips, int32_t flags) override {
    Record(volumeUploads, id, data, size, width, height, format, mips, flags).depth = depth;
  }
  void ApplySamplerSettings(int32_t id, int32_t dimension, int32_t filter, int32_t wrap, int32_t anisotropy,
                            bool mips, const uint8_t*) override {
    samplers.push_back(SamplerRecord{id, dimension, filter, wrap, anisotropy, mips});
  }
  void ReleaseTexture(int32_t id) override { released.push_back(id); }
  void FreeTextureId(int32_t id) override { freed.push_back(id); }
  // Read-back: the destination level receives a pattern of its own
  // coordinates (red = source x, green = source y).
  bool CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height, void* destination,
                                int32_t destinationX, int32_t destinationY) override {
    // Stored as source x, source y, width, height, destination x, destination y.
    readBacks.push_back({x, y, width, height, destinationX, destinationY});
    // The untyped destination must really point to an ImageReference; the cast cannot check that.
    auto* level = static_cast<ImageReference*>(destination);
    // The colour follows the source position and the place written follows the destination
    // position, so a mixed-up offset shows. With x = 3 and column 2, red is 5 / 255 at
    // destinationX + 2.
    for (int32_t row = 0; row < height; ++row)
      for (int32_t column = 0; column < width; ++column)
        level->SetPixel(destinationX + column, destinationY + row, true,
                        ColorRGBA((x + column) / 255.0f, (y + row) / 255.0f, 0, 1));
    return true;
  }
  // Freed ids and read-backs are kept; a test that counts those sees everything since the device
  // was made.
  void Clear() {
    uploads.clear();
    cubeUploads.clear();
    volumeUploads.clear();
    samplers.clear();
    released.clear();
  }
  void SetRenderer(RendererKind kind) { SetRendererKind(kind); }

  std::vector<UploadRecord> uploads, cubeUploads, volumeUploads;

 private:
  // Appends to the list and fills the fields the three upload calls share. The data must hold at
  // least size bytes, since that many are copied.
  static UploadRecord& Record(std::vector<UploadRecord>& list, int32_t id, const void* data, int32_t size,
                              int32_t width, int32_t height, int32_t format, int32_t mips, int32_t flags) {
    UploadRecord& r = list.emplace_back();
    r.textureId = id;
    r.dataSize = size;
    r.width = width;
    r.height = height;
    r.format = format;
    r.mipCount = mips;
    r.flags = flags;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    r.data.assign(bytes, bytes + size);
    return r;
  }

 public:
  std::vector<SamplerRecord> samplers;
  std::vector<int32_t> released, freed;
  std::vector<std::vector<int32_t>> readBacks;
};

// A recording device with DXT, cube and volume support for one test.
class TextureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    // The capabilities are one shared object, so the old values are saved before they are
    // overwritten and put back in TearDown. Otherwise later tests would inherit them.
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    savedCaps_[0] = caps.hasDxt;
    savedCaps_[1] = caps.hasCubeMaps;
    savedCaps_[2] = caps.has3DTextures;
    caps.hasDxt = caps.hasCubeMaps = caps.has3DTextures = 1;
    // The device is installed before the global settings are reset, so any call the reset makes
    // finds a device.
    device = new TextureRecordingDevice;
    SetRenderDevice(device);
    ResetGlobalTextureSettings();
  }
  void TearDown() override {
    // Textures go first, while the device is still installed to take their release calls. The
    // device is then uninstalled before it is deleted, so no global pointer to it is left
    // dangling.
    for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
    ResetGlobalTextureSettings();
    SetRenderDevice(nullptr);
    delete device;
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    caps.hasDxt = savedCaps_[0];
    caps.hasCubeMaps = savedCaps_[1];
    caps.has3DTextures = savedCaps_[2];
  }
  template <class T>
  T* Make(const char* name = "test texture") {
    // Produces an object of the class, resets it to its default state, names it and notes its id
    // for TearDown.
    T* texture = ProduceObjectOfClass<T>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    texture->Reset();
    texture->SetName(name);
    owned_.push_back(texture->GetInstanceId());
    return texture;
  }
  // Destroyed at the end of the test.
  template <class T>
  T* Own(ObjectBase* object) {
    // Noted before the cast, so an object of another class is still destroyed at the end although
    // the caller gets null.
    if (object != nullptr) owned_.push_back(object->GetInstanceId());
    return dynamic_cast<T*>(object);
  }

  // Valid from SetUp to TearDown only; the fixture owns it and deletes it by hand.
  TextureRecordingDevice* device = nullptr;

 private:
  uint8_t savedCaps_[3] = {};
  // Ids and not pointers, because a test may destroy a texture itself and a stored pointer would
  // then be stale.
  std::vector<InstanceId> owned_;
};

}  // namespace orrery::texture_test
