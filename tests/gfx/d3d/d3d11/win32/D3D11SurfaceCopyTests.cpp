// Render surfaces of the Direct3D 11 device on Wine's runtime: the kinds
// (2D, mipmapped, cube, volume, random-write) with their views, drawing
// into a cube face and a volume, mips made when another target replaces a
// mipmapped one; and copies out of the bound target: read-back in its buffer and image forms (rows bottom-up) and its
// refusals, the resolve cache of multisampled targets, and the framebuffer
// copy into a render texture with its flipped box. Texels are written and
// read beside the device, straight through Direct3D.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/ReportCapture.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11TextureFormats.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/d3d11/win32/RecordingD3D11.h"
#include "gfx/d3d/d3d11/win32/SurfaceCopyHelpers.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/ImageBuffer.h"

namespace orrery::gfx_test::d3d11_surface_copy_tests {
namespace {

// Shared by all the tests of these fixtures: the log hook appends here, SetUp empties it, and a
// test that counts or reads lines empties it again right before the step it checks, because
// setting up the device may log as well.
std::vector<std::string> gLines;
// Adds one entry for each call of the hook, not for each line of text, so a message logged in two
// calls counts as two entries. Text beyond 511 characters is cut, since vsnprintf keeps the last
// byte of the buffer for the terminator.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

// Packs red into the lowest byte and alpha into the highest, the order in which an R8G8B8A8 texel
// reads as a little-endian word: Rgba(255, 0, 255, 255) is 0xFFFF00FF. Nothing is masked, so a
// component above 255 would spill into the next one.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
// The texel of column c, top-down row r of the pattern written into a
// target: every texel distinct.
uint32_t Pattern(int32_t c, int32_t r) { return Rgba(10 + c, 40 + r, 200 - c - r, 255 - r); }
// Row after row from the top, so column c of row r lies at r * width + c. With width 4, index 6 is
// column 2 of row 1 and holds Rgba(12, 41, 197, 254). Red gives the column and green the row, so a
// wrong texel in a failure message tells where it came from. The sides must stay small enough for
// the components to remain within 0 to 255.
std::vector<uint32_t> PatternTexels(int32_t width, int32_t height) {
  std::vector<uint32_t> texels;
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) texels.push_back(Pattern(c, r));
  return texels;
}

// Owns the device, the window and the surfaces of one test. SetUp makes no swap chain: a test that
// needs a back buffer calls MakeSwapChain itself, and one that works on the resolve cache or on
// slot numbers alone goes without.
class D3D11Copies : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    // Installed before the device is made, so lines logged during its creation land in gLines too.
    SetLogLineHook(&RecordLine);
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    // The script is in place before the device exists and is taken away only after the runtime has
    // shut down. It therefore also holds the calls of the setup, which is why tests clear
    // script_.calls right before the step they look at.
    test::RecordD3D11Calls(&script_);
    device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
    window_ = test::CreateBedWindow();
  }
  void TearDown() override {
    // Binding no colour target puts the back buffer back, so that none of the surfaces destroyed
    // next is still the bound target.
    if (device_ != nullptr) device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
    for (TargetSurfaceHandle& surface : surfaces_)
      if (device_ != nullptr) device_->DestroyTargetSurface(&surface);
    // The order matters: the surfaces are destroyed through the device, so they go first, then the
    // device, and then the runtime whose device and context it used.
    if (device_ != nullptr) device_->Destroy(true);
    device_ = nullptr;
    ShutdownD3D11Runtime();
    test::RecordD3D11Calls(nullptr);
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    SetLogLineHook(nullptr);
    if (window_ != nullptr) test::DestroyBedWindow(window_);
    // Constructed again as in SetUp, so that the next test does not start from the capabilities
    // left by this device.
    GetGraphicsCapabilities().Construct();
  }
  // False without a device, so a test can assert on this alone before it uses the back buffer. The
  // four values the call hands back are dropped; a test that depends on the sample count reads it
  // from BackBufferColour.
  bool MakeSwapChain(int32_t width, int32_t height, int32_t samples) {
    int32_t outs[4];
    return device_ != nullptr && device_->SetUpSwapChain(window_, width, height, 60, false, 1, samples, outs);
  }
  // A 2D surface with texture id 0, which means no shader view and no texture record: it can be
  // drawn into and copied, but not sampled. Tests that need an id create their surface themselves.
  // Format 0 is the 8-bit RGBA one that Pattern and Rgba describe. The handle goes into surfaces_,
  // so TearDown destroys it and the caller must not.
  TargetSurfaceHandle Colour(int32_t width, int32_t height, int32_t format = 0) {
    TargetSurfaceHandle surface = nullptr;
    device_->CreateColorTargetSurface(&surface, 0, width, height, 1, format, 2, 0);
    surfaces_.push_back(surface);
    return surface;
  }
  // Also without a texture id and destroyed by TearDown. Callers pass the size of the colour
  // surface it is bound with, as Direct3D 11 wants the views bound together to agree in size.
  TargetSurfaceHandle Depth(int32_t width, int32_t height) {
    TargetSurfaceHandle surface = nullptr;
    device_->CreateDepthTargetSurface(&surface, 0, width, height, 2, 0);
    surfaces_.push_back(surface);
    return surface;
  }
  // A bound colour surface of the size holding the pattern.
  void* BindPatternTarget(int32_t width, int32_t height) {
    TargetSurfaceHandle colour = Colour(width, height);
    TargetSurfaceHandle depth = Depth(width, height);
    if (colour == nullptr || depth == nullptr) return nullptr;
    // The surface is bound through the device, but its texels are written straight through the
    // context. A read-back or copy that follows is thus checked against texels that no draw or
    // clear of the device produced.
    device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
    void* texture = reinterpret_cast<D3D11TargetSurface*>(colour)->texture;
    test::WriteTexture2D(GetD3D11RuntimeState().context, texture, PatternTexels(width, height),
                         static_cast<uint32_t>(width));
    return texture;
  }
  test::D3D11CallScript script_;
  D3D11RenderDevice* device_ = nullptr;
  void* window_ = nullptr;
  std::vector<TargetSurfaceHandle> surfaces_;
};

