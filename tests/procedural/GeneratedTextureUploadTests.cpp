// The generated texture's uploads on a recording device: the placeholder,
// stored pixels (shown, dropped with their capacity kept, refused when they
// cannot be shown), generated images (chain length, re-upload without a
// release, release before a resize, the bytes of the image's own levels,
// the mip skip, usage and colour space) and the run-time copy.
#include <gtest/gtest.h>

#include <cstring>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/time/ColorSpaceSetting.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/generator/GeneratorEngine.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/GlobalTextureSettings.h"
#include "texture/TextureFormat.h"

namespace orrery::procedural_test::generated_texture_upload_tests {
namespace {

using orrery::testing::ReportCapture;

// One recorded upload: the arguments of the call, plus a copy of its bytes. The copy matters
// because the texture can drop its stored pixels once they are shown, and the tests compare the
// bytes after that.
struct Load {
  int32_t id, width, height, format, mips, flags, skip, usage, colorSpace, bytes;
  std::vector<uint8_t> data;
};

// Stands in for the graphics device. It keeps two logs: events holds loads and releases, while
// withSamplers also holds sampler settings and tells a new texture from a load into the present
// one. A test can so compare a whole order of calls with one list.
class UploadDevice : public orrery::testing::RecordingRenderDevice {
 public:
  void LoadTexture2DData(int32_t id, int32_t, const void* data, int32_t size, int32_t width, int32_t height,
                         int32_t format, int32_t mips, int32_t flags, int32_t skip, int32_t usage,
                         int32_t colorSpace) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The values must stand in the order of Load's fields. Nearly all are int32_t, so two swapped
    // ones would still compile and the tests would check the wrong argument. The call's size comes
    // last of the numbers and lands in bytes.
    loads.push_back({id, width, height, format, mips, flags, skip, usage, colorSpace, size,
                     std::vector<uint8_t>(p, p + size)});
    events.push_back("load");
    // Bit 0 of the flags marks a load that makes a new device texture; without it the pixels go
    // into the one already there.
    withSamplers.push_back((flags & 1) != 0 ? "new" : "load");
  }
  void ReleaseTexture(int32_t id) override {
    releases.push_back(id);
    events.push_back("release");
    withSamplers.push_back("release");
  }
  // Logged in withSamplers alone, so that tests comparing events need not list sampler settings.
  void ApplySamplerSettings(int32_t, int32_t, int32_t, int32_t, int32_t, bool, const uint8_t*) override {
    withSamplers.push_back("sampler");
  }
  std::vector<Load> loads;
  std::vector<int32_t> releases;
  std::vector<std::string> events;
  // Loads (a new texture or into the one there), releases and sampler
  // settings, in order.
  std::vector<std::string> withSamplers;
};

class TextureUploads : public ::testing::Test {
 protected:
  // The capabilities are global, so they are saved before being changed. The limit of 4096 and the
  // two supported formats are what the refusal cases and the default format are measured against.
  void SetUp() override {
    EnsureContentObjectModel();
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    savedCaps_ = caps;
    caps.maxTextureSize = 4096;
    caps.textureFormatSupport[kFormatARGB32] = 1;
    caps.textureFormatSupport[kFormatDXT5] = 1;
    device = new UploadDevice;
    SetRenderDevice(device);
  }
  // Order matters: the objects go first, newest to oldest, while the device is still installed;
  // the device is then uninstalled before it is deleted, so no later call reaches freed memory.
  // The global settings are put back for the next test.
  void TearDown() override {
    for (size_t i = owned_.size(); i-- > 0;) DestroyObjectAndFree(owned_[i]);
    SetRenderDevice(nullptr);
    delete device;
    GetGraphicsCapabilities() = savedCaps_;
    SetGlobalMipLevelSkip(0, false);
    SetColorSpaceSetting(0);
  }
  // The fixture owns the texture and destroys it in TearDown, so a test must not destroy it
  // itself.
  GeneratedTexture* Texture() {
    auto* texture = ProduceObjectOfClass<GeneratedTexture>();
    texture->Reset();
    owned_.push_back(texture);
    return texture;
  }
  UploadDevice* device = nullptr;
  std::vector<ObjectBase*> owned_;
  GraphicsCapabilities savedCaps_{};
};

TEST_F(TextureUploads, WithoutStoredPixelsTheOpaqueBluePlaceholderShows) {
  GeneratedTexture* texture = Texture();
  texture->AfterLoad(0);
  ASSERT_EQ(device->loads.size(), 1u);
  const Load& load = device->loads[0];
  EXPECT_EQ(load.width, 1);
  EXPECT_EQ(load.height, 1);
  EXPECT_EQ(load.format, kFormatARGB32);
  EXPECT_EQ(load.mips, 1);
  // In ARGB order: alpha 255, red 0, green 0, blue 255.
  EXPECT_EQ(load.data, (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(texture->UploadState(), 1);
  EXPECT_EQ(texture->TextureFlags() & GeneratedTexture::kFlagUploaded, GeneratedTexture::kFlagUploaded);
  // The placeholder is uploaded as ARGB32 although the texture's own format, with no choice set,
  // is DXT5.
  EXPECT_EQ(texture->Format(), kFormatDXT5);
}

TEST_F(TextureUploads, StoredPixelsShowAtOnceAndAreDroppedWithTheirCapacityKept) {
  GeneratedTexture* texture = Texture();
  texture->SetFormatChoice(1);
  // The offset of level 3 is the size of levels 0 to 2: 4 x 2, 2 x 1 and 1 x 1 pixels of 4 bytes,
  // so 32 + 8 + 4 = 44 bytes.
  std::vector<uint8_t> pixels(ComputeMipOffset(4, 2, kFormatARGB32, 3));
  // The products wrap at 256 (37 * 7 = 259 gives 3), yet the 44 values all differ, so a shifted or
  // reordered byte would show.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  texture->StoredPixels() = pixels;
  // Read after the assignment, which may itself reallocate.
  const size_t capacity = texture->StoredPixels().capacity();
  int32_t* info = texture->StoredInfo();
  // The stored info is width, height, mip count, format.
  info[0] = 4;
  info[1] = 2;
  info[2] = 3;
  info[3] = kFormatARGB32;
  texture->AfterLoad(0);
  ASSERT_EQ(device->loads.size(), 1u);
  EXPECT_EQ(device->loads[0].data, pixels);
  EXPECT_EQ(device->loads[0].width, 4);
  EXPECT_EQ(device->loads[0].mips, 3);
  EXPECT_EQ(texture->UploadState(), 3);
  EXPECT_TRUE(texture->StoredPixels().empty());
  EXPECT_EQ(texture->StoredPixels().capacity(), capacity);
  EXPECT_EQ(texture->Format(), kFormatARGB32);
}

struct StoredCase {
  const char* name;
  int32_t width, height, mips, format;
  // Zero leaves the byte count sufficient, so that a case is refused for its other fault.
  int32_t bytesLess;  // fewer stored bytes than needed by this many
};

class StoredPixelsRefused : public TextureUploads, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredPixelsRefused, ThePlaceholderShowsAndOneReportNamesTheTexture) {
  const StoredCase& c = GetParam();
  GeneratedTexture* texture = Texture();
  texture->SetName("stone");
  // The size is computed only for values that have one; others would get 16 bytes. FewerBytes
  // needs 8 * 8 * 4 = 256 bytes and so stores 255. The lower bound of 1 below keeps the store from
  // being empty, which would be the plain placeholder case.
  const int64_t needed = IsValidTextureFormat(c.format) && c.width > 0 && c.height > 0 && c.mips > 0
                             ? ComputeMipOffset64(c.width, c.height, c.format, std::min(c.mips, 14))
                             : 16;
  texture->StoredPixels().assign(static_cast<size_t>(std::max<int64_t>(needed - c.bytesLess, 1)), 0x55);
  int32_t* info = texture->StoredInfo();
  info[0] = c.width;
  info[1] = c.height;
  info[2] = c.mips;
  info[3] = c.format;
  // Set for each case but of effect only in the Alpha8 one; TearDown restores the saved
  // capabilities.
  GetGraphicsCapabilities().textureFormatSupport[kFormatAlpha8] = 0;
  ReportCapture reports;
  texture->AfterLoad(0);
  // The two counts together mean that the single report is the one with the texture's name.
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.CountContaining("stone"), 1u);
  ASSERT_EQ(device->loads.size(), 1u);
  EXPECT_EQ(device->loads[0].width, 1);
  EXPECT_EQ(texture->UploadState(), 1);
}

// Each case breaks one rule. 8 x 8 has four levels (8, 4, 2, 1), so a count of 5 is too many even
// though bytes for five are stored; 8192 exceeds the fixture's limit of 4096.
INSTANTIATE_TEST_SUITE_P(Cases, StoredPixelsRefused,
                         ::testing::Values(StoredCase{"FewerBytes", 8, 8, 1, kFormatARGB32, 1},
                                           StoredCase{"FormatTheDeviceDoesNotTake", 8, 8, 1, kFormatAlpha8, 0},
                                           StoredCase{"MipCountBeyondTheChain", 8, 8, 5, kFormatARGB32, 0},
                                           StoredCase{"SizeBeyondTheDevice", 8192, 4, 1, kFormatARGB32, 0}),
                         [](const ::testing::TestParamInfo<StoredCase>& info) { return info.param.name; });

// The image only points at the vector's bytes, so the vector must outlive the upload and not be
// resized before it. A mip count of 0 stands for the whole chain of the size.
generator::EngineOutputImage Image(std::vector<uint8_t>& pixels, uint16_t w, uint16_t h, uint8_t mips) {
  generator::EngineOutputImage image{};
  image.pixels = pixels.data();
  image.width = w;
  image.height = h;
  image.mipCount = mips;
  return image;
}

TEST_F(TextureUploads, GeneratedImagesUploadTheirOwnLevelsAndReleaseOnlyOnAResize) {
  GeneratedTexture* texture = Texture();
  texture->SetFormatChoice(1);
  texture->SetUsageMode(3);
  texture->SetColorSpace(1);
  texture->AfterLoad(0);  // the placeholder
  // Set after the placeholder's upload, so that the generated images are the ones that must pick
  // the settings up.
  SetGlobalMipLevelSkip(1, false);
  SetColorSpaceSetting(1);
  device->loads.clear();
  device->events.clear();
  // 8 x 4, 4 x 2, 2 x 1 and 1 x 1 pixels of 4 bytes: 128 + 32 + 8 + 4 = 172 bytes, few enough for
  // each byte below to have its own value.
  const int32_t chainBytes = ComputeMipChainByteSize(8, 4, kFormatARGB32);
  std::vector<uint8_t> pixels(static_cast<size_t>(chainBytes));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  texture->UploadResult(Image(pixels, 8, 4, 0));
  texture->UploadResult(Image(pixels, 8, 4, 0));
  std::vector<uint8_t> small(static_cast<size_t>(ComputeMipChainByteSize(4, 4, kFormatARGB32)));
  texture->UploadResult(Image(small, 4, 4, 0));
  // The placeholder's upload is released before the first (a resize), none
  // before the second, one before the third.
  EXPECT_EQ(device->events, (std::vector<std::string>{"release", "load", "load", "release", "load"}));
  ASSERT_EQ(device->loads.size(), 3u);
  const Load& first = device->loads[0];
  EXPECT_EQ(first.mips, 4);  // mip count 0: the chain of 8 x 4
  EXPECT_EQ(first.bytes, chainBytes);
  EXPECT_EQ(first.data, pixels);
  EXPECT_EQ(first.flags & 1, 1);
  EXPECT_EQ(device->loads[1].flags & 1, 0);
  EXPECT_EQ(first.skip, 1);
  EXPECT_EQ(first.usage, 3);
  EXPECT_EQ(first.colorSpace, 1);
  EXPECT_EQ(first.format, kFormatARGB32);
  // The record follows the latest upload, 4 x 4, whose chain has three levels (4, 2, 1).
  EXPECT_EQ(texture->Uploaded()[0], 4);
  EXPECT_EQ(texture->Uploaded()[2], 3);
  // State 4 is a generated image, against 1 for the placeholder and 3 for stored pixels.
  EXPECT_EQ(texture->UploadState(), 4);
  EXPECT_TRUE(texture->HasMipMaps());
  // Forgetting does not zero the whole record: the width becomes 0 but the fourth entry becomes
  // 41.
  texture->ForgetUpload();
  EXPECT_EQ(texture->Uploaded()[0], 0);
  EXPECT_EQ(texture->Uploaded()[3], 41);
  std::vector<uint8_t> one(4);
  // An explicit count of 1 is taken as one level, which clears the mip map state left by the
  // images before.
  texture->UploadResult(Image(one, 1, 1, 1));
  EXPECT_FALSE(texture->HasMipMaps());
}

// The device texture keeps its sampler settings while images of its size
// go into it; a new texture (a resize) takes them again.
TEST_F(TextureUploads, SamplerSettingsGoToTheDeviceOnlyWithANewTexture) {
  GeneratedTexture* texture = Texture();
  texture->SetFormatChoice(1);
  texture->AfterLoad(0);  // the placeholder
  std::vector<uint8_t> pixels(static_cast<size_t>(ComputeMipChainByteSize(8, 4, kFormatARGB32)));
  std::vector<uint8_t> small(static_cast<size_t>(ComputeMipChainByteSize(4, 4, kFormatARGB32)));
  // Drops the placeholder's own entries, so the list starts at the first generated image.
  device->withSamplers.clear();
  texture->UploadResult(Image(pixels, 8, 4, 0));
  texture->UploadResult(Image(pixels, 8, 4, 0));
  texture->UploadResult(Image(small, 4, 4, 0));
  EXPECT_EQ(device->withSamplers,
            (std::vector<std::string>{"release", "new", "sampler", "load", "release", "new", "sampler"}));
}

// Stored pixels or the placeholder shown again make a texture of their own
// size on the device: the next generated image, even of the size generated
// before, makes a new texture (released first, with its sampler settings)
// instead of going into the one of the other size.
TEST_F(TextureUploads, AGeneratedImageAfterTheStoredPixelsOrThePlaceholderMakesANewTexture) {
  for (const bool placeholder : {false, true}) {
    SCOPED_TRACE(placeholder ? "after the placeholder" : "after the stored pixels");
    GeneratedTexture* texture = Texture();
    texture->SetFormatChoice(1);
    texture->AfterLoad(0);  // the placeholder
    std::vector<uint8_t> pixels(static_cast<size_t>(ComputeMipChainByteSize(8, 4, kFormatARGB32)));
    texture->UploadResult(Image(pixels, 8, 4, 0));
    // Stored pixels of 4 x 2, or (one byte short) ones that cannot be
    // shown, which bring the placeholder back.
    const size_t bytes = static_cast<size_t>(ComputeMipOffset(4, 2, kFormatARGB32, 3));
    // 44 bytes are needed for the three levels; 43 make the texture refuse them and report it.
    texture->StoredPixels().assign(placeholder ? bytes - 1 : bytes, 0x33);
    int32_t* info = texture->StoredInfo();
    info[0] = 4;
    info[1] = 2;
    info[2] = 3;
    info[3] = kFormatARGB32;
    {
      // The capture covers the re-upload alone: one report for the refused pixels, none for the
      // good ones.
      ReportCapture reports;
      texture->Reupload();
      EXPECT_EQ(reports.Count(), placeholder ? 1u : 0u);
    }
    // Confirms that the intended picture is on the device, 1 wide or 4 wide, before the size
    // change is tested.
    ASSERT_EQ(device->loads.back().width, placeholder ? 1 : 4);
    device->withSamplers.clear();
    texture->UploadResult(Image(pixels, 8, 4, 0));
    EXPECT_EQ(device->withSamplers, (std::vector<std::string>{"release", "new", "sampler"}));
    EXPECT_EQ(device->loads.back().width, 8);
  }
}

TEST_F(TextureUploads, TheColourSpaceReachesTheDeviceOnlyUnderSetting1) {
  GeneratedTexture* texture = Texture();
  texture->SetFormatChoice(1);
  texture->SetColorSpace(1);
  texture->AfterLoad(0);
  std::vector<uint8_t> pixels(static_cast<size_t>(ComputeMipChainByteSize(2, 2, kFormatARGB32)));
  // The texture asks for colour space 1, but under setting 0 the device is given 0. The case of
  // setting 1 is checked with the generated images above.
  SetColorSpaceSetting(0);
  texture->UploadResult(Image(pixels, 2, 2, 0));
  EXPECT_EQ(device->loads.back().colorSpace, 0);
}

TEST_F(TextureUploads, ARunTimeCopyKeepsTheSourcesOutputAndWillRebindTheMaterial) {
  GeneratedTexture* source = Texture();
  source->SetOutputUid(0x0000006600000202ull);
  // The values differ from one another, so a copy that mixed up two fields would fail.
  source->SetUsage(5);
  source->SetAlphaSourceUsage(2);
  source->SetFormatChoice(1);
  source->SetUsageMode(4);
  source->AfterLoad(0);
  auto* material = ProduceObjectOfClass<GeneratedMaterial>();
  material->Reset();
  owned_.push_back(material);
  GeneratedTexture* copy = GeneratedTexture::CreateCopyFor(source, material);
  ASSERT_NE(copy, nullptr);
  // The copy is destroyed by the fixture like the others, and before the material and the source,
  // being the last one added.
  owned_.push_back(copy);
  EXPECT_NE(copy->GetInstanceId(), 0);
  EXPECT_NE(copy->GetInstanceId(), source->GetInstanceId());
  EXPECT_EQ(copy->OutputUid(), source->OutputUid());
  EXPECT_EQ(copy->Usage(), 5);
  EXPECT_EQ(copy->AlphaSourceUsage(), 2);
  EXPECT_EQ(copy->FormatChoice(), 1);
  EXPECT_EQ(copy->GetUsageMode(), 4);
  EXPECT_EQ(copy->Material(), material);
  EXPECT_EQ(copy->MaterialRef().instanceId, material->GetInstanceId());
  // The copy remembers which device texture it stands in for. The rebind flag is set from its
  // creation and is gone once its first generated image is uploaded, as the last lines check.
  EXPECT_EQ(copy->ReplacedTextureId(), source->GetTextureId());
  EXPECT_NE(copy->TextureFlags() & GeneratedTexture::kFlagRebind, 0u);
  std::vector<uint8_t> pixels(static_cast<size_t>(ComputeMipChainByteSize(2, 2, kFormatARGB32)));
  copy->UploadResult(Image(pixels, 2, 2, 0));
  EXPECT_EQ(copy->TextureFlags() & GeneratedTexture::kFlagRebind, 0u);
}

}  // namespace
}  // namespace orrery::procedural_test::generated_texture_upload_tests
