// Generated textures on the desktop OpenGL device through Mesa: the
// placeholder reads back opaque blue, stored ARGB pixels show at once, and a
// DXT5 image the stand-in generator makes, uploaded in format 12 and drawn,
// matches the RGBA picture it encodes within the DXT5 tolerance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/generator/GeneratorTestSupport.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery::gl_generated_texture_tests {
namespace {

constexpr float kWhite[4] = {1, 1, 1, 1};
// Largest difference per channel between a DXT5 block's decoding and the
// picture it encodes, for the colour line drawn here (the colour endpoints
// are 5-6-5 and a block's palette has four colours on its line).
constexpr int kDxt5Tolerance = 20;

class GlGeneratedTexture : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    EnsureContentObjectModel();
  }
  void TearDown() override {
    for (ObjectBase* object : owned_) DestroyObjectAndFree(object);
    GlDeviceTest::TearDown();
  }
  GeneratedTexture* Texture() {
    auto* texture = ProduceObjectOfClass<GeneratedTexture>();
    texture->Reset();
    texture->SetFilterMode(0);
    owned_.push_back(texture);
    return texture;
  }
  // Draws the texture over the whole target, modulated by white.
  void Draw(GeneratedTexture* texture) {
    const float black[4] = {0, 0, 0, 0};
    ClearTo(black);
    device->SetTexture(0, 0, -1, texture->GetTextureId(), 2, kDefaultMipBias);
    DrawFullQuad(0.0f, kWhite);
  }
  std::vector<ObjectBase*> owned_;
};

bool Near(const Rgba& got, const uint8_t* want, int tolerance) {
  for (int c = 0; c < 4; ++c) {
    if (std::abs(got[c] - int(want[c])) > tolerance) return false;
  }
  return true;
}

TEST_F(GlGeneratedTexture, WithoutStoredPixelsThePlaceholderReadsBackOpaqueBlue) {
  GeneratedTexture* texture = Texture();
  texture->AfterLoad(0);
  Draw(texture);
  const uint8_t blue[4] = {0, 0, 255, 255};
  EXPECT_TRUE(Near(ReadPixel(32, 32), blue, 1));
}

TEST_F(GlGeneratedTexture, StoredArgbPixelsShowAtOnce) {
  GeneratedTexture* texture = Texture();
  texture->SetFormatChoice(1);
  // 2 x 2 ARGB texels, row 0 first.
  texture->StoredPixels() = {255, 200, 100, 50, 255, 10, 20, 30, 255, 90, 180, 240, 255, 250, 250, 0};
  int32_t* info = texture->StoredInfo();
  info[0] = 2;
  info[1] = 2;
  info[2] = 1;
  info[3] = kFormatARGB32;
  texture->AfterLoad(0);
  EXPECT_TRUE(texture->StoredPixels().empty());
  Draw(texture);
  const uint8_t texels[4][4] = {{200, 100, 50, 255}, {10, 20, 30, 255}, {90, 180, 240, 255}, {250, 250, 0, 255}};
  for (int t = 0; t < 4; ++t) {
    const Rgba got = ReadPixel(16 + 32 * (t % 2), 16 + 32 * (t / 2));
    EXPECT_TRUE(Near(got, texels[t], 1)) << "texel " << t << ": " << got[0] << " " << got[1] << " "
                                         << got[2] << " " << got[3];
  }
}

TEST_F(GlGeneratedTexture, AGeneratedDxt5ImageDrawsThePictureItEncodes) {
  if (!GetGraphicsCapabilities().hasDxt) GTEST_SKIP() << "no block-compressed textures on this device";
  using namespace generator::test;
  // An 8 x 8 colour bitmap whose colours lie on one line in colour space
  // (along x) and whose alpha runs along y, as block compression keeps
  // well, composed channel for channel into a DXT5 output.
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      pixels.insert(pixels.end(), {static_cast<uint8_t>(16 + x * 24), static_cast<uint8_t>(8 + x * 12),
                                   static_cast<uint8_t>(200 - x * 16), static_cast<uint8_t>(255 - y * 16)});
    }
  }
  content::PackageDataWriter data;
  data.Words({0});
  const uint32_t at = data.Bytes(pixels);
  const auto description = OneGraph({{content::NodeHeaderWord(33, 3, 3, 3u << 24), at}}, {0}, {}, {}, data.bytes);
  const uint32_t rgba[4] = {0, 1, 2, 3};
  std::vector<uint32_t> uids;
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(description, {{Channels(100, rgba), 17, 0}}, &uids)));
  ASSERT_TRUE(s.Run(uids));
  Grabbed& grabbed = s.grabbed[uids[0]];
  ASSERT_EQ(grabbed.desc.code, generator::kPixelBlock5);
  GeneratedTexture* texture = Texture();
  texture->SetFormatChoice(0);
  texture->AfterLoad(0);
  ASSERT_EQ(texture->Format(), kFormatDXT5);
  generator::EngineOutputImage image = grabbed.image;
  image.pixels = grabbed.bytes.data();
  texture->UploadResult(image);
  EXPECT_EQ(texture->Uploaded()[2], 4);
  Draw(texture);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const Rgba got = ReadPixel(static_cast<int32_t>(x * 8 + 4), static_cast<int32_t>(y * 8 + 4));
      const uint8_t* want = &pixels[(y * 8 + x) * 4];
      EXPECT_TRUE(Near(got, want, kDxt5Tolerance))
          << "texel " << x << ", " << y << ": " << got[0] << " " << got[1] << " " << got[2] << " "
          << got[3] << " against " << int(want[0]) << " " << int(want[1]) << " " << int(want[2]) << " "
          << int(want[3]);
    }
  }
}

}  // namespace
}  // namespace orrery::gl_generated_texture_tests