// --- Read-back: the forms, as a table ---

enum class Form { kBuffer, kImageArgb, kImageRgb, kImageOther };
// One rectangle of the target and the form it is read into. The destination offsets count for the
// image forms alone; the buffer form packs the rectangle from the first element on.
struct ReadCase {
  const char* name;
  Form form;
  int32_t x, y, width, height;  // y from the bottom of the 4 x 4 target
  int32_t destinationX, destinationY;
};
class D3D11ReadBack : public D3D11Copies, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(D3D11ReadBack, ReturnsTheRectangleBottomRowFirst) {
  // Both forms are judged by the same expected(i, j), which turns a row counted from the bottom
  // into a top-down row of the pattern. For InnerBuffer (x 1, y 1) the first element is
  // expected(0, 0) = Pattern(1, 4 - 1 - 1) = Pattern(1, 2), that is Rgba(11, 42, 197, 253).
  const ReadCase& item = GetParam();
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  constexpr int32_t kSide = 4;
  ASSERT_NE(BindPatternTarget(kSide, kSide), nullptr);
  // The texel a pixel of the rectangle shows: row i from its bottom is the
  // target's top-down row kSide - 1 - (y + i).
  auto expected = [&](int32_t i, int32_t j) { return Pattern(item.x + j, kSide - 1 - (item.y + i)); };
  if (item.form == Form::kBuffer) {
    // Exactly as many elements as the rectangle has texels, without padding between rows. The fill
    // value is no texel of the 4 x 4 pattern, so an element left unwritten fails the comparison.
    std::vector<uint32_t> buffer(static_cast<size_t>(item.width) * item.height, 0xDEADBEEF);
    // In this form the ImageReference pointer is really the address of the raw 32-bit texels, not
    // of an image description, hence the cast.
    ASSERT_TRUE(device_->CopyPixelsToImage(item.x, item.y, item.width, item.height,
                                           reinterpret_cast<ImageReference*>(buffer.data())));
    for (int32_t i = 0; i < item.height; ++i)
      for (int32_t j = 0; j < item.width; ++j)
        EXPECT_EQ(buffer[i * item.width + j], expected(i, j)) << "row " << i << " column " << j;
    return;
  }
  // Format 5 is expected with four bytes a pixel, alpha first, and format 3 with three bytes, red
  // first. Format 4 stands for any format the read-back does not write; its four bytes only size
  // the buffer.
  const int32_t bytes = item.form == Form::kImageArgb ? 4 : item.form == Form::kImageRgb ? 3 : 4;
  const int32_t format = item.form == Form::kImageArgb ? 5 : item.form == Form::kImageRgb ? 3 : 4;
  constexpr int32_t kImageSide = 5;
  // No component of the 4 x 4 pattern equals 0x11, so this fill shows both bytes that should have
  // been written and were not, and bytes changed outside the rectangle.
  std::vector<uint8_t> pixels(static_cast<size_t>(kImageSide) * kImageSide * bytes, 0x11);
  ImageReference image;
  image.format = format;
  image.width = kImageSide;
  image.height = kImageSide;
  image.rowBytes = kImageSide * bytes;
  image.pixels = pixels.data();
  // True is expected for the unsupported format as well: that case is told apart by the pixels
  // staying as they were, not by the result.
  ASSERT_TRUE(device_->CopyPixelsToTextureImage(item.x, item.y, item.width, item.height, &image, item.destinationX,
                                                item.destinationY));
  for (int32_t row = 0; row < kImageSide; ++row) {
    for (int32_t column = 0; column < kImageSide; ++column) {
      const uint8_t* pixel = pixels.data() + row * image.rowBytes + column * bytes;
      // Takes the image position back into the rectangle; a negative or too large i or j lies
      // outside it. For ArgbImageAtAnOffset (destination 2, 1) the pixel at row 1, column 2 gives
      // i 0, j 0 and so Pattern(1, 3), stored as the bytes 252, 11, 43, 196. Image rows also run
      // from the bottom, so row 0 of the rectangle lands in the lowest row index.
      const int32_t i = row - item.destinationY, j = column - item.destinationX;
      const bool inside = item.form != Form::kImageOther && i >= 0 && i < item.height && j >= 0 && j < item.width;
      uint8_t want[4] = {0x11, 0x11, 0x11, 0x11};
      if (inside) {
        const uint32_t texel = expected(i, j);
        const uint8_t r = texel & 0xFF, g = (texel >> 8) & 0xFF, b = (texel >> 16) & 0xFF, a = texel >> 24;
        if (bytes == 4) {
          want[0] = a, want[1] = r, want[2] = g, want[3] = b;
        } else {
          want[0] = r, want[1] = g, want[2] = b;
        }
      }
      for (int32_t k = 0; k < bytes; ++k)
        EXPECT_EQ(pixel[k], want[k]) << "image row " << row << " column " << column << " byte " << k;
    }
  }
}
// The offset cases end exactly at the image's edge: columns 2 to 4 of five for the ARGB image,
// rows 3 and 4 of five for the RGB one. A bounds check that is too strict by one would refuse
// them.
INSTANTIATE_TEST_SUITE_P(
    Forms, D3D11ReadBack,
    ::testing::Values(ReadCase{"TwoByTwoBuffer", Form::kBuffer, 0, 0, 2, 2, 0, 0},
                      ReadCase{"InnerBuffer", Form::kBuffer, 1, 1, 3, 2, 0, 0},
                      ReadCase{"WholeBuffer", Form::kBuffer, 0, 0, 4, 4, 0, 0},
                      ReadCase{"ArgbImageAtAnOffset", Form::kImageArgb, 1, 0, 3, 2, 2, 1},
                      ReadCase{"RgbImageAtAnOffset", Form::kImageRgb, 0, 2, 2, 2, 1, 3},
                      ReadCase{"ImageOfAnotherFormatReceivesNothing", Form::kImageOther, 0, 0, 2, 2, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Read-back refusals: false, one report, the destination untouched ---

struct RefusalCase {
  const char* name;
  int32_t targetFormat;  // render-texture format of the bound surface
  int32_t x, y, width, height;
  int32_t imageSide;  // 0: the buffer form
  int32_t destinationX, destinationY;
};
class D3D11ReadBackRefusals : public D3D11Copies, public ::testing::WithParamInterface<RefusalCase> {};

// Each case is judged three ways: by the result, by the number of reports, and by the destination
// bytes. A refusal that had already written part of the rectangle would pass the first two and
// fail the last.
TEST_P(D3D11ReadBackRefusals, AreFalseWithOneReport) {
  const RefusalCase& item = GetParam();
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle colour = Colour(4, 4, item.targetFormat);
  TargetSurfaceHandle depth = Depth(4, 4);
  ASSERT_NE(colour, nullptr);
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  // Larger than any destination in the table (the biggest is 4 x 4 pixels of four bytes, 64
  // bytes), so a write past the described image still falls inside the vector and is seen.
  std::vector<uint8_t> pixels(4096, 0x11);
  // Made after the target is bound, so the count covers the refused call and not the setup.
  orrery::testing::ReportCapture reports;
  if (item.imageSide == 0) {
    EXPECT_FALSE(device_->CopyPixelsToImage(item.x, item.y, item.width, item.height,
                                            reinterpret_cast<ImageReference*>(pixels.data())));
  } else {
    ImageReference image;
    image.format = 5;
    image.width = item.imageSide;
    image.height = item.imageSide;
    image.rowBytes = item.imageSide * 4;
    image.pixels = pixels.data();
    EXPECT_FALSE(device_->CopyPixelsToTextureImage(item.x, item.y, item.width, item.height, &image,
                                                   item.destinationX, item.destinationY));
  }
  EXPECT_EQ(reports.Count(), 1u);
  // An assertion rather than an expectation, so that a stray write gives one failure instead of up
  // to 4,096.
  for (const uint8_t byte : pixels) ASSERT_EQ(byte, 0x11);
}
// Each case breaks one condition of an otherwise valid 2 x 2 read of a 4 x 4 target. Past the
// right edge is 3 + 2 = 5 over 4; the image of side 3 is too small because offset 2 plus width 2
// needs 4 columns. The negative destination has an image of side 4, so its size cannot be the
// reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11ReadBackRefusals,
    ::testing::Values(RefusalCase{"HalfFloatTarget", 2, 0, 0, 2, 2, 0, 0, 0},
                      RefusalCase{"RectanglePastTheRightEdge", 0, 3, 0, 2, 2, 0, 0, 0},
                      RefusalCase{"RectanglePastTheTop", 0, 0, 3, 2, 2, 0, 0, 0},
                      RefusalCase{"NegativeX", 0, -1, 0, 2, 2, 0, 0, 0},
                      RefusalCase{"ZeroWidth", 0, 0, 0, 0, 2, 0, 0, 0},
                      RefusalCase{"ImageTooSmallForTheOffset", 0, 0, 0, 2, 2, 3, 2, 0},
                      RefusalCase{"NegativeDestination", 0, 0, 0, 2, 2, 4, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Multisampled targets go through the resolve cache ---

TEST_F(D3D11Copies, AMultisampledBackBufferIsResolvedOnceIntoACacheEntryAndReadBack) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 4));
  // Checked first, since with a single sample there would be nothing to resolve and the cache
  // checks below would fail for another reason.
  ASSERT_EQ(device_->BackBufferColour().samples, 4);
  device_->SetViewport(0, 0, 96, 64);
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  device_->Clear(1, colour, 1.0f, 0);
  std::vector<uint32_t> buffer(96 * 64, 0);
  ASSERT_TRUE(device_->CopyPixelsToImage(0, 0, 96, 64, reinterpret_cast<ImageReference*>(buffer.data())));
  size_t wrong = 0;
  // The clear colour as bytes: 0.25 * 255 = 63.75 gives 64, 127.5 gives 128 and 191.25 gives 191.
  // Wrong pixels are counted, so a bad read-back gives one failure rather than 6,144.
  for (const uint32_t pixel : buffer) wrong += pixel != Rgba(64, 128, 191, 255) ? 1 : 0;
  EXPECT_EQ(wrong, 0u) << std::hex << buffer[0];
  ASSERT_NE(device_->ResolveEntry(0).texture, nullptr);
  EXPECT_EQ(device_->ResolveEntry(0).width, 96);
  EXPECT_EQ(device_->ResolveEntry(0).height, 64);
  EXPECT_EQ(test::DescribeTexture2D(device_->ResolveEntry(0).texture).samples, 1u);
  EXPECT_EQ(test::D3D11DebugNameOf(device_->ResolveEntry(0).texture), "resolve 96x64");
  void* first = device_->ResolveEntry(0).texture;
  const uint32_t tick = device_->ResolveEntry(0).tick;
  // Reads just 2 x 2 pixels, yet the entry of 96 x 64 serves again: entries go by the size of the
  // target, not of the rectangle. The tick must grow, because it is what marks the entry as
  // recently used, and entry 1 must stay empty.
  ASSERT_TRUE(device_->CopyPixelsToImage(0, 0, 2, 2, reinterpret_cast<ImageReference*>(buffer.data())));
  EXPECT_EQ(device_->ResolveEntry(0).texture, first);
  EXPECT_GT(device_->ResolveEntry(0).tick, tick);
  EXPECT_EQ(device_->ResolveEntry(1).texture, nullptr);
}

TEST_F(D3D11Copies, TheResolveCacheHoldsEightSizesAndEvictsTheLeastRecentlyUsed) {
  ASSERT_NE(device_, nullptr);
  // No swap chain here: ResolveInto is called directly with multisampled textures made beside the
  // device.
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const float colour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  std::vector<void*> sources;
  // Nine widths, 8 to 16, one more than the cache holds; sources[i] has width 8 + i.
  for (uint32_t width = 8; width <= 16; ++width)
    sources.push_back(test::MakeMultisampledTarget(state.device, state.context, width, 4, 4, colour));
  for (void* source : sources) ASSERT_NE(source, nullptr);
  // The widths by entry index, not by age, so a comparison also shows which entry was replaced.
  auto widths = [&] {
    std::vector<int32_t> held;
    for (int32_t i = 0; i < kD3D11ResolveCacheEntries; ++i) held.push_back(device_->ResolveEntry(i).width);
    return held;
  };
  for (int32_t i = 0; i < 8; ++i)
    ASSERT_NE(device_->ResolveInto(sources[i], 8 + i, 4, d3d11::kFormatR8G8B8A8Unorm, false), nullptr);
  EXPECT_EQ(widths(), (std::vector<int32_t>{8, 9, 10, 11, 12, 13, 14, 15}));
  // Width 8 used again: width 9 is now the oldest and makes room for 16.
  void* eight = device_->ResolveEntry(0).texture;
  // A hit must return the same texture and also renew the entry's tick. Without the renewal width
  // 8 would still be the oldest, and 16 would replace it in entry 0 instead of 9 in entry 1.
  ASSERT_EQ(device_->ResolveInto(sources[0], 8, 4, d3d11::kFormatR8G8B8A8Unorm, false)->texture, eight);
  D3D11ResolveEntry* sixteen = device_->ResolveInto(sources[8], 16, 4, d3d11::kFormatR8G8B8A8Unorm, false);
  ASSERT_NE(sixteen, nullptr);
  EXPECT_EQ(widths(), (std::vector<int32_t>{8, 16, 10, 11, 12, 13, 14, 15}));
  // The replaced entry must hold the resolved picture of its new source, not just a texture of the
  // right size.
  const test::TexturePixels resolved = test::ReadTexture2D(state.device, state.context, sixteen->texture);
  ASSERT_TRUE(resolved.read);
  for (const uint32_t pixel : resolved.pixels) ASSERT_EQ(pixel, Rgba(255, 0, 255, 255));
  // An entry whose texture cannot be made gives nothing, with one log line.
  gLines.clear();
  EXPECT_EQ(device_->ResolveInto(sources[0], 0, 0, d3d11::kFormatR8G8B8A8Unorm, true), nullptr);
  EXPECT_EQ(gLines.size(), 2u);  // the line and its end
  // These textures were made by the test and are unknown to surfaces_, so they are released here.
  for (void* source : sources) test::ReleaseObject(source);
}

// --- The framebuffer copy ---

TEST_F(D3D11Copies, TheFramebufferCopyTakesTheFlippedBoxIntoTheDestinationsCorner) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  ASSERT_NE(BindPatternTarget(8, 8), nullptr);
  TargetSurfaceHandle destination = Colour(4, 4);
  ASSERT_NE(destination, nullptr);
  void* destinationTexture = reinterpret_cast<D3D11TargetSurface*>(destination)->texture;
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  // A value the pattern does not contain, so texels outside the copied box can be seen to have
  // kept their contents.
  test::WriteTexture2D(state.context, destinationTexture, std::vector<uint32_t>(16, 0x01020304u), 4);
  // x 2, y 1 from the bottom, 3 x 2: the source's top-down rows 5 and 6.
  device_->CopyFramebufferToTargetSurface(destination, nullptr, 2, 1, 3, 2);
  const test::TexturePixels pixels = test::ReadTexture2D(state.device, state.context, destinationTexture);
  ASSERT_TRUE(pixels.read);
  // The box lands in the top left corner: rows 0 and 1, columns 0 to 2. Texel (0, 0) must be
  // Pattern(2, 5), which is Rgba(12, 45, 193, 250), and the rows keep their top-down order, so row
  // 1 comes from source row 6.
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c)
      EXPECT_EQ(pixels.pixels[r * 4 + c], r < 2 && c < 3 ? Pattern(2 + c, 5 + r) : 0x01020304u)
          << "row " << r << " column " << c;
  EXPECT_EQ(device_->ReportedPendingGroups(), 0u);
}

// Between formats of other widths the copy is drawn (D3D11QuadClearAndCopyTests); a
// target made without a texture id has no shader view to draw from.
TEST_F(D3D11Copies, AFramebufferCopyBetweenFormatsOfOtherWidthsFromATargetWithoutAViewCopiesNothingWithOneLine) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  ASSERT_NE(BindPatternTarget(8, 8), nullptr);
  TargetSurfaceHandle destination = Colour(4, 4, 2);  // 64-bit half floats
  ASSERT_NE(destination, nullptr);
  // Cleared after the surfaces are made and bound, so that what is left belongs to the copy alone.
  script_.calls.clear();
  gLines.clear();
  device_->CopyFramebufferToTargetSurface(destination, nullptr, 0, 0, 4, 4);
  EXPECT_TRUE(test::D3D11CallsAmong(script_.calls, {"CopySubresourceRegion", "Draw", "DrawIndexed"}).empty());
  EXPECT_EQ(device_->ReportedPendingGroups(), 0u);
  ASSERT_FALSE(gLines.empty());
  EXPECT_NE(gLines[0].find("cannot be drawn"), std::string::npos) << gLines[0];
}

// --- The kinds of colour surface, as a table ---

struct KindCase {
  const char* name;
  // Dimension 2 is a 2D texture, 3 a volume and 4 a cube. The flags combine: 2 asks for mips, 4
  // for the sRGB form and 16 for random writes.
  int32_t dimension, depth, flags;
  // The two view dimensions are numbers of different Direct3D enumerations. For shader views 4 is
  // a 2D texture, 8 a volume and 9 a cube; for target views 4 is a 2D texture, 5 a 2D array and 8
  // a volume. A cube is therefore sampled as 9 but drawn into as 5, one array slice per face.
  uint32_t arraySize, mips, shaderViewDimension, targetViewDimension;
  bool writeView;
};
class D3D11SurfaceKinds : public D3D11Copies, public ::testing::WithParamInterface<KindCase> {};

TEST_P(D3D11SurfaceKinds, HaveTheirTextureAndViews) {
  const KindCase& item = GetParam();
  ASSERT_NE(device_, nullptr);
  TargetSurfaceHandle handle = nullptr;
  // Made with a texture id, unlike the surfaces of Colour, because the shader view and the texture
  // record checked below depend on it.
  ASSERT_NE(device_->CreateColorTargetSurface(&handle, 71, 16, 16, item.depth, 0, item.dimension, item.flags),
            nullptr);
  surfaces_.push_back(handle);
  const D3D11TargetSurface& surface = *reinterpret_cast<D3D11TargetSurface*>(handle);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  if (item.dimension == 3) {
    const test::VolumePixels volume = test::ReadTexture3D(state.device, state.context, surface.texture);
    ASSERT_TRUE(volume.read);
    EXPECT_EQ(volume.depth, static_cast<uint32_t>(item.depth));
    EXPECT_EQ(volume.mips, item.mips);
    EXPECT_EQ(volume.format, d3d11::kFormatR8G8B8A8Typeless);
  } else {
    const test::TextureFacts facts = test::DescribeTexture2D(surface.texture);
    ASSERT_TRUE(facts.read);
    EXPECT_EQ(facts.arraySize, item.arraySize);
    EXPECT_EQ(facts.mips, item.mips);
    // The texture is typeless, as Direct3D 11 allows both an sRGB and a plain view only on a
    // texture whose format leaves that open.
    EXPECT_EQ(facts.format, d3d11::kFormatR8G8B8A8Typeless);
  }
  EXPECT_EQ(test::DescribeShaderResourceView(surface.shaderView).dimension, item.shaderViewDimension);
  const int32_t faces = item.dimension == 4 ? 6 : 1;
  for (int32_t face = 0; face < faces; ++face) {
    for (int32_t which = 0; which < 2; ++which) {
      // The views of face 0 are kept apart from the others: faces 1 to 5 lie in otherFaceViews at
      // face - 1. Kinds without faces have the first pair alone.
      void* view = face == 0 ? surface.targetViews[which] : surface.otherFaceViews[face - 1][which];
      const test::ViewFacts facts = test::DescribeRenderTargetView(view);
      ASSERT_TRUE(facts.read) << "face " << face << " view " << which;
      EXPECT_EQ(facts.dimension, item.targetViewDimension);
      // View 0 in the surface's own form (sRGB with flag 4), view 1 the other.
      const bool srgbView = (which == 0) == ((item.flags & 4) != 0);
      EXPECT_EQ(facts.format, srgbView ? d3d11::kFormatR8G8B8A8UnormSrgb : d3d11::kFormatR8G8B8A8Unorm);
    }
  }
  EXPECT_EQ(surface.mipView != nullptr, item.mips > 1);
  EXPECT_EQ(surface.writeView != nullptr, item.writeView);
  ASSERT_NE(device_->TextureRecordOf(71), nullptr);
  EXPECT_EQ(device_->TextureRecordOf(71)->dimension, item.dimension);
}
// The mipmapped kinds have five levels because 16 halves to 8, 4, 2 and 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, D3D11SurfaceKinds,
    ::testing::Values(KindCase{"Plain", 2, 1, 0, 1, 1, 4, 4, false},
                      KindCase{"Mipmapped", 2, 1, 2, 1, 5, 4, 4, false},
                      KindCase{"Cube", 4, 1, 0, 6, 1, 9, 5, false},
                      KindCase{"MipmappedCube", 4, 1, 2, 6, 5, 9, 5, false},
                      KindCase{"Volume", 3, 4, 0, 1, 1, 8, 8, false},
                      KindCase{"RandomWrite", 2, 1, 16, 1, 1, 4, 4, true},
                      KindCase{"SrgbRandomWrite", 2, 1, 16 | 4, 1, 1, 4, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(D3D11Copies, ACubeFaceBoundTakesTheClearAndNoOtherFaceDoes) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle cube = nullptr;
  ASSERT_NE(device_->CreateColorTargetSurface(&cube, 0, 8, 8, 1, 0, 4, 0), nullptr);
  surfaces_.push_back(cube);
  TargetSurfaceHandle depth = Depth(8, 8);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  void* texture = reinterpret_cast<D3D11TargetSurface*>(cube)->texture;
  for (uint32_t face = 0; face < 6; ++face)
    test::WriteTexture2D(state.context, texture, std::vector<uint32_t>(64, 0), 8);
  // The last argument picks the cube face that takes the drawing, here face 3.
  device_->BindTargetSurfacesSimple(1, &cube, depth, 3);
  device_->SetViewport(0, 0, 8, 8);
  const float green[4] = {0, 1, 0, 1};
  device_->Clear(1 | 2, green, 1.0f, 0);
  for (uint32_t face = 0; face < 6; ++face) {
    // The face number serves as the subresource index because this cube has a single mip level;
    // with more levels it would be the face times the level count.
    const test::TexturePixels pixels = test::ReadTextureSubresource(state.device, state.context, texture, face);
    ASSERT_TRUE(pixels.read);
    size_t green_pixels = 0;
    for (const uint32_t pixel : pixels.pixels) green_pixels += pixel == Rgba(0, 255, 0, 255) ? 1 : 0;
    EXPECT_EQ(green_pixels, face == 3 ? 64u : 0u) << "face " << face;
  }
}

// The interface's binding with a mip level and a face word (as render
// textures bind a cube's face): the word's face is the face drawn into,
// whatever the level says.
struct FaceWordCase {
  const char* name;
  // The level and the face word go to BindTargetSurfaces as they are; face is the one expected to
  // turn green.
  int32_t mipLevel, faceWord, face;
};
class D3D11CubeFaceWords : public D3D11Copies, public ::testing::WithParamInterface<FaceWordCase> {};
TEST_P(D3D11CubeFaceWords, PickTheFaceThatTakesTheClear) {
  const FaceWordCase& item = GetParam();
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle cube = nullptr;
  ASSERT_NE(device_->CreateColorTargetSurface(&cube, 0, 8, 8, 1, 0, 4, 0), nullptr);
  surfaces_.push_back(cube);
  TargetSurfaceHandle depth = Depth(8, 8);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  void* texture = reinterpret_cast<D3D11TargetSurface*>(cube)->texture;
  device_->BindTargetSurfaces(1, &cube, depth, item.mipLevel, item.faceWord);
  device_->SetViewport(0, 0, 8, 8);
  const float green[4] = {0, 1, 0, 1};
  device_->Clear(1 | 2, green, 1.0f, 0);
  for (uint32_t face = 0; face < 6; ++face) {
    const test::TexturePixels pixels = test::ReadTextureSubresource(state.device, state.context, texture, face);
    ASSERT_TRUE(pixels.read);
    size_t greenPixels = 0;
    for (const uint32_t pixel : pixels.pixels) greenPixels += pixel == Rgba(0, 255, 0, 255) ? 1 : 0;
    EXPECT_EQ(greenPixels, static_cast<int32_t>(face) == item.face ? 64u : 0u) << "face " << face;
  }
}
// Besides the six plain faces, the word 8 | 2 = 10 must still pick face 2, so a bit above the face
// number does not count, and level 3 with word 1 must pick face 1.
INSTANTIATE_TEST_SUITE_P(Faces, D3D11CubeFaceWords,
                         ::testing::Values(FaceWordCase{"PositiveX", 0, 0, 0}, FaceWordCase{"NegativeX", 0, 1, 1},
                                           FaceWordCase{"PositiveY", 0, 2, 2}, FaceWordCase{"NegativeY", 0, 3, 3},
                                           FaceWordCase{"PositiveZ", 0, 4, 4}, FaceWordCase{"NegativeZ", 0, 5, 5},
                                           FaceWordCase{"FlagAboveTheFace", 0, 8 | 2, 2},
                                           FaceWordCase{"LevelIsNotTheFace", 3, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(D3D11Copies, AVolumeBoundTakesTheClearInEverySlice) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle volume = nullptr;
  ASSERT_NE(device_->CreateColorTargetSurface(&volume, 0, 4, 4, 3, 0, 3, 0), nullptr);
  surfaces_.push_back(volume);
  TargetSurfaceHandle depth = Depth(4, 4);
  device_->BindTargetSurfacesSimple(1, &volume, depth, 0);
  device_->SetViewport(0, 0, 4, 4);
  const float blue[4] = {0, 0, 1, 1};
  device_->Clear(1 | 2, blue, 1.0f, 0);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const test::VolumePixels pixels =
      test::ReadTexture3D(state.device, state.context, reinterpret_cast<D3D11TargetSurface*>(volume)->texture);
  ASSERT_TRUE(pixels.read);
  // 4 x 4 texels in three slices, 48 in all: checked so that the loop below really covers the
  // whole volume.
  ASSERT_EQ(pixels.pixels.size(), 4u * 4 * 3);
  for (const uint32_t pixel : pixels.pixels) ASSERT_EQ(pixel, Rgba(0, 0, 255, 255));
}

TEST_F(D3D11Copies, AMipmappedSurfaceGetsItsMipsWhenAnotherTargetReplacesIt) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle colour = nullptr;
  ASSERT_NE(device_->CreateColorTargetSurface(&colour, 0, 16, 16, 1, 0, 2, 2), nullptr);
  surfaces_.push_back(colour);
  TargetSurfaceHandle depth = Depth(16, 16);
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  device_->SetViewport(0, 0, 16, 16);
  const float red[4] = {1, 0, 0, 1};
  // The clear reaches level 0 alone, the level the target view shows, so a red texel further down
  // can only come from mip generation.
  device_->Clear(1 | 2, red, 1.0f, 0);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  void* texture = reinterpret_cast<D3D11TargetSurface*>(colour)->texture;
  // Level 4 (1 x 1) before and after the back buffer replaces the surface.
  const test::TexturePixels before = test::ReadTextureSubresource(state.device, state.context, texture, 4);
  ASSERT_TRUE(before.read);
  ASSERT_EQ(before.pixels.size(), 1u);
  // The smallest level must not be red yet; otherwise the check after the rebinding would prove
  // nothing about when the mips are made.
  EXPECT_NE(before.pixels[0], Rgba(255, 0, 0, 255));
  // Replacing the surface by the back buffer is the step that makes the mips; no other call asks
  // for them here.
  device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  const test::TexturePixels after = test::ReadTextureSubresource(state.device, state.context, texture, 4);
  ASSERT_TRUE(after.read);
  EXPECT_EQ(after.pixels[0], Rgba(255, 0, 0, 255));
}

// --- Random-write bindings ---

TEST_F(D3D11Copies, RandomWriteSlotsFollowTheColourTargetsWithTheirViews) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle writable = nullptr;
  ASSERT_NE(device_->CreateColorTargetSurface(&writable, 81, 8, 8, 1, 0, 2, 16), nullptr);
  surfaces_.push_back(writable);
  TargetSurfaceHandle colour = Colour(8, 8);
  TargetSurfaceHandle depth = Depth(8, 8);
  // Sets the slot before the targets are bound. The view reaches Direct3D with the binding of
  // targets below, since both are set by one call there.
  device_->BindShaderWriteTexture(2, 81);
  EXPECT_EQ(device_->HighestWriteSlot(), 2);
  script_.calls.clear();
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  // Slots 1 and 2 after the one colour target: slot 1 empty, slot 2 the view.
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, {"OMSetRenderTargets", "OMSetRenderTargetsAndUnorderedAccessViews"}),
            (std::vector<std::string>{"OMSetRenderTargetsAndUnorderedAccessViews(1,depth,1,2,1)"}));
  // Clearing rebinds the targets without random-write views.
  script_.calls.clear();
  // The rebinding happens within this call, without waiting for the next target change, so the
  // cleared views do not stay bound.
  device_->ClearShaderWriteBindings();
  EXPECT_EQ(device_->HighestWriteSlot(), -1);
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, {"OMSetRenderTargets", "OMSetRenderTargetsAndUnorderedAccessViews"}),
            (std::vector<std::string>{"OMSetRenderTargets(1,depth)"}));
  // With no slot in use clearing changes no binding.
  script_.calls.clear();
  device_->ClearShaderWriteBindings();
  EXPECT_TRUE(
      test::D3D11CallsAmong(script_.calls, {"OMSetRenderTargets", "OMSetRenderTargetsAndUnorderedAccessViews"}).empty());
}

TEST_F(D3D11Copies, ARandomWriteSlotBelowTheColourCountBindsPlainTargets) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle colours[2] = {Colour(8, 8), Colour(8, 8)};
  TargetSurfaceHandle depth = Depth(8, 8);
  // In Direct3D 11 random-write views share their slot numbers with the colour targets. With two
  // targets the first free slot is 2, so slot 0 leaves nothing to bind beside them and the plain
  // call is used.
  device_->BindShaderWriteTexture(0, 81);
  script_.calls.clear();
  device_->BindTargetSurfacesSimple(2, colours, depth, 0);
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, {"OMSetRenderTargets", "OMSetRenderTargetsAndUnorderedAccessViews"}),
            (std::vector<std::string>{"OMSetRenderTargets(2,depth)"}));
}

class D3D11WriteSlotRefusals : public D3D11Copies, public ::testing::WithParamInterface<int32_t> {};
TEST_P(D3D11WriteSlotRefusals, AreReportedOnceAndChangeNothing) {
  ASSERT_NE(device_, nullptr);
  orrery::testing::ReportCapture reports;
  device_->BindShaderWriteTexture(GetParam(), 81);
  device_->BindShaderWriteBuffer(GetParam(), 5);
  // One report for the texture call and one for the buffer call. The highest slot stays at -1, the
  // value for no slot in use.
  EXPECT_EQ(reports.Count(), 2u);
  EXPECT_EQ(device_->HighestWriteSlot(), -1);
}
// Slot 4 is the lowest number refused here, next to the accepted range; 1 << 30 would reach far
// outside any table if the check let it through.
INSTANTIATE_TEST_SUITE_P(Slots, D3D11WriteSlotRefusals, ::testing::Values(-1, 4, 7, 1 << 30),
                         [](const auto& info) {
                           // Test names may not hold a minus sign, so -1 gets a word of its own.
                           return info.param < 0 ? std::string("Negative") : "Slot" + std::to_string(info.param);
                         });

// --- The depth copy ---

TEST_F(D3D11Copies, ResolvingADepthSurfaceCopiesTheBoundDepthIntoItsTexture) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle sampled = nullptr;
  // The id 92 makes the texture reachable through GetApiTextureHandle; the bound depth surface has
  // no id and is reached through its handle instead.
  ASSERT_NE(device_->CreateDepthTargetSurface(&sampled, 92, 16, 16, 2, 0), nullptr);
  surfaces_.push_back(sampled);
  TargetSurfaceHandle colour = Colour(16, 16);
  TargetSurfaceHandle depth = Depth(16, 16);
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  device_->SetViewport(0, 0, 16, 16);
  const float black[4] = {0, 0, 0, 1};
  // Gives the bound depth surface a depth and stencil of its own, so its contents can be told from
  // those of the sampled one.
  device_->Clear(1 | 2 | 4, black, 0.25f, 7);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  // Compared with the bound depth texture read the same way (Wine packs
  // depth and stencil in its own order in the staging copy).
  const test::TexturePixels before =
      test::ReadTextureSubresource(state.device, state.context, device_->GetApiTextureHandle(92), 0);
  const test::TexturePixels source = test::ReadTextureSubresource(
      state.device, state.context, reinterpret_cast<D3D11TargetSurface*>(depth)->texture, 0);
  ASSERT_TRUE(before.read);
  ASSERT_TRUE(source.read);
  // The two must differ before the resolve, or their being equal afterwards would not show that
  // anything was copied.
  ASSERT_NE(before.pixels, source.pixels);
  script_.calls.clear();
  // Names the destination only: the source is the depth surface bound at this moment, so the
  // binding above must still stand.
  device_->ResolveTargetSurface(sampled, nullptr);
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, {"CopyResource"}).size(), 1u);
  const test::TexturePixels after =
      test::ReadTextureSubresource(state.device, state.context, device_->GetApiTextureHandle(92), 0);
  ASSERT_TRUE(after.read);
  EXPECT_EQ(after.pixels, source.pixels);
}

TEST_F(D3D11Copies, ResolvingIntoADepthTextureOfAnotherSizeCopiesNothing) {
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle sampled = nullptr;
  ASSERT_NE(device_->CreateDepthTargetSurface(&sampled, 93, 8, 8, 2, 0), nullptr);
  surfaces_.push_back(sampled);
  TargetSurfaceHandle colour = Colour(16, 16);
  TargetSurfaceHandle depth = Depth(16, 16);
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  script_.calls.clear();
  // CopyResource demands textures of equal size, so an 8 x 8 destination for a 16 x 16 bound depth
  // must be left alone instead of reaching Direct3D.
  device_->ResolveTargetSurface(sampled, nullptr);
  EXPECT_TRUE(test::D3D11CallsAmong(script_.calls, {"CopyResource"}).empty());
}

// --- Sampling the surface being drawn into ---

struct SampleCase {
  const char* name;
  int32_t flags;
  bool bound;
};
class D3D11SamplingTheTarget : public D3D11Copies, public ::testing::WithParamInterface<SampleCase> {};
TEST_P(D3D11SamplingTheTarget, BindsTheTextureOnlyWhenItTakesRandomWrites) {
  // Direct3D 11 does not let a texture be a colour target and a shader input at once, so the
  // device is expected to leave a plain surface unbound while it is the target. A surface with
  // flag 16 is the exception tested here.
  ASSERT_NE(device_, nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle colour = nullptr;
  ASSERT_NE(device_->CreateColorTargetSurface(&colour, 101, 8, 8, 1, 0, 2, GetParam().flags), nullptr);
  surfaces_.push_back(colour);
  TargetSurfaceHandle depth = Depth(8, 8);
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  device_->SetTexture(2, 0, 0, 101, 2, d3d11::kNoMipBias);
  // Compares whether the id is bound with what the case expects, so one line serves both cases.
  EXPECT_EQ(device_->BoundTextureId(2, 0) == 101, GetParam().bound);
  // Bound as a texture once the back buffer replaces it.
  device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  // Asked for again once the surface is no longer the target: the earlier refusal must not keep
  // the texture from being bound now.
  device_->SetTexture(2, 0, 0, 101, 2, d3d11::kNoMipBias);
  EXPECT_EQ(device_->BoundTextureId(2, 0), 101);
}
INSTANTIATE_TEST_SUITE_P(Surfaces, D3D11SamplingTheTarget,
                         ::testing::Values(SampleCase{"Plain", 0, false}, SampleCase{"RandomWrite", 16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_surface_copy_tests
